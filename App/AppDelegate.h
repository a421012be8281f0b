// The application delegate: launch, start, and the forwarding of opened URLs and
// continued user activities to the shell. Main thread only.
#pragma once

#include <memory>
#include <optional>

#include "platform/Platform.h"

namespace kestrane {

class AppDelegate : public platform::ApplicationDelegate {
 public:
  AppDelegate();

  std::shared_ptr<platform::Window> window() const { return window_; }
  void setWindow(std::shared_ptr<platform::Window> window) { window_ = std::move(window); }

  bool didFinishLaunchingWithOptions(platform::Application& application,
                                     const std::optional<platform::Json>& launchOptions) override;
  void applicationWillResignActive(platform::Application&) override {}
  void applicationDidEnterBackground(platform::Application&) override {}
  void applicationWillEnterForeground(platform::Application&) override {}
  void applicationDidBecomeActive(platform::Application&) override {}
  void applicationWillTerminate(platform::Application&) override {}
  bool openURL(platform::Application& application, const platform::PlatformObjectRef& url,
               const platform::PlatformObjectRef& options) override;
  bool continueUserActivity(platform::Application& application, const platform::PlatformObjectRef& userActivity,
                            platform::RestorationHandler restorationHandler) override;

  // Starts the bridge (once per process) and the audio session (every call).
  static bool start();

 private:
  std::shared_ptr<platform::Window> window_;
};

// The program entry: hands control to the platform's application loop with
// AppDelegate as the delegate class.
int programEntry(int argc, char** argv);

}  // namespace kestrane
