// The web view's script messages in real WebKitGTK with the web-process
// extension: which frame sent a message, as page code cannot forge it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "GtkTestSupport.h"

namespace desktoptest {
namespace {

std::string poster(const std::string& label) {
  return "<script>window.webkit.messageHandlers.probe.postMessage({from: '" + label + "'});</script>";
}

struct SenderTest : ::testing::Test {
  PageServer a, b;  // two origins
  TestWindow w;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  platform::SecurityOrigin originA() const { return platform::SecurityOrigin::fromString(a.origin()); }
  platform::SecurityOrigin originB() const { return platform::SecurityOrigin::fromString(b.origin()); }
  void SetUp() override { w.view->configuration().userContentController().addScriptMessageHandler(recorder, "probe"); }
  bool waitFor(std::size_t count, double seconds = 10) {
    return pumpUntil([&] { return recorder->messages.size() >= count; }, seconds);
  }
};

TEST_F(SenderTest, EachFrameIsReportedWithItsOwnFlagAndOrigin) {
  a.page("/same.html", poster("same"));
  a.page("/sandboxed.html", poster("sandboxed"));
  b.page("/cross.html", poster("cross"));
  a.page("/main.html",
         poster("main") + "<iframe src='" + a.origin() + "/same.html'></iframe><iframe src='" + b.origin() +
             "/cross.html'></iframe>"
             "<iframe srcdoc=\"<script>webkit.messageHandlers.probe.postMessage({from:'srcdoc'})</script>\"></iframe>"
             "<iframe "
             "src=\"data:text/html,<script>webkit.messageHandlers.probe.postMessage({from:'data'})</script>\"></iframe>"
             "<iframe sandbox='allow-scripts' src='" +
             a.origin() + "/sandboxed.html'></iframe>");
  ASSERT_TRUE(w.load(a.origin() + "/main.html"));
  ASSERT_TRUE(waitFor(6)) << recorder->messages.size() << " messages";

  struct Case {
    const char* label;
    bool isMainFrame;
    platform::SecurityOrigin origin;
  };
  platform::SecurityOrigin opaque{"", "", 0, true};
  for (const Case& c :
       {Case{"main", true, originA()}, Case{"same", false, originA()}, Case{"cross", false, originB()},
        Case{"srcdoc", false, originA()}, Case{"data", false, opaque}, Case{"sandboxed", false, opaque}}) {
    SCOPED_TRACE(c.label);
    const auto* m = recorder->from(c.label);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->name, "probe");
    EXPECT_EQ(m->frameInfo.isMainFrame, c.isMainFrame);
    EXPECT_EQ(m->frameInfo.securityOrigin.opaque, c.origin.opaque);
    if (!c.origin.opaque) {
      EXPECT_TRUE(m->frameInfo.securityOrigin.sameOriginAs(c.origin)) << m->frameInfo.securityOrigin.toString();
    }
    EXPECT_EQ(m->webView.lock(), w.view);
  }
}

// A listening socket that never accepts: a navigation to it connects and then
// waits for an answer that never comes, so it stays in progress.
struct SilentServer {
  SilentServer() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port = ntohs(address.sin_port);
  }
  ~SilentServer() {
    if (fd >= 0) close(fd);
  }
  int fd = -1;
  int port = 0;
};

// While a new page is still loading, the main frame's origin is the shown
// document's: frames of the shown page are judged against it, not against a
// navigation that may never commit (the engine's current URI already names it).
TEST_F(SenderTest, MainFrameOriginIsTheCommittedDocumentsWhileANavigationIsInProgress) {
  a.page("/main.html", "<p>shown</p>");
  ASSERT_TRUE(w.load(a.origin() + "/main.html"));
  ASSERT_TRUE(w.view->mainFrameSecurityOrigin().sameOriginAs(originA()));

  SilentServer silent;
  ASSERT_GT(silent.port, 0);
  const std::string pending = "http://127.0.0.1:" + std::to_string(silent.port) + "/never.html";
  w.view->load(pending);
  ASSERT_TRUE(pumpUntil(
      [&] {
        const char* uri = webkit_web_view_get_uri(w.view->widget());
        return uri && pending == uri && webkit_web_view_is_loading(w.view->widget());
      },
      10));
  pumpUntil([] { return false; }, 0.3);  // the navigation goes on; nothing commits
  EXPECT_TRUE(w.view->mainFrameSecurityOrigin().sameOriginAs(originA()))
      << w.view->mainFrameSecurityOrigin().toString();
  webkit_web_view_stop_loading(w.view->widget());
}

