// The desktop host's launch, in this process: the shell's window and web view
// are there before the delegate's launch, so the bridge's first search, made
// inside the launch, attaches to it and no later search is needed; the start
// page then loads with the bridge in it. A program of its own: the bridge is
// one a process, over the platform of the host's one run.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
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

// Whether a process this one started still runs (a zombie does not): WebKit's
// web and network processes outlive the host's run a moment, and may still
// write their cache into the data folder.
bool childRunning() {
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool running = false;
  while (dirent* entry = ::readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(line.c_str() + line.rfind(')') + 1, " %c %ld", &state, &parent) == 2 && parent == ::getpid() &&
        state != 'Z')
      running = true;
  }
  ::closedir(proc);
  return running;
}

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
  // The data folder goes with the test once nothing writes to it any more (a
  // readiness wait, not a timing assertion).
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (childRunning() && std::chrono::steady_clock::now() < giveUp) pumpFor(0.05);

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
