// URLs handed to the app reach the web application through the delegate and
// the shell's forwarder: at launch, and from a later instance through
// GApplication's open on the session bus (this test runs on a private bus).
#include <gtest/gtest.h>

#include "AppProcess.h"
#include "GtkTestSupport.h"

namespace desktoptest {
namespace {

TEST(AppForwarding, OpenedURLsAndBrowsingLinksReachThePageOfTheRunningApp) {
  ASSERT_NE(g_getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run this on a session bus (dbus-run-session)";
  PageServer server;
  server.page("/listen.html", R"(<script>
window.addEventListener('appUrlOpen', (e) => console.log('[test] appUrlOpen ' + e.detail.url));
console.log('[test] ready');
</script>)");
  std::string state = freshDirectory("forwarding");
  AppProcess primary({"--url", server.origin() + "/listen.html", "--state", state, "--console", "--exit-after", "40",
                      "kestrane://at-launch"});
  ASSERT_TRUE(primary.waitForPrefix("[log] [test] ready", 30)) << primary.transcript();
  EXPECT_TRUE(primary.waitForPrefix("[log] [test] appUrlOpen kestrane://at-launch", 10)) << primary.transcript();
  // The application id is the .desktop file's, whatever the data folder.
  EXPECT_TRUE(nameOwned("com.kestrane.Platform"));

  // Another instance on the same data folder hands its URLs over.
  AppProcess later({"--state", state, "kestrane://deep/link?x=1", "https://kestrane.example/universal"});
  EXPECT_EQ(later.waitForExit(20), 0);  // handed over to the running instance
  EXPECT_TRUE(primary.waitForPrefix("[log] [test] appUrlOpen kestrane://deep/link?x=1", 10)) << primary.transcript();
  EXPECT_TRUE(primary.waitForPrefix("[log] [test] appUrlOpen https://kestrane.example/universal", 10))
      << primary.transcript();
  EXPECT_EQ(primary.stop(), 0);
}

// Two instances on different data folders launched at the same moment both find
// the bus name free; the one that loses it must still run, beside the other,
// rather than hand its launch to an instance of another folder.
TEST(AppForwarding, InstancesOnTwoFoldersStartedAtOnceBothRun) {
  ASSERT_NE(g_getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run this on a session bus (dbus-run-session)";
  PageServer server;
  server.page("/here.html", "<script>console.log('[test] running ' + location.search);</script>");
  for (int round = 0; round < 3; ++round) {
    AppProcess first({"--url", server.origin() + "/here.html?first", "--state", freshDirectory("first"), "--console",
                      "--exit-after", "40"});
    AppProcess second({"--url", server.origin() + "/here.html?second", "--state", freshDirectory("second"), "--console",
                       "--exit-after", "40"});
    EXPECT_TRUE(first.waitForPrefix("[log] [test] running ?first", 30)) << round << first.transcript();
    EXPECT_TRUE(second.waitForPrefix("[log] [test] running ?second", 30)) << round << second.transcript();
    EXPECT_EQ(first.stop(), 0);
    EXPECT_EQ(second.stop(), 0);
  }
}

// An instance that finds the bus name held by one on another folder lets go of
// the bus before it runs beside it, and each quits after unregistering: GLib
// has nothing to warn of at either end.
TEST(AppForwarding, InstancesOnTheBusQuitWithoutGLibWarnings) {
  ASSERT_NE(g_getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run this on a session bus (dbus-run-session)";
  PageServer server;
  server.page("/here.html", "<script>console.log('[test] running ' + location.search);</script>");
  const AppProcess::Options withErrors{{}, true};
  AppProcess first({"--url", server.origin() + "/here.html?first", "--state", freshDirectory("quiet-first"),
                    "--console", "--exit-after", "8"},
                   withErrors);
  ASSERT_TRUE(first.waitForPrefix("[log] [test] running ?first", 30)) << first.transcript();
  AppProcess second({"--url", server.origin() + "/here.html?second", "--state", freshDirectory("quiet-second"),
                     "--console", "--exit-after", "3"},
                    withErrors);
  EXPECT_TRUE(second.waitForPrefix("[log] [test] running ?second", 30)) << second.transcript();
  EXPECT_EQ(second.waitForExit(30), 0) << second.transcript();
  EXPECT_EQ(first.waitForExit(30), 0) << first.transcript();
  for (AppProcess* app : {&first, &second})
    for (const auto& line : app->lines()) {
      EXPECT_EQ(line.find("did not unregister"), std::string::npos) << app->transcript();
      EXPECT_EQ(line.find("GLib-GIO-WARNING"), std::string::npos) << app->transcript();
    }
}

}  // namespace
}  // namespace desktoptest
