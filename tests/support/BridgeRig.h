// Simulated devices with a bridge of their own over the device's platform (the
// process-wide `shared` bridge belongs to the launch drivers):
//  - BridgeRig: attached to a recording web view (tests/support/RecordingWebView.h),
//    for the fuzz targets, the load and fault tests and the benchmarks, where the
//    simulated web view's JavaScriptCore would cost far more per request than
//    the code under test;
//  - PageRig: attached to the device's own web view, whose page runs in
//    JavaScriptCore, for what the page itself sees.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/bridge/KestranePlatformNative.h"
#include "platform/Platform.h"
#include "platform/sim/SimDevice.h"
#include "tests/support/RecordingWebView.h"

namespace testsupport {

// A script message from the main frame (or a sub-frame) of `webView`, from the
// frame origin given: by default the origin of the main frame's document.
platform::ScriptMessage scriptMessage(const std::shared_ptr<platform::WebView>& webView, platform::Json body,
                                      bool isMainFrame = true, const std::string& frameOrigin = "");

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

  // Makes `bridge` again over the device's platform (after a test put a service
  // of its own in it) and attaches it to `webView` as the search does, through
  // attach; has attach's permission report delivered at once, then clears the
  // lines attach evaluated, so `lines` holds only what comes after.
  void makeBridge();

  sim::Device simulated;
  platform::Platform& platform;
  std::shared_ptr<RecordingWebView> webView;
  // A bridge of its own, attached to `webView`. The automatic update check that
  // attach schedules is due 3.5 s after the rig was made.
  std::shared_ptr<kestrane::KestranePlatformNative> bridge;
};

// The options of a quiet device (its log not echoed) of version 1.4.0, build 57.
sim::DeviceOptions pageRigOptions();

class PageRig {
 public:
  explicit PageRig(sim::DeviceOptions options = pageRigOptions());

  // A page at `origin` shown in the shell's web view, with the bridge attached.
  std::shared_ptr<sim::SimWebView> attachedPage(const std::string& origin = "https://app.kestrane.example",
                                                const std::string& pageJs = "");
  // A script message from the device's web view (see scriptMessage).
  platform::ScriptMessage message(platform::Json body, bool isMainFrame = true, const std::string& frameOrigin = "");
  // Effects of the kinds given (prefix match), in order.
  std::vector<platform::Json> effects(const std::string& kindPrefix) const;
  // The lines evaluated in the web view, in order.
  std::vector<std::string> evalLines() const;

  sim::Device device;
  // The device's platform, copied: a test may put a service of its own in it
  // (and then make `bridge` again over `sharedPlatform`).
  std::shared_ptr<platform::Platform> sharedPlatform;
  platform::Platform& platform;
  std::shared_ptr<kestrane::KestranePlatformNative> bridge;
};

// The value of the secure-result line `line` answering `id` (the id as the line
// carries it), or nothing when the line is not one.
std::optional<std::string> secureValue(const std::string& line, const std::string& id);

}  // namespace testsupport