TEST_F(SenderTest, PageCodeCannotForgeTheOriginOrReplaceTheNamespace) {
  b.page("/forger.html",
         "<script>"
         "try { Object.defineProperty(window, 'origin', {value: '" +
             a.origin() +
             "'}); } catch (e) {}"
             "try { window.webkit = {messageHandlers: {probe: {postMessage() {}}}}; } catch (e) {}"
             "try { delete window.webkit; } catch (e) {}"
             "try { Object.defineProperty(window, 'webkit', {value: {}}); } catch (e) {}"
             "try { window.webkit.messageHandlers = {}; } catch (e) {}"
             "window.webkit.messageHandlers.probe.postMessage({from: 'forger', claimed: self.origin});"
             "</script>");
  a.page("/main.html", "<iframe src='" + b.origin() + "/forger.html'></iframe>");
  ASSERT_TRUE(w.load(a.origin() + "/main.html"));
  ASSERT_TRUE(waitFor(1));
  const auto* m = recorder->from("forger");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->body.value("claimed", ""), a.origin());  // the page world believes its own lie
  EXPECT_FALSE(m->frameInfo.isMainFrame);
  EXPECT_TRUE(m->frameInfo.securityOrigin.sameOriginAs(originB())) << m->frameInfo.securityOrigin.toString();
}

// A frame of another site hands its postMessage to a sibling of the same site,
// then navigates itself to a page of the main frame's origin; the kept function
// must not post under that origin.
TEST_F(SenderTest, AFunctionKeptFromAnEarlierDocumentNeverPostsUnderTheNewDocumentsOrigin) {
  b.page("/giver.html",
         "<script>const fn = window.webkit.messageHandlers.probe.postMessage;"
         "function give() {"
         "  try { const k = parent.frames[1];"
         "    if (k.location.pathname === '/keeper.html' && k.document.readyState === 'complete') {"
         "      k.kept = fn; fn({from: 'giver'}); location.href = '" +
             a.origin() +
             "/landed.html'; return; } }"
             "  catch (e) {}"
             "  setTimeout(give, 50); }"
             "give();</script>");
  a.page("/landed.html", poster("landed"));
  b.page("/keeper.html",
         "<script>let n = 0; const t = setInterval(() => { if (window.kept) window.kept({from: 'kept-' + (n++)});"
         " if (n > 15) clearInterval(t); }, 100);</script>");
  a.page("/main.html",
         "<iframe src='" + b.origin() + "/giver.html'></iframe><iframe src='" + b.origin() + "/keeper.html'></iframe>");
  ASSERT_TRUE(w.load(a.origin() + "/main.html"));
  ASSERT_TRUE(pumpUntil([&] { return recorder->from("landed") != nullptr; }, 10));
  pumpFor(2.0);
  ASSERT_NE(recorder->from("giver"), nullptr);
  EXPECT_TRUE(recorder->from("landed")->frameInfo.securityOrigin.sameOriginAs(originA()));
  for (const auto& m : recorder->messages) {
    std::string from = m.body.value("from", "");
    if (from.rfind("kept-", 0) == 0) {
      EXPECT_TRUE(m.frameInfo.securityOrigin.sameOriginAs(originB()))
          << from << " posted as " << m.frameInfo.securityOrigin.toString();
    }
  }
}

TEST_F(SenderTest, OnlyRegisteredNamesAreReachableAndARemovedNameGoesQuiet) {
  a.page("/main.html", "<p>names</p>");
  ASSERT_TRUE(w.load(a.origin() + "/main.html"));
  auto& controller = w.view->configuration().userContentController();
  EXPECT_EQ(w.eval("Object.keys(window.webkit.messageHandlers)"), R"(["probe"])");
  EXPECT_EQ(w.eval("typeof window.webkit.messageHandlers.other"), R"("undefined")");
  EXPECT_EQ(w.eval("'probe' in window.webkit.messageHandlers"), "true");

  // Registered after the document loaded: it appears in that document.
  auto other = std::make_shared<Recorder>();
  controller.addScriptMessageHandler(other, "other");
  pumpFor(0.2);
  EXPECT_EQ(w.eval("(window.kept = window.webkit.messageHandlers.other, typeof window.kept.postMessage)"),
            R"("function")");
  w.eval("window.kept.postMessage({from: 'one'})");
  ASSERT_TRUE(pumpUntil([&] { return !other->messages.empty(); }, 5));

  controller.removeScriptMessageHandler("other");
  pumpFor(0.2);
  EXPECT_EQ(w.eval("typeof window.webkit.messageHandlers.other"), R"("undefined")");
  w.eval("window.kept.postMessage({from: 'two'})");
  w.eval("window.webkit.messageHandlers.probe.postMessage({from: 'probe-after'})");
  ASSERT_TRUE(pumpUntil([&] { return recorder->from("probe-after") != nullptr; }, 5));
  EXPECT_EQ(other->messages.size(), 1u);
  EXPECT_EQ(other->from("two"), nullptr);
}

