// The application delegate: launch, start, and the forwarding of opened URLs and
// continued user activities to the shell. Main thread only.
#pragma once

#include <optional>

#include "platform/Platform.h"

namespace kestrane {

class AppDelegate : public platform::ApplicationDelegate {
 public:
  bool didFinishLaunchingWithOptions(platform::Application& application,
                                     const std::optional<platform::Json>& launchOptions) override;
  bool openURL(platform::Application& application, const platform::PlatformObjectRef& url,
               const platform::PlatformObjectRef& options) override;
  bool continueUserActivity(platform::Application& application, const platform::PlatformObjectRef& userActivity,
                            platform::RestorationHandler restorationHandler) override;

  // Starts the bridge (once per process) and the audio session (every call).
  static bool start();
};

// The program entry: hands control to the platform's application loop with
// AppDelegate as the delegate class.
int programEntry(int argc, char** argv);

}  // namespace kestrane
