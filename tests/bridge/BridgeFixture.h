// A simulated device with a bridge of the test's own over the device's platform
// (the process-wide `shared` bridge belongs to the launch drivers).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "App/bridge/KestranePlatformNative.h"
#include "platform/sim/SimDevice.h"

namespace kestrane {
extern const std::string_view pageScriptText;
}

namespace bridge_test {

using platform::Json;

// The application as the bridge sees it, noting the virtual time of every
// search (each search enumerates the connected scenes once).
class SearchCountingApplication : public platform::Application {
 public:
  SearchCountingApplication(sim::Device& device) : device_(device) {}
  std::vector<std::shared_ptr<platform::Scene>> connectedScenes() override {
    searchTimes.push_back(device_.scheduler().now());
    return device_.application().connectedScenes();
  }
  std::vector<std::shared_ptr<platform::Window>> windows() override { return device_.application().windows(); }
  void openURL(const platform::URL& url, const Json& options) override { device_.application().openURL(url, options); }

  std::vector<double> searchTimes;

 private:
  sim::Device& device_;
};

inline sim::DeviceOptions deviceOptions() {
  sim::DeviceOptions o;
  o.bundleVersion = "1.4.0";
  o.bundleBuild = "57";
  o.echoLog = false;
  return o;
}

struct BridgeEnv {
  explicit BridgeEnv(sim::DeviceOptions options = deviceOptions()) : device(std::move(options)) {
    platform = device.platform();
    platform.sharedApplication = application;
    bridge = std::make_shared<kestrane::KestranePlatformNative>(platform);
  }

  // A page at `origin` shown in the shell's web view, with the bridge attached.
  std::shared_ptr<sim::SimWebView> attachedPage(const std::string& origin = "https://app.kestrane.example",
                                                const std::string& pageJs = "") {
    device.load(origin, pageJs);
    bridge->attach(device.webView());
    device.drain();
    return device.webView();
  }

  // Effects of the kinds given (prefix match), in order.
  std::vector<Json> effects(const std::string& kindPrefix) const {
    return const_cast<sim::Device&>(device).effects().ofKind(kindPrefix);
  }
  std::vector<std::string> evalLines() const {
    std::vector<std::string> lines;
    for (const auto& e : effects("eval")) lines.push_back(e["line"].get<std::string>());
    return lines;
  }
  Json page(const std::string& js, int frame = 0) {
    auto r = device.page(js, frame);
    EXPECT_TRUE(r.ok) << js << ": " << r.error;
    return r.value;
  }

  // A message as the web view delivers it.
  platform::ScriptMessage message(Json body, bool mainFrame = true, const std::string& origin = "") {
    platform::ScriptMessage m;
    m.name = kestrane::KestranePlatformNative::handlerName;
    m.body = std::move(body);
    m.frameInfo.isMainFrame = mainFrame;
    auto webView = device.webView();
    m.frameInfo.securityOrigin = platform::SecurityOrigin::fromString(
        origin.empty() && webView ? webView->mainFrameSecurityOrigin().toString() : origin);
    m.webView = webView;
    return m;
  }

  sim::Device device;
  std::shared_ptr<SearchCountingApplication> application = std::make_shared<SearchCountingApplication>(device);
  platform::Platform platform;
  std::shared_ptr<kestrane::KestranePlatformNative> bridge;
};

class BridgeTest : public ::testing::Test, protected BridgeEnv {};

}  // namespace bridge_test