// A navigation to another site may move the page to a new web process, which
// must learn the registered names before the new document's scripts run.
TEST_F(SenderTest, NamesSurviveANavigationToAnotherSite) {
  a.page("/first.html", poster("first"));
  b.page("/second.html", poster("second"));
  ASSERT_TRUE(w.load(a.origin() + "/first.html"));
  ASSERT_TRUE(w.load(b.origin() + "/second.html"));
  ASSERT_TRUE(waitFor(2));
  ASSERT_NE(recorder->from("second"), nullptr);
  EXPECT_TRUE(recorder->from("second")->frameInfo.securityOrigin.sameOriginAs(originB()));
  EXPECT_TRUE(recorder->from("second")->frameInfo.isMainFrame);
}

TEST_F(SenderTest, PayloadsArriveAsJsonValuesAndUnrepresentableOnesAsNull) {
  a.page("/main.html", "<p>payloads</p>");
  ASSERT_TRUE(w.load(a.origin() + "/main.html"));
  struct Case {
    const char* script;
    platform::Json expected;
  };
  const std::vector<Case> cases = {
      {"({action: 'open', url: 'https://x.example/', n: 3, list: [1, 'a', null], nested: {ok: true}})",
       {{"action", "open"},
        {"url", "https://x.example/"},
        {"n", 3},
        {"list", {1, "a", nullptr}},
        {"nested", {{"ok", true}}}}},
      {"'text'", "text"},
      {"42", 42},
      {"[1, 2]", {1, 2}},
      {"null", nullptr},
      {"undefined", nullptr},
      {"(() => { const o = {}; o.self = o; return o; })()", nullptr},
      {"({toJSON() { throw new Error('no'); }})", nullptr},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    recorder->messages.clear();
    w.eval(std::string("window.webkit.messageHandlers.probe.postMessage(") + cases[i].script + ")");
    ASSERT_TRUE(waitFor(1, 5)) << cases[i].script;
    EXPECT_EQ(recorder->messages[0].body, cases[i].expected) << cases[i].script;
  }
}

