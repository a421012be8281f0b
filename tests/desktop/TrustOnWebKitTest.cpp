// The web application's trust in real WebKitGTK: the shell's navigation policy,
// a page of another origin in the main frame, and secure answers bound to the
// document that asked. The bridge is attached to a test window's web view over
// the desktop services, each with a recorder on what reaches the device.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "App/bridge/KestranePlatformNative.h"
#include "GtkTestSupport.h"
#include "TestPlatform.h"
#include "hosts/desktop/NavigationPolicy.h"
#include "tests/support/TempDir.h"

namespace desktoptest {
namespace {

using Json = nlohmann::json;

// What the native side did, as the device's services saw it.
struct Seen {
  std::vector<std::string> opened;
  int notified = 0, prompted = 0, manifestRequests = 0;
  std::vector<std::string> lines;  // standard output (the audio log)
};

struct CountingSession : platform::URLSession {
  CountingSession(std::shared_ptr<platform::URLSession> inner, std::shared_ptr<Seen> seen)
      : inner(std::move(inner)), seen(std::move(seen)) {}
  void dataTask(const platform::URLRequest& request, platform::DataTaskCompletion completion) override {
    ++seen->manifestRequests;
    inner->dataTask(request, std::move(completion));
  }
  std::shared_ptr<platform::URLSession> inner;
  std::shared_ptr<Seen> seen;
};

struct SeenLines : platform::LineSink {
  explicit SeenLines(std::shared_ptr<Seen> seen) : seen(std::move(seen)) {}
  void writeLine(const std::string& line) override { seen->lines.push_back(line); }
  std::shared_ptr<Seen> seen;
};

// The desktop platform with recorders on what reaches the device: standard
// output, the URL session, opened URLs, the notification center's prompts and
// deliveries.
std::shared_ptr<platform::Platform> recordedPlatform(const std::string& dir, const std::shared_ptr<Seen>& seen) {
  auto options = testPlatformOptions(dir);
  options.openOutside = [seen](const platform::URL& url) { seen->opened.push_back(url.absoluteString()); };
  options.askPermission = [seen](std::function<void(bool)> answer) {
    ++seen->prompted;
    answer(true);
  };
  options.delivered = [seen](const platform::NotificationRequest&, bool) { ++seen->notified; };
  auto p = desktophost::makeDesktopPlatform(std::move(options)).platform;
  p->standardOutput = std::make_shared<SeenLines>(seen);
  p->sharedSession = std::make_shared<CountingSession>(p->sharedSession, seen);
  return p;
}

const std::string kHelpers = R"(<meta charset="utf-8"><script>
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function bridge() { while (!window.IOSNative) await sleep(20); }
</script>)";

struct TrustTest : ::testing::Test {
  PageServer app, widget, other;  // widget: the same host on another port, so the same site
  TestWindow w;
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  testsupport::TempDir temp{"kestrane-trust"};  // goes after the stores in it
  std::string dir = temp.path();
  std::shared_ptr<platform::Platform> platform;
  std::shared_ptr<kestrane::KestranePlatformNative> bridge;

  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    platform = recordedPlatform(dir, seen);
    bridge = std::make_shared<kestrane::KestranePlatformNative>(platform);
    w.view->setApplicationOrigins({{platform::SecurityOrigin::fromString(app.origin())}, {}});
  }
  void TearDown() override {
    // Quiet the bridge's own page callbacks before the view goes.
    bridge.reset();
  }
  // The shell's policy, opening outside into the recorder.
  void withShellPolicy() {
    w.view->setNavigationPolicy([this](const gtkp::NavigationRequest& request) {
      return desktophost::shellNavigationVerdict(
          w.view->applicationOrigins(), request,
          [this](const platform::URL& url) { seen->opened.push_back(url.absoluteString()); });
    });
  }
  // Loads `uri`, attaches, and lets the automatic update check go out.
  void loadAndAttach(const std::string& uri) {
    ASSERT_TRUE(w.load(uri));
    bridge->attach(w.view);
    ASSERT_TRUE(pumpUntil([&] { return seen->manifestRequests >= 1; }, 8)) << "no automatic update check";
    pumpFor(0.3);
  }
  std::string uri() const { return webkit_web_view_get_uri(w.view->widget()); }
  // Runs `script` in the page shown and waits until a document whose URI ends
  // with `path` has finished loading.
  bool runUntilShown(const std::string& script, const char* path) {
    struct Watch {
      const char* path;
      bool shown = false;
    } watch{path};
    gulong id = g_signal_connect(w.view->widget(), "load-changed",
                                 G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer data) {
                                   auto* watch = static_cast<Watch*>(data);
                                   const char* u = webkit_web_view_get_uri(v);
                                   if (e == WEBKIT_LOAD_FINISHED && u && g_str_has_suffix(u, watch->path))
                                     watch->shown = true;
                                 }),
                                 &watch);
    w.eval(script);
    const bool shown = pumpUntil([&] { return watch.shown; }, 30);
    g_signal_handler_disconnect(w.view->widget(), id);
    return shown;
  }
};

