// build/kestrane end to end: the system in the desktop app on real WebKitGTK,
// driven by test pages served over loopback, observed on its standard output
// (--console), in the file of opened URLs and in its data folder.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "AppProcess.h"
#include "GtkTestSupport.h"
#include "LoopbackServer.h"
#include "platform/linux/SqliteStatement.h"

namespace desktoptest {
namespace {

using Json = nlohmann::json;

// "[log] [test] NAME JSON" lines: the page's console.log calls.
std::optional<Json> testValue(AppProcess& app, const std::string& name, double seconds) {
  // The space ending the prefix makes the name match whole, and the search starts from the first
  // line of the run, so a name should be reported once per launch.
  auto line = app.waitForPrefix("[log] [test] " + name + " ", seconds);
  if (!line) return std::nullopt;
  // Malformed JSON comes back as a discarded value, not an exception; callers that index into the
  // result check its type first.
  return Json::parse(line->substr(std::string("[log] [test] ").size() + name.size()), nullptr, false);
}

// Shared by the test pages: reports, and waits for the bridge.
const std::string kPageHelpers = R"(
<meta charset="utf-8">
<script>
const report = (name, value) => console.log('[test] ' + name + ' ' + JSON.stringify(value));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function bridge() {
  while (!(window.IOSNative && window.__kestraneVersion !== undefined)) await sleep(50);
}
</script>)";

// Reads one integer from the app's defaults database, read-only, so that looking never creates the
// file. A database that isn't there yet and a key without a row both give no value, which lets a
// caller poll while the app is running.
std::optional<std::int64_t> storedInteger(const std::string& dataDir, const std::string& key) {
  sqlite3* db = nullptr;
  std::optional<std::int64_t> value;
  if (sqlite3_open_v2((dataDir + "/defaults.sqlite3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    linuxp::SqliteStatement st(db, "SELECT value FROM defaults WHERE key = ?");
    st.bind(1, key);
    if (st.step()) value = st.integer(0);
  }
  // sqlite3_open_v2 can leave a handle behind even when it fails, so the close is outside the
  // branch. The statement's scope has ended by now; a connection with a live statement would
  // refuse to close.
  sqlite3_close(db);
  return value;
}

// One launch walks the roads: version, a secure round trip, the opener, and the
// sender check with a same-origin and a cross-origin frame; then a document
// loaded after the attachment.
TEST(AppRoads, EachRequestEndToEndAndOnlySameOriginFramesAreHeard) {
  // Two servers give two origins, and both serve the same frame page, so the origin is what sets
  // the two frames apart. Each frame acts under its label, which shows up in the URL, the
  // notification title and the report name.
  PageServer main, other;
  const std::string frame = kPageHelpers + R"(
<script>
const label = new URLSearchParams(location.search).get('label');
window.addEventListener('message', async (event) => {
  if (event.data !== 'go') return;
  while (!window.IOSNative) await sleep(50);  // sub-frames never get the version
  IOSNative.openUrl('https://' + label + '.example/opened');
  IOSNative.notify(label + '-notify', 'from a frame', label);
  const started = Date.now();
  IOSNative.secureEncrypt(btoa('frame')).then((value) => report(label + '-secure', {value, ms: Date.now() - started}));
  IOSNative.secureWipe();
  parent.postMessage(label + '-done', '*');
});
</script>)";
  main.page("/frame.html", frame);
  other.page("/frame.html", frame);
  // Reports at once, without waiting for the bridge: the API and the version must already be there
  // when the document's own script runs.
  main.page("/later.html", kPageHelpers + R"(<script>
report('later', {api: typeof window.IOSNative, version: window.IOSNative ? IOSNative.getVersion() : null});
</script>)");
  // The order carries the proof. The main frame seals "road" first, then the cross-origin frame
  // tries its wipe and the value must still open, and last the same-origin frame wipes and it must
  // not. The other order would leave nothing for the cross-origin wipe to destroy. Each `done`
  // listener is set up before its "go" is posted, so the reply can't be missed.
  main.page("/roads.html", kPageHelpers + R"(
<script>
const done = (label) => new Promise((r) => window.addEventListener('message', (e) => e.data === label && r()));
// Frames made after the attachment, so the page script is injected into them.
const frame = (id, src) => new Promise((r) => {
  const f = document.createElement('iframe');
  f.id = id;
  f.onload = r;
  f.src = src;
  document.body.appendChild(f);
});
async function run() {
  await bridge();
  await frame('same', '/frame.html?label=same');
  await frame('cross', ')" + other.origin() +
                               R"(/frame.html?label=cross');
  report('version', [IOSNative.getVersion(), IOSNative.getBuild()]);
  const sealed = await IOSNative.secureEncrypt(btoa('road'));
  report('opened', atob(await IOSNative.secureDecrypt(sealed)));
  IOSNative.openUrl('https://main.example/opened');
  IOSNative.requestNotificationPermission();
  while (IOSNative.notificationPermission() !== 'granted') await sleep(50);
  IOSNative.notify('main-notify', 'from the main frame', 'main');

  const crossDone = done('cross-done');
  document.getElementById('cross').contentWindow.postMessage('go', '*');
  await crossDone;
  await sleep(300);
  report('after-cross', await IOSNative.secureDecrypt(sealed).then((v) => v && atob(v)));

  const sameDone = done('same-done');
  document.getElementById('same').contentWindow.postMessage('go', '*');
  await sameDone;
  await sleep(300);
  report('after-same', await IOSNative.secureDecrypt(sealed));
  await sleep(4500);  // the frames' unanswered requests settle
  location.href = '/later.html';
}
window.addEventListener('load', run);
</script>)");

  std::string state = freshDirectory("roads");
  std::string opened = state + "/opened.txt";
  // "Allow" answers the permission dialog that the page brings up; until it is granted, the page
  // loops and posts no "go" to either frame.
  AppProcess app({"--url", main.origin() + "/roads.html", "--state", state, "--console", "--open-urls-to", opened,
                  "--answer-dialog", "Allow", "--exit-after", "60"});

  auto version = testValue(app, "version", 30);
  ASSERT_TRUE(version) << app.transcript();
  EXPECT_EQ(*version, Json::array({KESTRANE_BUNDLE_VERSION, KESTRANE_BUNDLE_BUILD}));
  EXPECT_EQ(testValue(app, "opened", 10), Json("road"));

  // The cross-origin frame's wipe was ignored; the same-origin frame's was not.
  EXPECT_EQ(testValue(app, "after-cross", 20), Json("road")) << app.transcript();
  // The sealed text is the one that still opened a step earlier, so the change comes from the wipe
  // between the two.
  EXPECT_EQ(testValue(app, "after-same", 10), Json("")) << app.transcript();
  for (const char* label : {"cross", "same"}) {
    SCOPED_TRACE(label);
    auto secure = testValue(app, std::string(label) + "-secure", 10);
    ASSERT_TRUE(secure && secure->is_object()) << app.transcript();
    EXPECT_EQ((*secure)["value"], "");  // dropped, or answered to the main frame: the frame's own promise times out
    // Measured in the frame from just before its request. An answer that reached it would come far
    // sooner, so the lower bound shows that the promise ran to its timeout. The page stays for
    // another 4500 ms after its last check, long enough for both frames to report before it
    // navigates away.
    EXPECT_GE((*secure)["ms"].get<int>(), 3950);
    EXPECT_LT((*secure)["ms"].get<int>(), 6000);
  }
  auto later = testValue(app, "later", 15);
  ASSERT_TRUE(later) << app.transcript();
  EXPECT_EQ(*later, (Json{{"api", "object"}, {"version", KESTRANE_BUNDLE_VERSION}}));
  app.stop();

  // Compared whole, after the app has stopped: this checks the order and also that the
  // cross-origin frame's URL is absent. The main frame's URL comes first because it is opened
  // before any "go".
  EXPECT_EQ(readFile(opened), "https://main.example/opened\nhttps://same.example/opened\n");
  // The " |" after the title makes it match in full, not as the start of a longer one.
  auto notified = [&](const std::string& title) {
    for (const auto& line : app.lines())
      if (line.rfind("[kestrane] notification: " + title + " |", 0) == 0) return true;
    return false;
  };
  EXPECT_TRUE(notified("main-notify"));
  EXPECT_TRUE(notified("same-notify"));
  EXPECT_FALSE(notified("cross-notify"));
}

// One page plays both parts: without a fragment it seals, and with one it opens what the fragment
// holds. Only the state folder and the sealed text pass from the first launch to the second.
TEST(AppRoads, ASealedFormFromOneLaunchOpensInTheNext) {
  PageServer server;
  server.page("/seal.html", kPageHelpers + R"(<script>
(async () => {
  await bridge();
  const sealed = decodeURIComponent(location.hash.slice(1));
  if (!sealed) report('sealed', await IOSNative.secureEncrypt(btoa('kept across launches')));
  else report('opened', atob(await IOSNative.secureDecrypt(sealed)));
})();
</script>)");
  std::string state = freshDirectory("sealed");
  std::string sealed;
  {
    AppProcess first({"--url", server.origin() + "/seal.html", "--state", state, "--console", "--exit-after", "30"});
    auto value = testValue(first, "sealed", 30);
    // The type is checked before get, which throws on anything but a string.
    ASSERT_TRUE(value && value->is_string() && !value->get<std::string>().empty()) << first.transcript();
    sealed = value->get<std::string>();
    // The first launch must be gone before the second uses its folder. 0 also shows that it
    // handled SIGTERM; dying of the signal would give 143.
    EXPECT_EQ(first.stop(), 0);
  }
  EXPECT_TRUE(g_file_test((state + "/keychain.sqlite3").c_str(), G_FILE_TEST_EXISTS));
  // Base64-style characters such as "+" and "=" become %2B and %3D in the fragment, and the page's
  // decodeURIComponent turns them back.
  char* escaped = g_uri_escape_string(sealed.c_str(), nullptr, FALSE);
  AppProcess second(
      {"--url", server.origin() + "/seal.html#" + escaped, "--state", state, "--console", "--exit-after", "30"});
  // The argument string already holds its own copy of the escaped text.
  g_free(escaped);
  EXPECT_EQ(testValue(second, "opened", 30), Json("kept across launches")) << second.transcript();
}

// A loopback HTTPS site announces build 58 against the app's 57: the automatic
// check after attaching shows the prompt as a dialog; both answers, each in a
// launch of its own.
TEST(AppRoads, TheUpdatePromptIsADialogAndBothActionsDoTheirPart) {
  // The site's certificate is signed by an authority made for this test, which the app is told
  // about through --ca-file. `identity` is declared before `site`, which is handed its address,
  // and so outlives it.
  std::string certs = freshDirectory("certs");
  auto authority = testtls::makeAuthority(certs, "Kestrane Test Authority");
  auto identity = testtls::makeServerIdentity(certs, "server", authority, {"127.0.0.1"}, {"localhost"});
  testtls::LoopbackServer site(&identity);
  // Set before any launch starts, since the check runs by itself after attaching.
  site.answer("/downloads/platform-version.json", 200, R"({"ios": {"build": 58}})");
  PageServer pages;
  pages.page("/blank.html", "<p>waiting</p>");

  struct Launch {
    std::string answer, state, opened;
    std::unique_ptr<AppProcess> app;
  };
  std::vector<Launch> launches(2);
  // The label of the default button, as it appears in expectedDialog below.
  launches[0].answer = "تحديث";
  launches[1].answer = "@close";  // the cancel response: the "later" action
  // Both apps run at the same time. With a folder each, the build dismissed in one can't keep the
  // prompt from showing in the other.
  for (auto& l : launches) {
    l.state = freshDirectory("update");
    l.opened = l.state + "/opened.txt";
    l.app = std::make_unique<AppProcess>(
        std::vector<std::string>{"--url", pages.origin() + "/blank.html", "--state", l.state, "--console",
                                 "--open-urls-to", l.opened, "--update-origin", site.origin(), "--ca-file",
                                 authority.certFile, "--answer-dialog", l.answer, "--exit-after", "40"});
  }
  // The app logs a dialog as title, message and buttons, parted by " | ", with the role of each
  // button in brackets.
  const std::string expectedDialog =
      "[kestrane] dialog: فيه نسخة أحدث | نسخة جديدة من منصة كسترين جاهزة. تحديثها مش هيمسح أي حاجة عندك. | "
      "تحديث (default) | لاحقاً (cancel)";
  for (auto& l : launches) {
    SCOPED_TRACE(l.answer);
    auto dialog = l.app->waitForPrefix("[kestrane] dialog: ", 30);
    ASSERT_TRUE(dialog) << l.app->transcript();
    EXPECT_EQ(*dialog, expectedDialog);
  }
  // Update: the download page opens outside the app and nothing is stored.
  ASSERT_TRUE(pumpUntil([&] { return !readFile(launches[0].opened).empty(); }, 10));
  EXPECT_EQ(readFile(launches[0].opened), site.origin() + "/apps/platform\n");
  // Later: the offered build is stored and nothing opens.
  ASSERT_TRUE(pumpUntil([&] { return storedInteger(launches[1].state, "kestrane_update_dismissed_build") == 58; }, 10));
  // Both apps stop before the two checks that something did not happen, so nothing can be written
  // after the look.
  for (auto& l : launches) l.app->stop();
  EXPECT_EQ(storedInteger(launches[0].state, "kestrane_update_dismissed_build"), std::nullopt);
  EXPECT_EQ(readFile(launches[1].opened), "");
}

}  // namespace
}  // namespace desktoptest
