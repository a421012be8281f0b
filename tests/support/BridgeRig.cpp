#include "tests/support/BridgeRig.h"

#include <utility>

#include "App/secure/KestraneSecureBox.h"

namespace testsupport {

namespace {

sim::DeviceOptions quiet(sim::DeviceOptions options) {
  options.echoLog = false;
  return options;
}

}  // namespace

BridgeRig::BridgeRig(sim::DeviceOptions options, const std::string& mainOrigin)
    : simulated(quiet(std::move(options))),
      platform(simulated.platform()),
      webView(std::make_shared<RecordingWebView>(platform::SecurityOrigin::fromString(mainOrigin))) {
  makeBridge();
}

void BridgeRig::makeBridge() {
  bridge = std::make_shared<kestrane::KestranePlatformNative>(simulated.platformRef());
  // The center answers the settings query of attach's permission report at
  // once, so that the report has come and gone before the rig is handed over,
  // with the clock where the test expects it.
  auto& rules = simulated.notifications().rules;
  const bool anyOrder = std::exchange(rules.completionsInAnyOrder, false);
  bridge->attach(webView);
  drain();
  rules.completionsInAnyOrder = anyOrder;
  webView->lines.clear();
}

platform::ScriptMessage scriptMessage(const std::shared_ptr<platform::WebView>& webView, platform::Json body,
                                      bool isMainFrame, const std::string& frameOrigin) {
  platform::ScriptMessage m;
  m.name = kestrane::KestranePlatformNative::handlerName;
  m.body = std::move(body);
  m.frameInfo.isMainFrame = isMainFrame;
  m.frameInfo.securityOrigin = platform::SecurityOrigin::fromString(
      frameOrigin.empty() && webView ? webView->mainFrameSecurityOrigin().toString() : frameOrigin);
  m.webView = webView;
  return m;
}

platform::ScriptMessage BridgeRig::message(platform::Json body, bool isMainFrame,
                                           const std::string& frameOrigin) const {
  return scriptMessage(webView, std::move(body), isMainFrame, frameOrigin);
}

sim::DeviceOptions pageRigOptions() {
  sim::DeviceOptions o;
  o.bundleVersion = "1.4.0";
  o.bundleBuild = "57";
  o.echoLog = false;
  return o;
}

PageRig::PageRig(sim::DeviceOptions options)
    : device(std::move(options)),
      sharedPlatform(std::make_shared<platform::Platform>(device.platform())),
      platform(*sharedPlatform) {
  bridge = std::make_shared<kestrane::KestranePlatformNative>(sharedPlatform);
}

std::shared_ptr<sim::SimWebView> PageRig::attachedPage(const std::string& origin, const std::string& pageJs) {
  device.load(origin, pageJs);
  bridge->attach(device.webView());
  device.drain();
  return device.webView();
}

platform::ScriptMessage PageRig::message(platform::Json body, bool isMainFrame, const std::string& frameOrigin) {
  return scriptMessage(device.webView(), std::move(body), isMainFrame, frameOrigin);
}

std::vector<platform::Json> PageRig::effects(const std::string& kindPrefix) const {
  return const_cast<sim::Device&>(device).effects().ofKind(kindPrefix);
}

std::vector<std::string> PageRig::evalLines() const {
  std::vector<std::string> lines;
  for (const auto& e : effects("eval")) lines.push_back(e["line"].get<std::string>());
  return lines;
}

std::optional<std::string> BridgeRig::secureRequest(const std::string& action, const std::string& id,
                                                    const std::string& data) {
  const std::size_t before = webView->lines.size();
  bridge->handleMessage(message({{"action", action}, {"id", id}, {"data", data}}));
  drain();
  if (webView->lines.size() != before + 1) return std::nullopt;
  return secureValue(webView->lines.back(), id);
}

std::optional<sim::SimKeychain::Item> BridgeRig::storedKey() {
  const auto& box = kestrane::KestraneSecureBox::box();
  return simulated.keychain().item(box.service, box.account);
}

std::optional<std::string> secureValue(const std::string& line, const std::string& id) {
  const std::string head = "window.__kestraneSecureResult && window.__kestraneSecureResult('" + id + "', '";
  if (line.size() < head.size() + 2 || line.compare(0, head.size(), head) != 0) return std::nullopt;
  if (line.compare(line.size() - 2, 2, "')") != 0) return std::nullopt;
  return line.substr(head.size(), line.size() - head.size() - 2);
}

}  // namespace testsupport