// Long strings travel beside the JSON text; where they stand, what JSON.stringify
// makes of them and the rest of the payload must be as for short ones.
TEST_F(SenderTest, LongStringsArriveWholeWhereverTheyStandAndNoPageStringPassesForOne) {
  a.page("/main.html", "<p>long strings</p>");
  ASSERT_TRUE(w.load(a.origin() + "/main.html"));
  const std::string big(3000, 'b');
  const std::string other = std::string(700, 'x') + "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" + std::string(700, 'y');
  std::string withNul = std::string(600, 'n');
  withNul += '\0';
  withNul += std::string(600, 'n');
  std::string b64;
  for (int i = 0; i < 200; ++i) b64 += "3q2+7w/A";
  const std::string defs =
      "var b64 = '3q2+7w/A'.repeat(200); var big = 'b'.repeat(3000); var other = 'x'.repeat(700) + "
      "'\\u00e9\\u20ac\\ud83d\\ude00' + 'y'.repeat(700);";
  struct Case {
    const char* script;
    platform::Json expected;
  };
  const std::vector<Case> cases = {
      {"big", big},
      {"({action: 'secureEncrypt', id: 'sx1', data: big})",
       {{"action", "secureEncrypt"}, {"id", "sx1"}, {"data", big}}},
      {"[big, 'short', {deep: [other, big]}, other]", {big, "short", {{"deep", {other, big}}}, other}},
      {"({a: new String(big), b: {toJSON() { return big; }}, c: undefined, d: () => 1})", {{"a", big}, {"b", big}}},
      {"'n'.repeat(600) + '\\u0000' + 'n'.repeat(600)", withNul},
      // A page string shaped like a placeholder stays what it is.
      {"['\\ue000kestrane-0', '\\ue000kestrane-1-2-3-4-0', '\\ue000kestrane-1-2-3-4-b0', big]",
       {"\xEE\x80\x80kestrane-0", "\xEE\x80\x80kestrane-1-2-3-4-0", "\xEE\x80\x80kestrane-1-2-3-4-b0", big}},
      // Base64 texts, which travel as the bytes they encode when that gives them
      // back exactly, and as text otherwise: padded ones, and ones with
      // whitespace, bits after the last byte, no padding or the URL alphabet.
      {"[b64 + 'QQ==', b64 + 'QUI=', b64 + ' QUJD', b64 + 'QUJD\\n', b64 + 'QR==', b64 + 'QQ', b64 + '-_-_', b64 + "
       "'QQ==QUJD', b64 + 'QQ==\\n\\n\\n\\n']",
       {b64 + "QQ==", b64 + "QUI=", b64 + " QUJD", b64 + "QUJD\n", b64 + "QR==", b64 + "QQ", b64 + "-_-_",
        b64 + "QQ==QUJD", b64 + "QQ==\n\n\n\n"}},
      {"({data: big, self: (() => { const o = {}; o.o = o; return o; })()})", nullptr},
      {"({data: big, n: 10n})", nullptr},
      // A lone surrogate makes no UTF-8, long or short.
      {"({data: big, bad: 'a\\ud800'})", nullptr},
      {"({data: 'a'.repeat(600) + '\\ud800'})", nullptr},
  };
  for (const auto& c : cases) {
    recorder->messages.clear();
    w.eval("(() => { " + defs + " window.webkit.messageHandlers.probe.postMessage(" + c.script + "); })()");
    ASSERT_TRUE(waitFor(1, 5)) << c.script;
    EXPECT_EQ(recorder->messages[0].body, c.expected) << c.script;
    EXPECT_TRUE(recorder->messages[0].frameInfo.isMainFrame) << c.script;
    EXPECT_TRUE(recorder->messages[0].frameInfo.securityOrigin.sameOriginAs(originA())) << c.script;
  }
}

TEST_F(SenderTest, UserScriptsRunAtDocumentStartInTheFramesTheyAskFor) {
  auto& controller = w.view->configuration().userContentController();
  controller.addUserScript({"window.__allFrames = true;", platform::UserScriptInjectionTime::AtDocumentStart, false});
  controller.addUserScript({"window.__mainOnly = true;", platform::UserScriptInjectionTime::AtDocumentStart, true});
  const std::string report =
      "<script>window.webkit.messageHandlers.probe.postMessage({from: FROM, all: window.__allFrames === true,"
      " main: window.__mainOnly === true});</script>";
  auto page = [&](const std::string& label) {
    std::string s = report;
    s.replace(s.find("FROM"), 4, "'" + label + "'");
    return s;
  };
  a.page("/child.html", page("child"));
  a.page("/main.html", page("main") + "<iframe src='/child.html'></iframe>");
  ASSERT_TRUE(w.load(a.origin() + "/main.html"));
  ASSERT_TRUE(waitFor(2));
  EXPECT_EQ(recorder->from("main")->body["all"], true);
  EXPECT_EQ(recorder->from("main")->body["main"], true);
  EXPECT_EQ(recorder->from("child")->body["all"], true);
  EXPECT_EQ(recorder->from("child")->body["main"], false);
}

TEST_F(SenderTest, EvaluateJavaScriptRunsInTheMainFrame) {
  a.page("/child.html", "<p>child</p>");
  a.page("/main.html", "<iframe src='/child.html'></iframe>");
  ASSERT_TRUE(w.load(a.origin() + "/main.html"));
  w.view->evaluateJavaScript(
      "window.webkit.messageHandlers.probe.postMessage({from: 'eval', top: window === window.top})");
  ASSERT_TRUE(waitFor(1));
  EXPECT_TRUE(recorder->messages[0].frameInfo.isMainFrame);
  EXPECT_EQ(recorder->messages[0].body["top"], true);
  EXPECT_TRUE(w.view->mainFrameSecurityOrigin().sameOriginAs(originA()));
}