// The main frame stays on the web application, whoever moves it, while frames
// load what they like.
TEST_F(TrustTest, TheShellKeepsTheMainFrameOnTheApplication) {
  withShellPolicy();
  widget.page("/widget.html",
              "<script>setTimeout(() => { top.location = '" + widget.origin() + "/takeover.html'; }, 100)</script>");
  widget.page("/takeover.html",
              "<script>window.webkit.messageHandlers.kestraneNative.postMessage({action: 'secureWipe'})</script>");
  other.page("/outside.html", "outside");
  other.page("/framed.html", "<script>parent.postMessage('framed', '*')</script>");
  app.page("/next.html", "next");
  app.page("/app.html", kHelpers + "<a id='out' target='_top' href='" + other.origin() +
                            "/outside.html'>out</a><script>window.marker = 'app';</script>");
  loadAndAttach(app.origin() + "/app.html");
  const platform::DocumentIdentity appDocument = w.view->currentDocument();

  struct Case {
    const char* what;
    std::string script;     // run in the app's document (as the user's action: WebKit counts it as a gesture)
    std::string expectURI;  // the main frame's document afterwards
    std::vector<std::string> opened;
    bool sameDocument;
  };
  const Case cases[] = {
      {"a same-site widget moves the top from a timer: refused",
       "new Promise((r) => { const f = document.createElement('iframe'); f.src = '" + widget.origin() +
           "/widget.html'; f.onload = () => setTimeout(r, 1500); document.body.appendChild(f); })",
       app.origin() + "/app.html",
       {},
       true},
      {"the user clicks a target=_top link to another origin: opened outside",
       "(document.getElementById('out').click(), sleep(1500))",
       app.origin() + "/app.html",
       {other.origin() + "/outside.html"},
       true},
      {"a frame navigates itself to another origin: loaded",
       "new Promise((r) => { window.addEventListener('message', (e) => e.data === 'framed' && r()); "
       "const f = document.createElement('iframe'); f.src = '" +
           other.origin() + "/framed.html'; document.body.appendChild(f); })",
       app.origin() + "/app.html",
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seen->opened.clear();
    EXPECT_EQ(w.eval(c.script, 15), "null");
    EXPECT_EQ(uri(), c.expectURI);
    EXPECT_EQ(w.eval("window.marker"), "\"app\"");  // the app's document is still the one shown
    EXPECT_EQ(w.view->currentDocument() == appDocument, c.sameDocument);
    EXPECT_EQ(seen->opened, c.opened);
  }
  // The app moving itself to another of its documents loads it.
  bool finished = false;
  gulong id = g_signal_connect(w.view->widget(), "load-changed",
                               G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer flag) {
                                 if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                               }),
                               &finished);
  w.eval("(location.href = '/next.html', 0)");
  ASSERT_TRUE(pumpUntil([&] { return finished; }, 10));
  g_signal_handler_disconnect(w.view->widget(), id);
  EXPECT_EQ(uri(), app.origin() + "/next.html");
  EXPECT_GT(w.view->currentDocument(), appDocument);
}

