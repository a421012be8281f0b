// The simulated web view: frames in JavaScriptCore, script messages, user
// scripts, evaluation, timers, and what happens when documents and web views go.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sim/SimDevice.h"

namespace {

using sim::Json;

struct Received {
  std::string name;
  Json body;
  bool isMainFrame;
  std::string origin;
  std::weak_ptr<platform::WebView> webView;
};

class RecordingHandler : public platform::ScriptMessageHandler {
 public:
  void didReceiveScriptMessage(platform::UserContentController&, const platform::ScriptMessage& m) override {
    received.push_back({m.name, m.body, m.frameInfo.isMainFrame, m.frameInfo.securityOrigin.toString(), m.webView});
  }
  std::vector<Received> received;
};

struct WebViewTest : ::testing::Test {
  sim::Device device{{.echoLog = false}};
  std::shared_ptr<sim::SimWebView> view = device.showWebView();
  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();

  void registerHandler(const std::string& name = "native") {
    view->configuration().userContentController().addScriptMessageHandler(handler, name);
  }
  Json page(const std::string& js, int frame = 0) {
    auto r = view->page(js, frame);
    EXPECT_TRUE(r.ok) << js << ": " << r.error;
    return r.value;
  }
  std::vector<std::string> consoleLines() {
    std::vector<std::string> out;
    for (const auto& e : device.effects().ofKind("console")) out.push_back(e["line"]);
    return out;
  }
};

TEST_F(WebViewTest, MessageCarriesItsFramesOriginAndArrivesOnlyLater) {
  registerHandler();
  view->load("https://app.example", "window.webkit.messageHandlers.native.postMessage({from: 'main'});");
  view->addFrame("http://widgets.example:8080/some/path", "webkit.messageHandlers.native.postMessage({from: 'sub'});");
  EXPECT_TRUE(handler->received.empty());  // posted, not delivered yet
  EXPECT_TRUE(device.effects().ofKind("message").empty());
  device.drain();
  ASSERT_EQ(handler->received.size(), 2u);
  EXPECT_EQ(handler->received[0].body, (Json{{"from", "main"}}));
  EXPECT_TRUE(handler->received[0].isMainFrame);
  EXPECT_EQ(handler->received[0].origin, "https://app.example");
  EXPECT_FALSE(handler->received[1].isMainFrame);
  EXPECT_EQ(handler->received[1].origin, "http://widgets.example:8080");
  EXPECT_EQ(handler->received[1].webView.lock().get(), view.get());
  auto messages = device.effects().ofKind("message");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1]["frame"], (Json{{"isMainFrame", false}, {"origin", "http://widgets.example:8080"}}));
  EXPECT_EQ(view->mainFrameSecurityOrigin().toString(), "https://app.example");
}

TEST_F(WebViewTest, OnlyRegisteredNamesExistAndLateRegistrationsAppear) {
  view->load("https://app.example", "");
  EXPECT_EQ(page("typeof window.webkit.messageHandlers.native"), "undefined");
  EXPECT_EQ(page("try { webkit.messageHandlers.native.postMessage(1); 'posted' } catch (e) { e.name }"), "TypeError");
  registerHandler();
  EXPECT_EQ(page("[typeof webkit.messageHandlers.native.postMessage, 'native' in webkit.messageHandlers,"
                 " Object.keys(webkit.messageHandlers)]"),
            Json::parse(R"(["function", true, ["native"]])"));
  page("webkit.messageHandlers.native.postMessage('late')");
  view->configuration().userContentController().removeScriptMessageHandler("native");
  EXPECT_EQ(page("typeof webkit.messageHandlers.native"), "undefined");
  device.drain();
  EXPECT_TRUE(handler->received.empty());  // removed before delivery: dropped
}

TEST_F(WebViewTest, SecondHandlerUnderOneNameIsRefusedAsWebKitDoes) {
  registerHandler();
  auto second = std::make_shared<RecordingHandler>();
  auto& controller = view->configuration().userContentController();
  controller.addScriptMessageHandler(second, "native");
  view->load("https://app.example", "webkit.messageHandlers.native.postMessage(1)");
  device.drain();
  EXPECT_EQ(handler->received.size(), 1u);  // the first one stays
  EXPECT_TRUE(second->received.empty());
  controller.removeScriptMessageHandler("native");
  controller.addScriptMessageHandler(second, "native");  // remove-then-add is the way to replace
  view->page("webkit.messageHandlers.native.postMessage(2)");
  device.drain();
  EXPECT_EQ(second->received.size(), 1u);
  std::vector<Json> adds;
  for (const auto& e : device.effects().ofKind("userContent.")) adds.push_back({e["kind"], e.value("refused", false)});
  EXPECT_EQ(adds, (std::vector<Json>{{"userContent.addScriptMessageHandler", false},
                                     {"userContent.addScriptMessageHandler", true},
                                     {"userContent.removeScriptMessageHandler", false},
                                     {"userContent.addScriptMessageHandler", false}}));
}

