// The bridge from the page's first script, in every document of the desktop
// app: an inline script of the first document, of a reloaded one and of one
// navigated to uses the API at parse time and sees the version and the kept
// permission; after the user allows notifications mid-session, the page's own
// Notification agrees at once and reaches the notification service (a
// python3-dbusmock daemon on this test's private session bus); a frame of
// another origin still gets nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "AppProcess.h"
#include "GtkTestSupport.h"

namespace desktoptest {
namespace {

using Json = nlohmann::json;

std::optional<Json> reported(AppProcess& app, const std::string& name, double seconds) {
  const std::string prefix = "[log] [test] " + name + " ";
  auto line = app.waitForPrefix(prefix, seconds);
  if (!line) return std::nullopt;
  return Json::parse(line->substr(prefix.size()), nullptr, false);
}

bool notified(const std::string& log, const std::string& text) {
  std::istringstream in(readFile(log));
  for (std::string line; std::getline(in, line);)
    if (line.find(" Notify ") != std::string::npos && line.find(text) != std::string::npos) return true;
  return false;
}

TEST(AppFirstScript, EveryDocumentHasTheBridgeFromItsFirstScriptAndTheNotificationFollowsTheAnswer) {
  ASSERT_NE(g_getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run this on a session bus (dbus-run-session)";
  std::string dir = freshDirectory("first-script");
  std::string log = dir + "/daemon.log";
  AppProcess daemon("/usr/bin/python3", {"-m", "dbusmock", "--template", "notification_daemon", "-l", log});
  ASSERT_TRUE(pumpUntil([] { return nameOwned("org.freedesktop.Notifications"); }, 15)) << daemon.transcript();

  PageServer main, other;
  other.page("/frame.html", R"(<meta charset="utf-8"><script>
const seen = {api: typeof window.IOSNative, version: window.IOSNative ? IOSNative.getVersion() : null,
              permission: window.IOSNative ? IOSNative.notificationPermission() : null};
IOSNative.notify('frame-notify', 'from another origin', 'frame');
IOSNative.secureEncrypt(btoa('frame')).then((sealed) => parent.postMessage(Object.assign(seen, {sealed}), '*'));
</script>)");
  main.page("/app.html", R"(<meta charset="utf-8"><script>
const report = (name, value) => console.log('[test] ' + name + ' ' + JSON.stringify(value));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const step = sessionStorage.getItem('step') || 'first';
// At parse time, before anything else of this document ran.
const atParse = {
  api: typeof window.IOSNative,
  version: window.IOSNative ? IOSNative.getVersion() : null,
  build: window.IOSNative ? IOSNative.getBuild() : null,
  permission: window.IOSNative ? IOSNative.notificationPermission() : null,
  reported: window.__kestraneNotificationPermission === undefined ? null : window.__kestraneNotificationPermission,
  notification: window.Notification ? Notification.permission : null,
};
const sealing = window.IOSNative ? IOSNative.secureEncrypt(btoa(step)) : Promise.resolve('');
const next = (name, go) => { sessionStorage.setItem('step', name); setTimeout(go, 300); };
(async () => {
  const sealed = await sealing;
  report(step, Object.assign(atParse, {sealedBytes: sealed ? atob(sealed).length : 0}));
  if (step === 'first') return next('reload', () => location.reload());
  if (step === 'reload') return next('navigation', () => { location.href = '/app.html?navigated'; });
  if (step === 'navigation') {
    IOSNative.requestNotificationPermission();
    while (Notification.permission === 'default') await sleep(50);
    report('answered', {notification: Notification.permission, native: IOSNative.notificationPermission()});
    new Notification('page-notification', {body: 'through the page Notification'});
    return next('after-answer', () => location.reload());
  }
  if (step === 'after-answer') {
    window.addEventListener('message', (e) => report('frame', e.data));
    const frame = document.createElement('iframe');
    frame.src = ')" + other.origin() +
                             R"(/frame.html';
    document.documentElement.appendChild(frame);
  }
})();
</script>)");

  AppProcess app({"--url", main.origin() + "/app.html", "--state", dir + "/state", "--console",
                  "--notification-permission", "ask", "--answer-dialog", "Allow", "--exit-after", "90"});
  const std::string version = KESTRANE_BUNDLE_VERSION, build = KESTRANE_BUNDLE_BUILD;
  struct Case {
    const char* step;
    const char* permission;  // the kept state, as the document sees it from its first script
  };
  const Case cases[] = {
      {"first", "default"}, {"reload", "default"}, {"navigation", "default"}, {"after-answer", "granted"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    auto seen = reported(app, c.step, 40);
    ASSERT_TRUE(seen) << app.transcript();
    const std::size_t plain = std::string(c.step).size();
    EXPECT_EQ(*seen, (Json{{"api", "object"},
                           {"version", version},
                           {"build", build},
                           {"permission", c.permission},
                           {"reported", c.permission},
                           {"notification", c.permission},
                           {"sealedBytes", 12 + plain + 16}}))
        << app.transcript();
    if (std::string(c.step) == "navigation") {
      // Allowed mid-session: the page's Notification, the API and the service agree at once.
      EXPECT_EQ(reported(app, "answered", 20), (Json{{"notification", "granted"}, {"native", "granted"}}))
          << app.transcript();
      EXPECT_TRUE(pumpUntil([&] { return notified(log, "page-notification"); }, 15)) << readFile(log);
    }
  }
  // The frame of another origin: the page script, but no version, no kept
  // permission, no answer, and its notification never shown.
  EXPECT_EQ(reported(app, "frame", 20),
            (Json{{"api", "object"}, {"version", ""}, {"permission", "default"}, {"sealed", ""}}))
      << app.transcript();
  EXPECT_FALSE(notified(log, "frame-notify"));
  EXPECT_EQ(app.stop(), 0);
}

// --console prints each console call of the page with its level and every
// argument, objects as JSON where they can be; errors of the engine keep their
// source and line.
TEST(AppConsole, EachCallIsPrintedWithItsLevelAndEveryArgument) {
  PageServer server;
  server.page("/console.html", R"(<meta charset="utf-8"><script>
const cycle = {}; cycle.self = cycle;
console.log('a', 'b', 3, {x: [1, 'two']}, [true, null], undefined);
console.info('info line');
console.warn('%s-%d%%', 'w', 7.9, 'rest');
console.error(new Error('boom'));
console.debug(cycle, Symbol('s'));
console.assert(1 === 2, 'not equal', 2);
console.log('عربي');
console.log('[test] done');
</script>)");
  AppProcess app({"--url", server.origin() + "/console.html", "--console", "--exit-after", "30"});
  ASSERT_TRUE(app.waitForPrefix("[log] [test] done", 30)) << app.transcript();
  std::vector<std::string> printed;
  for (const auto& line : app.lines())
    if (line.rfind("[kestrane]", 0) != 0) printed.push_back(line);
  const std::vector<std::string> expected = {
      R"([log] a b 3 {"x":[1,"two"]} [true,null] undefined)",
      "[info] info line",
      "[warn] w-7% rest",
      "[error] Error: boom",
      "[debug] [object Object] Symbol(s)",
      "[error] Assertion failed: not equal 2",
      "[log] عربي",
      "[log] [test] done",
  };
  EXPECT_EQ(printed, expected) << app.transcript();
  EXPECT_EQ(app.stop(), 0);
}

// Without --state the stores and website data go to $XDG_DATA_HOME/kestrane and
// WebKit's cache to $XDG_CACHE_HOME/kestrane (this test's own folders, from
// run-under-xvfb.sh).
TEST(AppFolders, TheStoresStayInTheDataFolderAndTheCacheGoesToTheCacheFolder) {
  const char* data = g_getenv("XDG_DATA_HOME");
  const char* cache = g_getenv("XDG_CACHE_HOME");
  ASSERT_TRUE(data && cache && std::string(data).rfind("/tmp", 0) == 0) << "run this under run-under-xvfb.sh";
  PageServer server;
  server.page("/page.html", R"(<script>
IOSNative.secureEncrypt(btoa('x')).then((sealed) => console.log('[test] sealed ' + JSON.stringify(sealed.length > 0)));
</script>)");
  AppProcess app({"--url", server.origin() + "/page.html", "--console", "--exit-after", "30"});
  EXPECT_EQ(reported(app, "sealed", 30), Json(true)) << app.transcript();
  EXPECT_EQ(app.stop(), 0);
  const std::string dataDir = std::string(data) + "/kestrane", cacheDir = std::string(cache) + "/kestrane";
  for (const char* store : {"/defaults.sqlite3", "/keychain.sqlite3", "/web"})
    EXPECT_TRUE(g_file_test((dataDir + store).c_str(), G_FILE_TEST_EXISTS)) << store;
  EXPECT_TRUE(g_file_test((cacheDir + "/WebKitCache").c_str(), G_FILE_TEST_IS_DIR));
  EXPECT_FALSE(g_file_test((dataDir + "/web-cache").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_FALSE(g_file_test((dataDir + "/WebKitCache").c_str(), G_FILE_TEST_EXISTS));
}

}  // namespace
}  // namespace desktoptest