// A page of another origin that is in the main frame anyway (no shell policy
// here) gets nothing done: every action is ignored, and so are those of a frame
// of the app's own origin inside it, whose answers would go to that page.
TEST_F(TrustTest, AForeignMainFrameGetsNoNativeWorkAtAll) {
  const std::string calls = R"(
    IOSNative.secureWipe();
    IOSNative.openUrl('https://attacker.example/owned');
    IOSNative.notify('owned', 'b', 'n1');
    IOSNative.requestNotificationPermission();
    IOSNative.checkForUpdate();
    IOSNative.setAudioRoute('earpiece');
    const started = Date.now();
    IOSNative.secureEncrypt(btoa('x')).then((v) => { window.result = {v, ms: Date.now() - started}; });
  )";
  app.page("/app.html", kHelpers);
  app.page("/inner.html", kHelpers + "<script>bridge().then(() => {" + calls + "});</script>");
  widget.page("/foreign.html", kHelpers + "<iframe src='" + app.origin() +
                                   "/inner.html'></iframe><script>bridge().then(() => {" + calls + "});</script>");
  loadAndAttach(app.origin() + "/app.html");
  ASSERT_EQ(w.eval("IOSNative.secureEncrypt(btoa('kept')).then((s) => IOSNative.secureDecrypt(s)).then(atob)"),
            "\"kept\"");  // the key exists
  auto keyNow = [&] {
    std::optional<platform::KeychainValue> result;
    platform->keychain->copyMatching({{platform::kSecClass, std::string(platform::kSecClassGenericPassword)},
                                      {platform::kSecAttrService, std::string("com.kestrane.platform.offline")},
                                      {platform::kSecAttrAccount, std::string("eqpjkjr-bdx-t3")},
                                      {platform::kSecReturnData, true}},
                                     &result);
    return result && std::holds_alternative<platform::Bytes>(*result) ? std::get<platform::Bytes>(*result)
                                                                      : platform::Bytes{};
  };
  const platform::Bytes key = keyNow();
  ASSERT_EQ(key.size(), 32u);
  const Seen before = *seen;

  ASSERT_TRUE(w.load(widget.origin() + "/foreign.html"));
  EXPECT_EQ(w.eval("(async () => { while (!window.result) await sleep(50); return window.result.v; })()", 10), "\"\"");
  EXPECT_GE(std::stoi(w.eval("window.result.ms")), 3950);  // unanswered: the page's own timeout
  pumpFor(0.5);
  EXPECT_EQ(keyNow(), key) << "wiped";
  EXPECT_EQ(seen->opened, before.opened);
  EXPECT_EQ(seen->notified, before.notified);
  EXPECT_EQ(seen->prompted, before.prompted);
  EXPECT_EQ(seen->manifestRequests, before.manifestRequests);
  EXPECT_EQ(seen->lines, before.lines);  // no audio route change logged
}

// The app keeps bursts of secure requests in flight and moves itself to another
// document of its own origin, whose first script listens for any answer: none
// meant for the old document is evaluated in the new one, and the new
// document's own requests are answered.
TEST_F(TrustTest, AnswersForAnEarlierDocumentNeverReachTheNextOne) {
  app.page("/burst.html", kHelpers + R"(<script>
bridge().then(async () => {
  while (!window.sealed) await sleep(10);
  // Requests keep coming while the next document loads, until this one is gone,
  // 64 in flight: a page that posts faster than the app answers grows the app's
  // queue of messages without bound (gigabytes when the app runs slower, as
  // under a sanitizer), and the next document's load waits behind it.
  location.href = '/next.html';
  let inFlight = 0;
  for (;;) {
    while (inFlight < 64) {
      inFlight++;
      IOSNative.secureDecrypt(window.sealed).then(() => inFlight--);
    }
    await sleep(1);
  }
});
</script>)");
  app.page("/next.html", R"(<script>
window.caught = 0;
const own = new Set();
Object.defineProperty(window, '__kestraneSecureResult', {configurable: false, get() { return (id, v) => {
  if (own.has(id)) { own.delete(id); window.answered = (window.answered || 0) + 1; } else window.caught++;
}; }, set() {}});
// Own requests, posted by hand under this document's ids.
window.ask = (n) => { for (let i = 0; i < n; i++) { const id = 'sxnew' + i; own.add(id);
  window.webkit.messageHandlers.kestraneNative.postMessage({action: 'secureEncrypt', id, data: btoa('n')}); } };
</script>)");
  app.page("/start.html", kHelpers);
  loadAndAttach(app.origin() + "/start.html");
  // 48 KiB sealed: opening it keeps the main thread busy for a while.
  const std::string sealed = w.eval("IOSNative.secureEncrypt(btoa('s'.repeat(49152)))");
  ASSERT_GT(sealed.size(), 65536u);
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(w.load(app.origin() + "/burst.html"));
    ASSERT_TRUE(runUntilShown("(window.sealed = " + sealed + ", 0)", "/next.html"));
    pumpFor(2);  // whatever was still queued for the old document
    EXPECT_EQ(w.eval("window.caught"), "0");
    w.eval("(ask(20), 0)");
    EXPECT_TRUE(pumpUntil([&] { return w.eval("window.answered") == "20"; }, 10)) << w.eval("window.answered");
    EXPECT_EQ(w.eval("window.caught"), "0");
  }
}