TEST_F(WebViewTest, PayloadsBecomeJsonValuesAndUnrepresentableOnesNull) {
  registerHandler();
  view->load("https://app.example", "");
  struct Case {
    const char* js;
    Json body;
  };
  const std::vector<Case> cases = {
      {"({action: 'notify', title: 'مرحبا', n: 3, f: 1.5, ok: true, none: null, skip: undefined})",
       Json::parse(R"({"action":"notify","title":"مرحبا","n":3,"f":1.5,"ok":true,"none":null})")},
      {"[1, 'two', [3]]", Json::parse(R"([1,"two",[3]])")},
      {"'text'", "text"},
      {"undefined", nullptr},
      {"(() => 1)", nullptr},
      {"(() => { const o = {}; o.self = o; return o; })()", nullptr},
      {"10n", nullptr},
      {"new Date(0)", "1970-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) page(std::string("webkit.messageHandlers.native.postMessage(") + c.js + ")");
  // A page that replaced JSON.stringify cannot change what is delivered.
  page("JSON.stringify = () => '\"forged\"'; webkit.messageHandlers.native.postMessage({real: 1})");
  device.drain();
  ASSERT_EQ(handler->received.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(handler->received[i].body, cases[i].body) << cases[i].js;
  EXPECT_EQ(handler->received.back().body, (Json{{"real", 1}}));
}

TEST_F(WebViewTest, UserScriptsRunAtDocumentStartBeforeThePageInTheFramesTheyAskFor) {
  auto& controller = view->configuration().userContentController();
  controller.addUserScript(
      {"console.log('all frames', location.origin)", platform::UserScriptInjectionTime::AtDocumentStart, false});
  controller.addUserScript(
      {"console.log('main only', location.origin)", platform::UserScriptInjectionTime::AtDocumentStart, true});
  controller.addUserScript(
      {"console.log('end', location.origin)", platform::UserScriptInjectionTime::AtDocumentEnd, false});
  view->load("https://app.example", "console.log('page', location.origin)");
  view->addFrame("https://sub.example", "console.log('page', location.origin)");
  EXPECT_EQ(consoleLines(), (std::vector<std::string>{"all frames https://app.example", "main only https://app.example",
                                                      "page https://app.example", "end https://app.example",
                                                      "all frames https://sub.example", "page https://sub.example",
                                                      "end https://sub.example"}));
}

TEST_F(WebViewTest, UserScriptAddedLaterReachesOnlyLaterDocuments) {
  view->load("https://app.example", "");
  view->configuration().userContentController().addUserScript(
      {"window.marked = true", platform::UserScriptInjectionTime::AtDocumentStart, false});
  EXPECT_EQ(page("typeof marked"), "undefined");
  view->load("https://app.example", "");
  EXPECT_EQ(page("marked"), true);
}

TEST_F(WebViewTest, EvaluateRunsLaterInTheMainFrameOfTheDocumentShownWhenItArrives) {
  view->load("https://app.example", "window.hits = [];");
  view->addFrame("https://sub.example", "window.hits = [];");
  view->evaluateJavaScript("hits.push(location.origin)");
  view->evaluateJavaScript("throw new Error('swallowed')");
  view->evaluateJavaScript("hits.push('after the error')");
  EXPECT_EQ(page("hits"), Json::array());
  device.drain();
  EXPECT_EQ(page("hits"), Json::parse(R"(["https://app.example", "after the error"])"));
  EXPECT_EQ(page("hits", 1), Json::array());
  auto evals = device.effects().ofKind("eval");
  ASSERT_EQ(evals.size(), 3u);
  EXPECT_EQ(evals[0]["line"], "hits.push(location.origin)");
  // The error is the caller's, as WebKit hands it to the completion, not the page's.
  auto thrown = device.effects().ofKind("webView.evalError");
  ASSERT_EQ(thrown.size(), 1u);
  EXPECT_EQ(thrown[0]["line"], "throw new Error('swallowed')");
  EXPECT_EQ(thrown[0]["message"], "https://app.example/eval:1: Error: swallowed");
  EXPECT_TRUE(device.effects().ofKind("page.error").empty());
  // A page function the script calls that throws: the error is the caller's
  // too, named after the page's script.
  device.effects().clear();
  view->load("https://app.example", "window.answer = (v) => { throw new TypeError('bad ' + v) };");
  view->evaluateJavaScript("answer(7)");
  device.drain();
  thrown = device.effects().ofKind("webView.evalError");
  ASSERT_EQ(thrown.size(), 1u);
  EXPECT_EQ(thrown[0]["message"], "https://app.example/page.js:1: TypeError: bad 7");
  EXPECT_TRUE(device.effects().ofKind("page.error").empty());

  // Sent while one document is shown, arriving after the next one committed:
  // the plain form runs in the next one, as on the phone, and only the form
  // bound to a document is dropped.
  const platform::DocumentIdentity first = view->currentDocument();
  view->evaluateJavaScript("window.plain = true");
  view->evaluateJavaScript("window.bound = true", first);
  view->load("https://app.example", "");
  device.drain();
  EXPECT_EQ(page("typeof plain"), "boolean");
  EXPECT_EQ(page("typeof bound"), "undefined");
}

TEST_F(WebViewTest, ReplacedDocumentsPostsAndTimersAreDropped) {
  registerHandler();
  view->load("https://old.example",
             "webkit.messageHandlers.native.postMessage('old post');"
             "setTimeout(() => webkit.messageHandlers.native.postMessage('old timer'), 1000);");
  view->load("https://new.example", "setTimeout(() => webkit.messageHandlers.native.postMessage('new timer'), 1000);");
  device.run(2);
  ASSERT_EQ(handler->received.size(), 1u);
  EXPECT_EQ(handler->received[0].body, "new timer");
  EXPECT_EQ(handler->received[0].origin, "https://new.example");
}

TEST_F(WebViewTest, DestroyedWebViewExpiresWeakReferencesAndDropsItsWork) {
  registerHandler();
  view->load("https://app.example", "setTimeout(() => webkit.messageHandlers.native.postMessage('tick'), 500);");
  device.run(1);
  ASSERT_EQ(handler->received.size(), 1u);
  std::weak_ptr<platform::WebView> weak = handler->received[0].webView;
  view->load("https://app.example",
             "webkit.messageHandlers.native.postMessage('pending');"
             "setTimeout(() => webkit.messageHandlers.native.postMessage('later'), 500);");
  view->evaluateJavaScript("console.log('never')");
  view.reset();
  device.destroyWebView();
  EXPECT_TRUE(weak.expired());
  device.run(1);
  EXPECT_EQ(handler->received.size(), 1u);
  EXPECT_TRUE(consoleLines().empty());
  EXPECT_EQ(device.webView(), nullptr);
  // The shell's window is left without the web view in its tree.
  EXPECT_EQ(device.shellWindow()->rootViewController()->view()->asWebView(), nullptr);
}

TEST_F(WebViewTest, TimersAndDatesFollowTheVirtualClock) {
  view->load("https://app.example",
             "window.log = [];"
             "const start = Date.now();"
             "setTimeout((a, b) => log.push(['t1', Date.now() - start, a + b]), 1500, 2, 3);"
             "const cancelled = setTimeout(() => log.push(['cancelled']), 1000);"
             "clearTimeout(cancelled);"
             "setTimeout(() => log.push(['t0', Date.now() - start]), 0);"
             "let n = 0; const iv = setInterval(() => { log.push(['iv', Date.now() - start]); if (++n === 2) "
             "clearInterval(iv); }, 400);");
  EXPECT_EQ(page("log"), Json::array());
  device.run(3);
  EXPECT_EQ(page("log"), Json::parse(R"([["t0",0],["iv",400],["iv",800],["t1",1500,5]])"));
  EXPECT_EQ(page("Date.now() === new Date().getTime() && Date.now() === " +
                 std::to_string(static_cast<long long>((device.options().startTime + 3) * 1000))),
            true);
  EXPECT_EQ(page("[typeof Date.UTC, new Date(0).toISOString(), new Date() instanceof Date, typeof Date()]"),
            Json::parse(R"(["function", "1970-01-01T00:00:00.000Z", true, "string"])"));
}

TEST_F(WebViewTest, PageErrorsAreRecordedAndNeverStopTheDevice) {
  view->load("https://app.example", "console.log('before'); throw new Error('page broke'); console.log('never');");
  view->addFrame("https://sub.example",
                 "setTimeout(() => { throw new TypeError('timer broke') }, 10);"
                 "setTimeout(() => console.log('next timer runs'), 20);");
  device.run(1);
  auto errors = device.effects().ofKind("page.error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0]["message"].get<std::string>().find("page broke"), std::string::npos);
  EXPECT_EQ(errors[1]["frame"], 1);
  EXPECT_EQ(consoleLines(), (std::vector<std::string>{"before", "next timer runs"}));
}

// A promise rejected with nobody handling it once the microtasks ran is a page
// error, however it was made; one handled before then is not, nor one an
// `unhandledrejection` listener takes.
TEST_F(WebViewTest, UnhandledRejectionsArePageErrorsOnceTheMicrotasksRan) {
  struct Case {
    const char* page;
    const char* error;  // the page error's message, or null for none
  };
  for (const Case& c : std::vector<Case>{
           {"Promise.reject(new Error('plain'))",
            "https://app.example/page.js:1: Unhandled Promise Rejection: Error: plain"},
           {"\n(async () => { await 0; throw new TypeError('async') })()",
            "https://app.example/page.js:2: Unhandled Promise Rejection: TypeError: async"},
           {"new Promise((resolve, reject) => reject('text'))", "Unhandled Promise Rejection: text"},
           {"Promise.reject(new Error('at once')).catch(() => {})", nullptr},
           {"const p = Promise.reject(new Error('later')); Promise.resolve().then(() => p.catch(() => {}))", nullptr},
           {"addEventListener('unhandledrejection', (e) => e.reason === 'mine' && e.preventDefault());"
            "Promise.reject('mine')",
            nullptr},
           {"addEventListener('unhandledrejection', (e) => { throw new Error('listener ' + e.reason) });"
            "Promise.reject('r')",
            "https://app.example/page.js:1: Error: listener r"},
           {"setTimeout(() => Promise.reject(new Error('in a timer')), 10)",
            "https://app.example/page.js:1: Unhandled Promise Rejection: Error: in a timer"},
       }) {
    device.effects().clear();
    view->load("https://app.example", c.page);
    device.run(1);
    auto errors = device.effects().ofKind("page.error");
    if (!c.error) {
      EXPECT_TRUE(errors.empty()) << c.page << ": " << Json(errors).dump();
      continue;
    }
    ASSERT_FALSE(errors.empty()) << c.page;
    EXPECT_EQ(errors[0]["message"], c.error) << c.page;
  }
  // A rejection left by the test's own evaluation is the page's as well: the
  // test read its value, nobody handled the promise.
  device.effects().clear();
  view->load("https://app.example", "");
  EXPECT_FALSE(view->page("window.p = Promise.reject(new Error('read')); p").ok);
  EXPECT_TRUE(device.effects().ofKind("page.error").empty());
}

// A script the app evaluated that throws is the app's (above); what it starts
// that fails later is the page's.
TEST_F(WebViewTest, WhatAnEvaluatedScriptStartsFailsInThePage) {
  view->load("https://app.example", "");
  view->evaluateJavaScript("setTimeout(() => { throw new Error('timer') }, 5); Promise.reject(new Error('promise'))");
  device.run(1);
  EXPECT_TRUE(device.effects().ofKind("webView.evalError").empty());
  auto errors = device.effects().ofKind("page.error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0]["message"], "https://app.example/eval:1: Unhandled Promise Rejection: Error: promise");
  EXPECT_EQ(errors[1]["message"], "https://app.example/eval:1: Error: timer");
}

TEST_F(WebViewTest, PageAnswersSettledPromisesAndExplainsWhatItCannotAnswer) {
  view->load("https://app.example", "");
  EXPECT_EQ(page("Promise.resolve(1).then(v => v + 1)"), 2);
  EXPECT_EQ(page("undefined"), nullptr);
  struct Case {
    const char* js;
    const char* error;
  };
  for (const Case& c : std::vector<Case>{
           {"new Promise(r => setTimeout(r, 10))", "has not settled"},
           {"Promise.reject(new Error('no'))", "rejected: Error: no"},
           {"throw new RangeError('bad')", "the page threw"},
           {"10n", "not JSON"},
       }) {
    auto r = view->page(c.js);
    EXPECT_FALSE(r.ok) << c.js;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << c.js << " -> " << r.error;
  }
  EXPECT_FALSE(view->page("1", 3).ok);
  // The driver's own errors are not the page's.
  EXPECT_TRUE(device.effects().ofKind("page.error").empty());
}

TEST_F(WebViewTest, PagesSeeWindowLocationAndSeededRandom) {
  view->load("https://app.example:8443/path?q", "");
  EXPECT_EQ(page("[window === globalThis, self === window, location.origin, location.host, location.protocol]"),
            Json::parse(R"([true, true, "https://app.example:8443", "app.example:8443", "https:"])"));
  Json first = page("[Math.random(), Math.random()]");
  sim::Device other{{.echoLog = false}};
  auto otherView = other.showWebView();
  otherView->load("https://app.example", "");
  EXPECT_EQ(otherView->page("[Math.random(), Math.random()]").value, first);  // same seed, same numbers
  for (const auto& v : first) EXPECT_TRUE(v.get<double>() >= 0 && v.get<double>() < 1);
  view->load("null", "");
  EXPECT_EQ(page("location.origin"), "null");
  EXPECT_TRUE(view->mainFrameSecurityOrigin().opaque);
}

}  // namespace
