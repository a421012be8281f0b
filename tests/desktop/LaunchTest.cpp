// The desktop host's launch, in this process: the shell's window and web view
// are there before the delegate's launch, so the bridge's first search, made
// inside the launch, attaches to it and no later search is needed; the start
// page then loads with the bridge in it. A program of its own: the bridge is
// one a process, over the platform of the host's one run.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "App/AppDelegate.h"
#include "App/bridge/KestranePlatformNative.h"
#include "GtkTestSupport.h"
#include "hosts/desktop/DesktopHost.h"
#include "tests/support/TempDir.h"

namespace desktoptest {
namespace {

struct Seen {
  bool launched = false;
  bool viewAtLaunch = false;
  std::vector<std::string> handlersAtLaunch;  // the view's message handlers as the launch returns
  std::string firstScript;                    // what the start page's first script saw
};
Seen seen;

// The system's delegate, with a look at the shell's web view as its launch
// returns: the bridge's search made inside it has attached by then, or a later
// one (a turn of the main queue away at the least) must.
class ProbingDelegate : public kestrane::AppDelegate {
 public:
  bool didFinishLaunchingWithOptions(platform::Application& application,
                                     const std::optional<platform::Json>& launchOptions) override {
    const bool result = AppDelegate::didFinishLaunchingWithOptions(application, launchOptions);
    seen.launched = true;
    if (auto* host = desktophost::DesktopHost::running(); host && host->webView()) {
      seen.viewAtLaunch = true;
      seen.handlersAtLaunch = host->webView()->configuration().userContentController().handlerNames();
    }
    return result;
  }
};

TEST(DesktopLaunch, TheBridgesFirstSearchFindsTheShellsWebViewAndTheStartPageLoadsWithIt) {
  testsupport::TempDir dir("kestrane-launch");
  ASSERT_FALSE(dir.path().empty());
  PageServer server;
  server.page("/start.html", R"(<script>
console.log('first-script ' + JSON.stringify([typeof window.IOSNative,
                                               window.IOSNative ? IOSNative.notificationPermission() : null]));
</script>)");

  desktophost::HostOptions options;
  options.applicationId = "com.kestrane.LaunchTest";
  options.startURL = server.origin() + "/start.html";
  options.stateDirectory = dir.path() + "/state";
  options.bundleVersion = "1.4.0";
  options.bundleBuild = "57";
  options.extensionDirectory = std::string(KESTRANE_BINARY_DIR) + "/web-extensions";
  desktophost::AutomationOptions automation;
  automation.exitAfter = 60;  // a run that never loads still ends
  automation.notificationPermission = linuxp::NotificationPermissionPreset::Denied;
  automation.consoleHook = [](const gtkp::ConsoleMessage& message) {
    if (message.text.rfind("first-script ", 0) != 0 || !seen.firstScript.empty()) return;
    seen.firstScript = message.text.substr(std::string("first-script ").size());
    if (auto* host = desktophost::DesktopHost::running()) host->quit(0);
  };
  std::string problem;
  ASSERT_TRUE(desktophost::prepareDataFolder(options.stateDirectory, &problem)) << problem;
  desktophost::configureDesktopHost(std::move(options), std::move(automation));
  platform::registerDelegateClass("ProbingDelegate", [] { return std::make_unique<ProbingDelegate>(); });
  char name[] = "kestrane-launch-test";
  char* argv[] = {name, nullptr};
  platform::UIApplicationMain(1, argv, std::nullopt, "ProbingDelegate");

  EXPECT_EQ(desktophost::lastRunStatus(), 0);
  ASSERT_TRUE(seen.launched);
  EXPECT_TRUE(seen.viewAtLaunch) << "the shell's web view came after the launch";
  EXPECT_NE(std::find(seen.handlersAtLaunch.begin(), seen.handlersAtLaunch.end(),
                      kestrane::KestranePlatformNative::handlerName),
            seen.handlersAtLaunch.end())
      << "the bridge's first search did not attach";
  // The first document starts with the bridge and the permission it reported.
  EXPECT_EQ(seen.firstScript, R"(["object","denied"])");
}

}  // namespace
}  // namespace desktoptest