// The app keeps 64 secure requests in flight and leaves the page: back in its
// history to a page shown before (which the engine may keep whole in its
// back-forward cache and show again as it was), or on to a fresh one. The page
// shown afterwards, of the app's origin or of another origin of the app, gets
// none of the answers meant for the page that asked.
TEST_F(TrustTest, ThePageShownAfterTheAskingOneGetsNoneOfItsAnswers) {
  w.view->setApplicationOrigins(
      {{platform::SecurityOrigin::fromString(app.origin()), platform::SecurityOrigin::fromString(widget.origin())},
       {}});
  const std::string listen = R"(<script>
window.caught = 0;
Object.defineProperty(window, '__kestraneSecureResult', {configurable: false, get() { return () => { window.caught++; }; },
  set() {}});
window.addEventListener('pageshow', (e) => { window.restored = e.persisted; });
</script>listening)";
  app.page("/listen.html", listen);
  widget.page("/listen.html", listen);
  app.page("/start.html", kHelpers);
  loadAndAttach(app.origin() + "/start.html");
  const std::string sealed = w.eval("IOSNative.secureEncrypt(btoa('s'.repeat(49152)))");
  ASSERT_GT(sealed.size(), 65536u);

  struct Case {
    const char* what;
    std::string listener;  // the page shown before the asking one, or after it
    std::string leave;     // how the asking page goes, with 64 requests in flight
  };
  const Case cases[] = {
      {"back to a page of the app's origin", app.origin() + "/listen.html", "history.back()"},
      {"back to a page of another origin of the app", widget.origin() + "/listen.html", "history.back()"},
      {"on to a fresh page", app.origin() + "/listen.html", "location.href = '" + app.origin() + "/listen.html'"},
  };
  for (const Case& c : cases) {
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(std::string(c.what) + ", run " + std::to_string(run));
      app.page("/ask.html", kHelpers + R"(<script>
bridge().then(async () => {
  while (!window.sealed) await sleep(5);
  // 64 in flight, and no more: posting faster than the app answers only grows
  // its queue of messages, and the page shown next waits behind it.
  let inFlight = 0;
  const ask = () => { inFlight++; IOSNative.secureDecrypt(window.sealed).then(() => inFlight--); };
  for (let i = 0; i < 64; i++) ask();
  )" + c.leave + R"(;
  for (;;) {
    while (inFlight < 64) ask();
    await sleep(1);
  }
});
</script>)");
      ASSERT_TRUE(w.load(c.listener));
      ASSERT_TRUE(w.load(app.origin() + "/ask.html"));
      ASSERT_TRUE(runUntilShown("(window.sealed = " + sealed + ", 0)", "/listen.html"));
      pumpFor(2);  // whatever was still queued for the asking page
      EXPECT_EQ(uri(), c.listener);
      EXPECT_EQ(w.eval("window.caught"), "0") << "restored from the cache: " << w.eval("window.restored");
    }
  }
}

