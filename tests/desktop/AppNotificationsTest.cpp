// Notifications of the desktop app reaching a notification service on a
// private session bus: python3-dbusmock's notification daemon is the peer, and
// its call log shows what the app asked it to show.
#include <gtest/gtest.h>

#include <ctime>
#include <sstream>

#include "AppProcess.h"
#include "GtkTestSupport.h"

namespace desktoptest {
namespace {

// The Notify calls in the daemon's log.
std::vector<std::string> notifyCalls(const std::string& log) {
  std::vector<std::string> calls;
  std::istringstream in(readFile(log));
  for (std::string line; std::getline(in, line);)
    if (line.find(" Notify ") != std::string::npos) calls.push_back(line);
  return calls;
}

bool anyCallHas(const std::string& log, const std::string& text) {
  for (const auto& call : notifyCalls(log))
    if (call.find(text) != std::string::npos) return true;
  return false;
}

TEST(AppNotifications, NotifyAndDueRemindersReachTheNotificationServiceAndCancelledOnesNever) {
  ASSERT_NE(g_getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run this on a session bus (dbus-run-session)";
  std::string dir = freshDirectory("notify");
  std::string log = dir + "/daemon.log";
  AppProcess daemon("/usr/bin/python3", {"-m", "dbusmock", "--template", "notification_daemon", "-l", log});
  ASSERT_TRUE(pumpUntil([] { return nameOwned("org.freedesktop.Notifications"); }, 15)) << daemon.transcript();

  // Both launches schedule for the start of the next minute at least 8 s away.
  std::time_t now = std::time(nullptr);
  std::time_t due = (now / 60 + 1) * 60;
  if (due - now < 8) due += 60;
  char at[32];
  std::strftime(at, sizeof at, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&due));

  PageServer server;
  server.page("/schedule.html", std::string(R"(<meta charset="utf-8"><script>
(async () => {
  while (!(window.IOSNative && window.__kestraneVersion !== undefined)) await new Promise((r) => setTimeout(r, 50));
  const label = new URLSearchParams(location.search).get('label');
  if (label === 'open') IOSNative.notify('Hello from Kestrane', 'body & <more>', 'greeting');
  IOSNative.scheduleReminder(label + '-due', 'Reminder ' + label, 'it is time', ')") +
                                    at + R"(');
  IOSNative.scheduleReminder(label + '-cancelled', 'Never shown ' + label, 'no', ')" +
                                    at + R"(');
  // The add is made on the center's queue once the settings are in; cancel after it landed.
  await new Promise((r) => setTimeout(r, 1000));
  IOSNative.cancelReminder(label + '-cancelled');
  console.log('[test] scheduled');
})();
</script>)");
  server.page("/blank.html", "<p>back</p>");

  std::string openState = dir + "/open", closedState = dir + "/closed";
  AppProcess open({"--url", server.origin() + "/schedule.html?label=open", "--state", openState, "--console",
                   "--notification-permission", "granted", "--exit-after", "120"});
  {
    AppProcess closed({"--url", server.origin() + "/schedule.html?label=closed", "--state", closedState, "--console",
                       "--notification-permission", "granted", "--exit-after", "60"});
    ASSERT_TRUE(closed.waitForPrefix("[log] [test] scheduled", 30)) << closed.transcript();
    pumpFor(0.5);  // the requests reach the center's store
    EXPECT_EQ(closed.stop(), 0);
  }
  ASSERT_TRUE(open.waitForPrefix("[log] [test] scheduled", 30)) << open.transcript();
  ASSERT_TRUE(pumpUntil([&] { return anyCallHas(log, "Hello from Kestrane"); }, 10)) << readFile(log);
  EXPECT_TRUE(anyCallHas(log, "\"body &amp; &lt;more&gt;\""));
  EXPECT_TRUE(anyCallHas(log, "message-new-instant"));  // the default sound
  EXPECT_FALSE(anyCallHas(log, "Reminder open"));       // not before its time

  ASSERT_TRUE(pumpUntil([&] { return anyCallHas(log, "Reminder open"); }, double(due - std::time(nullptr)) + 10))
      << readFile(log);
  // Not before its time, by the daemon's own clock.
  for (const auto& call : notifyCalls(log)) {
    if (call.find("Reminder open") != std::string::npos) {
      EXPECT_GE(std::stod(call), double(due)) << call;
    }
  }
  EXPECT_FALSE(anyCallHas(log, "Reminder closed"));  // that app is not running

  AppProcess reopened(
      {"--url", server.origin() + "/blank.html", "--state", closedState, "--console", "--exit-after", "30"});
  ASSERT_TRUE(pumpUntil([&] { return anyCallHas(log, "Reminder closed"); }, 20)) << readFile(log);
  pumpFor(1.0);
  EXPECT_FALSE(anyCallHas(log, "Never shown"));
}

}  // namespace
}  // namespace desktoptest
