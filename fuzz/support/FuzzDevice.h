// The simulated device for fuzzing: sim::Device with a recording web view
// attached to a bridge of its own. The simulated web view runs pages in
// JavaScriptCore, which would cost far more per input than the code under test;
// the recording one keeps the evaluated lines and nothing else.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/bridge/KestranePlatformNative.h"
#include "platform/Platform.h"
#include "platform/sim/SimDevice.h"

namespace kestrane::fuzz {

// A web view that keeps every evaluated line.
class RecordingWebView : public platform::WebView {
 public:
  explicit RecordingWebView(platform::SecurityOrigin origin);
  std::vector<std::shared_ptr<platform::View>> subviews() override { return {}; }
  platform::WebViewConfiguration& configuration() override;
  void evaluateJavaScript(std::string_view script) override { lines.emplace_back(script); }
  platform::SecurityOrigin mainFrameSecurityOrigin() override { return origin; }
  // The web application is the main frame's origin; the page never navigates.
  const platform::ApplicationOrigins& applicationOrigins() override { return applicationOrigins_; }
  platform::DocumentIdentity currentDocument() override { return 1; }

  platform::SecurityOrigin origin;
  std::vector<std::string> lines;

 private:
  std::unique_ptr<platform::WebViewConfiguration> configuration_;
  platform::ApplicationOrigins applicationOrigins_{{origin}, {}};
};

class FuzzDevice {
 public:
  // The main frame's document is at `mainOrigin`. The device's log is never
  // echoed to the standard output.
  explicit FuzzDevice(const std::string& mainOrigin = "https://app.example") : FuzzDevice({}, mainOrigin) {}
  FuzzDevice(sim::DeviceOptions options, const std::string& mainOrigin = "https://app.example");

  // Runs what is due now on every queue (work posted meanwhile included).
  void drain() { simulated.drain(); }
  void runFor(double seconds) { simulated.run(seconds); }

  // A script message from this device's web view.
  platform::ScriptMessage message(platform::Json body, bool isMainFrame = true,
                                  const std::string& frameOrigin = "https://app.example") const;
  // Posts {action, id, data} from the main frame, runs the main queue, and gives
  // the value of the one answer for `id`; nothing when not exactly one line came.
  std::optional<std::string> secureRequest(const std::string& action, const std::string& id, const std::string& data);
  // The secure box's key item, if stored.
  std::optional<sim::SimKeychain::Item> storedKey();

  sim::Device simulated;
  platform::Platform& platform;
  std::shared_ptr<RecordingWebView> webView;
  // A bridge of its own, attached to `webView` (the field set directly).
  std::shared_ptr<KestranePlatformNative> bridge;
};

// The value of the secure-result line `line` answering `id`, or nothing when the
// line is not one.
std::optional<std::string> secureValue(const std::string& line, const std::string& id);

}  // namespace kestrane::fuzz