// Clicks of the user that reach a frame of another origin inside the app: a
// real click is the user's gesture there, and whatever it tries, the app's
// document stays and nothing is handed to another program.
TEST_F(TrustTest, AForeignFramesClickChangesNothingAndOpensNothing) {
  if (!TestWindow::canClick()) GTEST_SKIP() << "xdotool is needed for real clicks";
  withShellPolicy();
  app.page("/app.html", kHelpers +
                            "<style>body { margin: 0 } iframe { position: absolute; left: 0; top: 0; width: 300px; "
                            "height: 200px; border: 0 }</style><iframe id='f'></iframe><script>window.marker = "
                            "'app';</script>");
  widget.page("/elsewhere.html", "elsewhere");
  const std::string attempts[] = {
      "top.location = 'about:blank'",
      "top.location = 'data:text/html,owned'",
      "top.location = URL.createObjectURL(new Blob(['owned'], {type: 'text/html'}))",
      "top.location = 'mailto:someone@example.com'",
      "top.location = 'smb://files.example/share'",
      "const a = document.createElement('a'); a.href = '" + widget.origin() +
          "/elsewhere.html'; a.target = '_top'; document.body.append(a); a.click()",
      "window.open('" + widget.origin() + "/elsewhere.html')",
      "window.open('about:blank')",
  };
  int n = 0;
  for (const std::string& attempt : attempts) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(w.load(app.origin() + "/app.html"));
    const platform::DocumentIdentity appDocument = w.view->currentDocument();
    const std::string path = "/widget" + std::to_string(n++) + ".html";
    other.page(path,
               "<body style='margin: 0'><div id='hit' style='width: 300px; height: 200px'></div><script>"
               "document.getElementById('hit').onclick = () => { window.clicked = true; " +
                   attempt + "; };</script></body>");
    ASSERT_EQ(w.eval("new Promise((r) => { f.onload = () => r(); f.src = '" + other.origin() + path + "'; })"), "null");
    ASSERT_TRUE(w.click(50, 50));
    pumpFor(1.5);
    EXPECT_EQ(uri(), app.origin() + "/app.html");
    EXPECT_EQ(w.eval("window.marker"), "\"app\"");
    EXPECT_EQ(w.view->currentDocument(), appDocument);
    EXPECT_EQ(seen->opened, std::vector<std::string>{});
    seen->opened.clear();
  }
}

// The application's own windows: the user's click in its document on a
// target=_blank link or a button that calls window.open opens a page of
// another origin outside, and one of the app's origin in its own web view.
TEST_F(TrustTest, TheApplicationsOwnNewWindowsOpenOutsideOrInItsOwnView) {
  if (!TestWindow::canClick()) GTEST_SKIP() << "xdotool is needed for real clicks";
  withShellPolicy();
  app.page("/next.html", "next");
  widget.page("/elsewhere.html", "elsewhere");
  struct Case {
    std::string onClick;
    std::string shown;  // the page in the app's web view afterwards
    std::vector<std::string> opened;
  };
  const std::string elsewhere = widget.origin() + "/elsewhere.html";
  const std::string link =
      "const a = document.createElement('a'); a.target = '_blank'; document.body.append(a); a.href = ";
  const Case cases[] = {
      {link + "'" + elsewhere + "'; a.click()", app.origin() + "/app.html", {elsewhere}},
      {"window.open('" + elsewhere + "')", app.origin() + "/app.html", {elsewhere}},
      {"window.open('" + elsewhere + "', '_blank', 'noopener')", app.origin() + "/app.html", {elsewhere}},
      {link + "'/next.html'; a.click()", app.origin() + "/next.html", {}},
      {"window.open('/next.html')", app.origin() + "/next.html", {}},
      {"location.href = 'mailto:someone@example.com'", app.origin() + "/app.html", {"mailto:someone@example.com"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.onClick);
    app.page("/app.html",
             "<body style='margin: 0'><div id='hit' style='width: 300px; height: 200px'></div><script>"
             "document.getElementById('hit').onclick = () => { " +
                 c.onClick + "; };</script></body>");
    ASSERT_TRUE(w.load(app.origin() + "/app.html"));
    seen->opened.clear();
    ASSERT_TRUE(w.click(50, 50));
    pumpUntil([&] { return uri() == c.shown && !webkit_web_view_is_loading(w.view->widget()); }, 5);
    pumpFor(0.5);
    EXPECT_EQ(uri(), c.shown);
    EXPECT_EQ(seen->opened, c.opened);
  }
}

}  // namespace
}  // namespace desktoptest