// While the main frame's navigation to a page outside the application is
// still in progress, the application's document is the one shown: its frames'
// posts still reach the view (the bridge judges them by the committed
// document, and so does the web process).
TEST_F(SenderTest, AnApplicationFramePostsWhileTheMainFrameIsStillLeaving) {
  w.view->setApplicationOrigins({{originA()}, {}});
  a.page("/sub.html",
         "<script>addEventListener('message', (e) => "
         "webkit.messageHandlers.probe.postMessage({from: e.data}));</script>");
  a.page("/main.html", "<iframe src='/sub.html'></iframe>");
  ASSERT_TRUE(w.load(a.origin() + "/main.html"));
  SilentServer silent;
  ASSERT_GT(silent.port, 0);
  w.view->load("http://127.0.0.1:" + std::to_string(silent.port) + "/never.html");
  ASSERT_TRUE(pumpUntil([&] { return webkit_web_view_is_loading(w.view->widget()); }, 10));
  pumpFor(0.3);
  w.eval("(frames[0].postMessage('sub', '*'), 0)");
  EXPECT_TRUE(waitFor(1, 5));
  EXPECT_NE(recorder->from("sub"), nullptr);
  webkit_web_view_stop_loading(w.view->widget());
}

// The posts of one turn of the page travel together; what the view hears must
// still be every post, whole and in the order it was made, with the page's
// console lines between them where they came, and a large post among them.
TEST_F(SenderTest, APagesBurstOfPostsArrivesWholeAndInOrderBesideItsConsoleLines) {
  a.page("/main.html", "<p>burst</p>");
  ASSERT_TRUE(w.load(a.origin() + "/main.html"));
  std::vector<std::string> heard;
  struct InOrder : platform::ScriptMessageHandler {
    std::vector<std::string>* heard = nullptr;
    void didReceiveScriptMessage(platform::UserContentController&, const platform::ScriptMessage& m) override {
      const std::string big = m.body.is_object() && m.body.contains("big") ? m.body["big"].get<std::string>() : "";
      heard->push_back("post " + m.body.value("n", platform::Json(-1)).dump() +
                       (big.empty() ? "" : " big " + std::to_string(big.size()) + " " + big.substr(0, 3)));
    }
  };
  auto inOrder = std::make_shared<InOrder>();
  inOrder->heard = &heard;
  w.view->configuration().userContentController().addScriptMessageHandler(inOrder, "order");
  w.view->setConsoleObserver([&](const gtkp::ConsoleMessage& m) {
    if (m.text.rfind("line ", 0) == 0) heard.push_back(m.text);
  });
  // 300 posts in one turn; every 100th from the 50th carries 200,000 characters
  // (it goes at once), and a console line follows every 60th from the 30th.
  w.eval(
      "(() => { const big = 'abc'.repeat(66667) + 'd';"
      "  for (let i = 0; i < 300; i++) {"
      "    window.webkit.messageHandlers.order.postMessage(i % 100 === 50 ? {n: i, big: i + big} : {n: i});"
      "    if (i % 60 === 30) console.log('line ' + i);"
      "  } return 0; })()");
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    expected.push_back("post " + std::to_string(i) +
                       (i % 100 == 50 ? " big " + std::to_string(std::to_string(i).size() + 200002) + " " +
                                            (std::to_string(i) + "abc").substr(0, 3)
                                      : ""));
    if (i % 60 == 30) expected.push_back("line " + std::to_string(i));
  }
  ASSERT_TRUE(pumpUntil([&] { return heard.size() >= expected.size(); }, 10)) << heard.size();
  EXPECT_EQ(heard, expected);
}

