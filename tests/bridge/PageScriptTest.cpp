// The page script in JavaScriptCore frames of the simulated web view, with a
// recording handler in place of the bridge: what the page-side API posts,
// returns and settles, on its own.
#include <regex>

#include "App/page/PageCallbacks.h"
#include "BridgeFixture.h"

namespace bridge_test {
namespace {

class RecordingHandler : public platform::ScriptMessageHandler {
 public:
  void didReceiveScriptMessage(platform::UserContentController&, const platform::ScriptMessage& m) override {
    messages.push_back(m);
  }
  std::vector<platform::ScriptMessage> messages;
};

struct ScriptPage {
  // `atDocumentStart` false: the document runs `pageJs` first and the script is
  // evaluated afterwards, as attach does in the document already shown.
  explicit ScriptPage(bool withHandler = true, const std::string& pageJs = "", bool atDocumentStart = true) {
    auto& controller = device.showWebView()->configuration().userContentController();
    if (withHandler) controller.addScriptMessageHandler(recorder, kestrane::KestranePlatformNative::handlerName);
    const std::string script(kestrane::pageScriptText);
    if (atDocumentStart)
      controller.addUserScript(platform::UserScript{script, platform::UserScriptInjectionTime::AtDocumentStart, false});
    device.load("https://app.kestrane.example", pageJs);
    if (!atDocumentStart) page(script + ";\n0");
  }
  Json page(const std::string& js, int frame = 0) {
    auto r = device.page(js, frame);
    EXPECT_TRUE(r.ok) << js << ": " << r.error;
    return r.value;
  }
  // Runs `js`, delivers what it posted, and returns the bodies.
  std::vector<Json> posted(const std::string& js, int frame = 0) {
    recorder->messages.clear();
    page(js + ";\n0", frame);  // the value, a promise perhaps, is not what is asked
    device.drain();
    std::vector<Json> bodies;
    for (const auto& m : recorder->messages) bodies.push_back(m.body);
    return bodies;
  }
  sim::Device device{deviceOptions()};
  std::shared_ptr<RecordingHandler> recorder = std::make_shared<RecordingHandler>();
};

TEST(PageScript, ApiPostsTheShapesWithOrCoercionAndTheFallbackWithNullCoercion) {
  struct Case {
    const char* js;
    Json body;
  };
  const Case cases[] = {
      {"IOSNative.notify('T', 'B', 'g')", {{"action", "notify"}, {"title", "T"}, {"body", "B"}, {"tag", "g"}}},
      {"IOSNative.notify(0, false, null)", {{"action", "notify"}, {"title", ""}, {"body", ""}, {"tag", ""}}},
      {"IOSNative.notify(NaN, '', undefined)", {{"action", "notify"}, {"title", ""}, {"body", ""}, {"tag", ""}}},
      {"IOSNative.notify(5, true, {})",
       {{"action", "notify"}, {"title", "5"}, {"body", "true"}, {"tag", "[object Object]"}}},
      {"IOSNative.notify()", {{"action", "notify"}, {"title", ""}, {"body", ""}, {"tag", ""}}},
      {"IOSNative.scheduleReminder('r1', 'T', 'B', '2025-01-02T10:00:00Z')",
       {{"action", "schedule"}, {"id", "r1"}, {"title", "T"}, {"body", "B"}, {"at", "2025-01-02T10:00:00Z"}}},
      {"IOSNative.scheduleReminder(7)", {{"action", "schedule"}, {"id", "7"}, {"title", ""}, {"body", ""}, {"at", ""}}},
      {"IOSNative.cancelReminder('r1')", {{"action", "cancel"}, {"id", "r1"}}},
      {"IOSNative.cancelReminder()", {{"action", "cancel"}, {"id", ""}}},
      {"IOSNative.requestNotificationPermission()", {{"action", "permission"}}},
      {"IOSNative.setAudioRoute('speaker')", {{"action", "audioRoute"}, {"route", "speaker"}}},
      {"IOSNative.setAudioRoute()", {{"action", "audioRoute"}, {"route", "auto"}}},
      {"IOSNative.setAudioRoute(null)", {{"action", "audioRoute"}, {"route", "auto"}}},
      {"IOSNative.setAudioRoute('')", {{"action", "audioRoute"}, {"route", "auto"}}},
      {"IOSNative.setAudioRoute(0)", {{"action", "audioRoute"}, {"route", "auto"}}},
      {"IOSNative.checkForUpdate()", {{"action", "update"}}},
      {"IOSNative.openUrl('https://kestrane.example/')", {{"action", "open"}, {"url", "https://kestrane.example/"}}},
      {"IOSNative.openUrl()", {{"action", "open"}, {"url", ""}}},
      {"IOSNative.secureWipe()", {{"action", "secureWipe"}}},
      {"new Notification(0)", {{"action", "notify"}, {"title", "0"}, {"body", ""}, {"tag", ""}}},
      {"new Notification(false, {body: 0, tag: false})",
       {{"action", "notify"}, {"title", "false"}, {"body", "0"}, {"tag", "false"}}},
      {"new Notification(null, {body: 'b'})", {{"action", "notify"}, {"title", ""}, {"body", "b"}, {"tag", ""}}},
      {"new Notification()", {{"action", "notify"}, {"title", ""}, {"body", ""}, {"tag", ""}}},
      // Null options are absent options, as browsers read a null dictionary
      // argument; they do not throw on reading body or tag of null.
      {"new Notification('t', null)", {{"action", "notify"}, {"title", "t"}, {"body", ""}, {"tag", ""}}},
      {"new Notification('t', undefined)", {{"action", "notify"}, {"title", "t"}, {"body", ""}, {"tag", ""}}},
      {"Notification.requestPermission()", {{"action", "permission"}}},
  };
  ScriptPage p;
  for (const auto& c : cases) {
    auto bodies = p.posted(c.js);
    ASSERT_EQ(bodies.size(), 1u) << c.js;
    EXPECT_EQ(bodies[0], c.body) << c.js;
  }
  EXPECT_TRUE(p.device.effects().ofKind("page.error").empty());
}

TEST(PageScript, GettersAndCallbacksKeepWhatTheNativeSideSent) {
  ScriptPage p;
  EXPECT_EQ(p.page("[IOSNative.getVersion(), IOSNative.getBuild(), IOSNative.notificationPermission()]"),
            Json::array({"", "", "default"}));
  EXPECT_EQ(p.page("Notification.permission"), "default");

  p.page(kestrane::versionInfoLine("1.4.0", "57"));
  p.page(kestrane::permissionReportLine("denied"));
  EXPECT_EQ(p.page("[IOSNative.getVersion(), IOSNative.getBuild(), IOSNative.notificationPermission()]"),
            Json::array({"1.4.0", "57", "denied"}));
  EXPECT_EQ(p.page("Notification.permission"), "denied");
  EXPECT_EQ(p.page("Notification.requestPermission()"), "denied");  // already resolved with the current value

  // The fallback object keeps the title unchanged and or-coerces body and tag.
  EXPECT_EQ(p.page("var n = new Notification(0, {body: 'b'}); [n.title, n.body, n.tag]"), Json::array({0, "b", ""}));
  EXPECT_EQ(p.page("var m = new Notification('t', null); [m.title, m.body, m.tag]"), Json::array({"t", "", ""}));
  // Functions that answer nothing return nothing.
  EXPECT_EQ(p.page("[IOSNative.notify('t'), IOSNative.secureWipe(), IOSNative.checkForUpdate()]"),
            Json::array({nullptr, nullptr, nullptr}));
}

TEST(PageScript, OnlyTheDocumentedGlobalsAreVisible) {
  ScriptPage p;
  EXPECT_EQ(p.page("[typeof post, typeof orText, typeof secureRequest, typeof KestraneNotification]"),
            Json::array({"undefined", "undefined", "undefined", "undefined"}));
  EXPECT_EQ(p.page("Object.keys(IOSNative)"),
            Json::array({"getVersion", "getBuild", "notify", "scheduleReminder", "cancelReminder",
                         "notificationPermission", "requestNotificationPermission", "setAudioRoute", "checkForUpdate",
                         "openUrl", "secureEncrypt", "secureDecrypt", "secureWipe"}));
  EXPECT_EQ(p.page("window.__kestraneIOSReady"), true);
}

TEST(PageScript, SecureIdsArePrefixAndBase36DigitsEndingInTheTime) {
  ScriptPage p;
  const std::regex digits36("[0-9a-z]+");
  for (const char* fn : {"secureEncrypt", "secureDecrypt"}) {
    auto bodies = p.posted(std::string("IOSNative.") + fn + "('AAAA'); IOSNative." + fn + "()");
    ASSERT_EQ(bodies.size(), 2u);
    const std::string prefix = fn == std::string("secureEncrypt") ? "sx" : "sd";
    const std::string now36 = p.page("Date.now().toString(36)").get<std::string>();
    for (const auto& body : bodies) {
      EXPECT_EQ(body["action"], fn);
      const std::string id = body["id"].get<std::string>();
      ASSERT_EQ(id.substr(0, 2), prefix) << id;
      EXPECT_TRUE(std::regex_match(id.substr(2), digits36)) << id;
      EXPECT_EQ(id.substr(id.size() - now36.size()), now36) << id;
      EXPECT_GT(id.size(), 2 + now36.size()) << id;
    }
    EXPECT_EQ(bodies[0]["data"], "AAAA");
    EXPECT_EQ(bodies[1]["data"], "");
    EXPECT_NE(bodies[0]["id"], bodies[1]["id"]);
  }
}

TEST(PageScript, UnansweredSecureRequestSettlesWithEmptyAfter4000ms) {
  ScriptPage p;
  p.page("window.out = 'pending'; IOSNative.secureEncrypt('AAAA').then(function (v) { window.out = v; }); 0");
  p.device.drain();
  p.device.run(3.999);
  EXPECT_EQ(p.page("window.out"), "pending");
  p.device.run(0.001);
  EXPECT_EQ(p.page("window.out"), "");
  EXPECT_EQ(p.page("Object.keys(window.__kestraneSecurePending).length"), 0);

  // A result that arrives after the timer finds nothing.
  const std::string id = p.recorder->messages.back().body["id"];
  p.page(kestrane::secureResultLine(id, "late"));
  EXPECT_EQ(p.page("window.out"), "");
}

TEST(PageScript, SecureResultResolvesOnceAndTheLaterTimerDoesNothing) {
  struct Case {
    const char* delivered;  // the script line's arguments after the id
    Json resolved;
  };
  const Case cases[] = {
      {", 'sealed'", "sealed"}, {", ''", ""},   {"", ""},  // no value
      {", null", ""},           {", 12", "12"},
  };
  for (const auto& c : cases) {
    ScriptPage p;
    auto bodies = p.posted("window.got = []; IOSNative.secureDecrypt('x').then(function (v) { window.got.push(v); })");
    const std::string id = bodies.at(0)["id"];
    p.page("__kestraneSecureResult('" + id + "'" + c.delivered + ")");
    p.page("__kestraneSecureResult('" + id + "', 'second')");
    p.device.run(5);
    EXPECT_EQ(p.page("window.got"), Json::array({c.resolved})) << c.delivered;
  }
}

// Under back-to-back requests every uncleared 4000 ms timer stays alive in the
// web process; an answered request must leave none behind, and what the page
// sees (its promise, the pending map, a late timer) stays as it was.
TEST(PageScript, AnAnsweredRequestClearsItsTimerAndAnUnansweredOneKeepsIt) {
  // The page counts live timers by wrapping the timer functions it was given.
  const std::string countTimers =
      "window.live = {}; var realSet = setTimeout, realClear = clearTimeout;"
      "setTimeout = function (f, ms) { var h = realSet(function () { delete window.live[h]; f(); }, ms);"
      "  window.live[h] = ms; return h; };"
      "clearTimeout = function (h) { delete window.live[h]; realClear(h); }; 0";
  struct Case {
    const char* name;
    const char* answer;    // run after the request, with ID replaced by its id
    Json liveAfterAnswer;  // the live timers' delays right after the answer
    Json settled;          // what the promise settled with, at once and after 4000 ms
    Json settledLater;
  };
  const Case cases[] = {
      {"answered", "__kestraneSecureResult(ID, 'sealed')", Json::array(), Json::array({"sealed"}),
       Json::array({"sealed"})},
      {"unanswered", "0", Json::array({4000}), Json::array(), Json::array({""})},
      {"answered for an unknown id", "__kestraneSecureResult('sx-other', 'v')", Json::array({4000}), Json::array(),
       Json::array({""})},
      // The page swapped the pending map: the answer settles the swapped-in
      // entry, the request's own entry is still pending and its timer must run.
      {"answered from a replaced map",
       "window.__kestraneSecurePending = {}; window.__kestraneSecurePending[ID] = function (v) { window.other = v; };"
       "__kestraneSecureResult(ID, 'v')",
       Json::array({4000}), Json::array(), Json::array({""})},
  };
  for (const auto& c : cases) {
    ScriptPage p(true, countTimers, /*atDocumentStart=*/false);
    auto bodies =
        p.posted("window.got = []; IOSNative.secureEncrypt('AAAA').then(function (v) { window.got.push(v); })");
    ASSERT_EQ(bodies.size(), 1u) << c.name;
    const std::string id = bodies[0]["id"];
    std::string answer = c.answer;
    for (auto at = answer.find("ID"); at != std::string::npos; at = answer.find("ID", at))
      answer.replace(at, 2, "'" + id + "'");
    p.page(answer + "; 0");
    p.device.drain();
    EXPECT_EQ(p.page("Object.keys(window.live).map(function (h) { return window.live[h]; })"), c.liveAfterAnswer)
        << c.name;
    EXPECT_EQ(p.page("window.got"), c.settled) << c.name;
    p.device.run(4);
    EXPECT_EQ(p.page("window.got"), c.settledLater) << c.name;
    EXPECT_EQ(p.page("Object.keys(window.live).length"), 0) << c.name;
  }
}

TEST(PageScript, WithoutAHandlerNothingThrowsAndSecureRequestsStillSettle) {
  ScriptPage p(false);
  EXPECT_EQ(p.page("IOSNative.notify('t'); new Notification('t'); IOSNative.secureWipe(); 'ok'"), "ok");
  p.page("window.out = 'pending'; IOSNative.secureEncrypt('AAAA').then(function (v) { window.out = v; }); 0");
  p.device.run(4);
  EXPECT_EQ(p.page("window.out"), "");
  EXPECT_TRUE(p.device.effects().ofKind("page.error").empty());
}

TEST(PageScript, ASecondRunInTheSameWindowChangesNothing) {
  ScriptPage p;
  p.page("window.mine = {x: 1}; IOSNative = window.mine; window.__kestraneSecureResult = 'kept'");
  p.page(std::string(kestrane::pageScriptText));
  EXPECT_EQ(p.page("[IOSNative === window.mine, window.__kestraneSecureResult]"), Json::array({true, "kept"}));
}

TEST(PageScript, PageOwnNotificationIsKeptAndAReadOnlyPermissionIsTolerated) {
  ScriptPage p(true,
               "'use strict'; window.Notification = function PageNotification() {};"
               "Object.defineProperty(window.Notification, 'permission', {get: function () { return 'page'; }});",
               false);
  EXPECT_EQ(p.page("typeof IOSNative"), "object");
  EXPECT_EQ(p.page("Notification.name"), "PageNotification");
  p.page(kestrane::permissionReportLine("granted"));
  EXPECT_EQ(p.page("[window.__kestraneNotificationPermission, Notification.permission]"),
            Json::array({"granted", "page"}));
  EXPECT_TRUE(p.device.effects().ofKind("page.error").empty());
}

TEST(PageScript, EveryFrameGetsItsOwnInstallationAndPendingMap) {
  ScriptPage p;
  auto frame = p.device.webView()->addFrame("https://ads.example", "");
  ASSERT_TRUE(frame);
  EXPECT_EQ(p.page("typeof IOSNative.secureEncrypt", *frame), "function");
  auto bodies = p.posted(
      "window.out = 'pending'; IOSNative.secureEncrypt('AAAA').then(function (v) { window.out = v; })", *frame);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_FALSE(p.recorder->messages[0].frameInfo.isMainFrame);
  EXPECT_EQ(p.recorder->messages[0].frameInfo.securityOrigin.toString(), "https://ads.example");
  // The answer lands in the main frame, which has no such request.
  p.page(kestrane::secureResultLine(bodies[0]["id"].get<std::string>(), "v"));
  p.device.run(4);
  EXPECT_EQ(p.page("window.out", *frame), "");
  EXPECT_EQ(p.page("typeof window.__kestraneSecurePending"), "undefined");
}

}  // namespace
}  // namespace bridge_test
