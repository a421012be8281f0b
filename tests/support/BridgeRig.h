// The simulated device with a bridge of its own attached to a recording web view
// (tests/support/RecordingWebView.h): for the fuzz targets, the load and fault
// tests and the benchmarks, where the simulated web view's JavaScriptCore would
// cost far more per request than the code under test.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "App/bridge/KestranePlatformNative.h"
#include "platform/Platform.h"
#include "platform/sim/SimDevice.h"
#include "tests/support/RecordingWebView.h"

namespace testsupport {

class BridgeRig {
 public:
  // The main frame's document is at `mainOrigin`. The device's log is never
  // echoed to the standard output.
  explicit BridgeRig(const std::string& mainOrigin = "https://app.example") : BridgeRig({}, mainOrigin) {}
  BridgeRig(sim::DeviceOptions options, const std::string& mainOrigin = "https://app.example");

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
  std::shared_ptr<kestrane::KestranePlatformNative> bridge;
};

// The value of the secure-result line `line` answering `id`, or nothing when the
// line is not one.
std::optional<std::string> secureValue(const std::string& line, const std::string& id);

}  // namespace testsupport