// A document's last posts (its pagehide, its unload) are made in the turn in
// which the next document commits: the view must hear them while it still
// shows the document that made them, as it judges a post by that document.
TEST_F(SenderTest, ALeavingDocumentsPostsAreHeardBeforeTheNextDocumentCommits) {
  a.page("/leaving.html",
         "<script>for (const type of ['pagehide', 'unload']) addEventListener(type, () => {"
         "  for (let i = 0; i < 3; i++) webkit.messageHandlers.seen.postMessage({from: type, i}); });</script>");
  b.page("/next.html", "<p>next</p>");
  struct Seen : platform::ScriptMessageHandler {
    std::vector<std::string> heard;
    void didReceiveScriptMessage(platform::UserContentController&, const platform::ScriptMessage& m) override {
      auto view = m.webView.lock();
      heard.push_back(m.body.value("from", "") + " under " + (view ? view->mainFrameSecurityOrigin().toString() : ""));
    }
  };
  auto seen = std::make_shared<Seen>();
  w.view->configuration().userContentController().addScriptMessageHandler(seen, "seen");
  ASSERT_TRUE(w.load(a.origin() + "/leaving.html"));
  ASSERT_TRUE(w.load(b.origin() + "/next.html"));
  ASSERT_TRUE(pumpUntil([&] { return seen->heard.size() >= 6; }, 10)) << seen->heard.size();
  const std::string under = " under " + a.origin();
  EXPECT_EQ(seen->heard, (std::vector<std::string>{"pagehide" + under, "pagehide" + under, "pagehide" + under,
                                                   "unload" + under, "unload" + under, "unload" + under}));
}

// A size of this process from /proc/self/status in KiB: "VmRSS" now, "VmHWM"
// the peak since the last reset.
long residentKiB(const char* field) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long kib = -1;
  const std::string format = std::string(field) + ": %ld kB";
  while (std::fgets(line, sizeof line, status))
    if (std::sscanf(line, format.c_str(), &kib) == 1) break;
  std::fclose(status);
  return kib;
}
void resetPeakResident() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

// With the application's origins set, the web process sends only what a frame
// of the application posts under a main frame of the application: anything
// else never reaches this process, so a foreign frame's huge post costs it no
// memory at all.
TEST_F(SenderTest, OnlyTheApplicationsFramesUnderItsMainFrameReachTheView) {
  w.view->setApplicationOrigins({{originA()}, {}});
  const std::string posted = "<script>parent.postMessage('posted', '*')</script>";
  a.page("/app-frame.html", poster("app frame") + posted);
  a.page("/sandboxed.html", poster("sandboxed app frame") + posted);
  b.page("/foreign-frame.html", poster("foreign frame") + posted);
  b.page("/huge.html",
         "<script>webkit.messageHandlers.probe.postMessage({from: 'huge', text: 'x'.repeat(256 << 20)});</script>" +
             posted);
  const std::string listen =
      "<script>window.posted = 0; addEventListener('message', "
      "(e) => { if (e.data === 'posted') window.posted++; });</script>";
  a.page("/app.html", listen + poster("app main frame") + "<iframe src='/app-frame.html'></iframe><iframe src='" +
                          b.origin() + "/foreign-frame.html'></iframe><iframe sandbox='allow-scripts' src='" +
                          a.origin() + "/sandboxed.html'></iframe>");
  b.page("/foreign.html",
         listen + poster("foreign main frame") + "<iframe src='" + a.origin() + "/app-frame.html'></iframe>");
  a.page("/host.html", listen + "<iframe src='" + b.origin() + "/huge.html'></iframe>");

  struct Page {
    std::string uri;
    int frames;  // frames that say they posted
    std::vector<std::string> arrive;
  };
  for (const Page& p : {Page{a.origin() + "/app.html", 3, {"app main frame", "app frame"}},
                        Page{b.origin() + "/foreign.html", 1, {}}}) {
    SCOPED_TRACE(p.uri);
    recorder->messages.clear();
    ASSERT_TRUE(w.load(p.uri));
    ASSERT_TRUE(pumpUntil([&] { return w.eval("window.posted") == std::to_string(p.frames); }, 10));
    pumpFor(0.5);
    std::vector<std::string> arrived;
    for (const auto& m : recorder->messages) arrived.push_back(m.body.value("from", ""));
    std::sort(arrived.begin(), arrived.end());
    std::vector<std::string> expected = p.arrive;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(arrived, expected);
  }

  // A foreign frame of the app's page posts 256 MiB.
  recorder->messages.clear();
  const long idle = residentKiB("VmRSS");
  resetPeakResident();
  ASSERT_TRUE(w.load(a.origin() + "/host.html"));
  ASSERT_TRUE(pumpUntil([&] { return w.eval("window.posted") == "1"; }, 30));
  pumpFor(2);
  EXPECT_EQ(recorder->from("huge"), nullptr);
  EXPECT_LT(residentKiB("VmHWM") - idle, 50 * 1024) << "idle " << idle << " KiB";
}

}  // namespace
}  // namespace desktoptest
