// The dispatcher: shapes, exact action matching, members, "open", the sender
// check, and the secure-result line.
#include <set>

#include "App/notifications/Notifications.h"
#include "App/page/PageCallbacks.h"
#include "BridgeFixture.h"

namespace bridge_test {
namespace {

const std::string kOrigin = "https://app.kestrane.example";
const std::string kSecurePrefix = "window.__kestraneSecureResult && window.__kestraneSecureResult('";

// Attached, with the attach-time work (permission report, update check) done
// and its effects forgotten.
struct Settled : BridgeEnv {
  Settled() {
    device.notifications().authorizationStatus = platform::UNAuthorizationStatusAuthorized;
    attachedPage(kOrigin);
    device.run(5);
    device.effects().clear();
  }
  // Delivers `m`, lets everything it started finish, and returns the kinds of
  // the effects it had, in order.
  std::vector<std::string> kindsAfter(const platform::ScriptMessage& m) {
    device.effects().clear();
    bridge->handleMessage(m);
    device.run(5);
    std::vector<std::string> kinds;
    for (const auto& e : device.effects().all()) kinds.push_back(e["kind"].get<std::string>());
    return kinds;
  }
};

bool hasKind(const std::vector<std::string>& kinds, const std::string& prefix) {
  for (const auto& k : kinds)
    if (k.rfind(prefix, 0) == 0) return true;
  return false;
}

TEST(Dispatch, BodiesOfTheWrongShapeAndInexactActionsDoNothingAtAll) {
  const Json bodies[] = {
      "open",
      42,
      nullptr,
      true,
      Json::array({{{"action", "open"}, {"url", "https://a.example"}}}),
      Json::object(),
      {{"url", "https://a.example"}},
      {{"action", 7}, {"url", "https://a.example"}},
      {{"action", nullptr}, {"url", "https://a.example"}},
      {{"action", Json::array({"open"})}, {"url", "https://a.example"}},
      {{"action", "Open"}, {"url", "https://a.example"}},
      {{"action", "OPEN"}, {"url", "https://a.example"}},
      {{"action", "open "}, {"url", "https://a.example"}},
      {{"action", " open"}, {"url", "https://a.example"}},
      {{"action", "secureWipe "}},
      {{"action", "SecureWipe"}},
      {{"action", "Update"}},
      {{"action", "audioroute"}, {"route", "speaker"}},
      {{"action", "notify\n"}, {"title", "t"}},
      {{"action", ""}},
      {{"action", "unknown"}},
      // "open" needs a string url that parses.
      {{"action", "open"}},
      {{"action", "open"}, {"url", 5}},
      {{"action", "open"}, {"url", nullptr}},
      {{"action", "open"}, {"url", ""}},
      {{"action", "open"}, {"url", "https://a.example/with space"}},
      {{"action", "open"}, {"url", "https://a.example/\xd9\x85"}},
      // Secure requests need a string id and string data, or get no answer.
      {{"action", "secureEncrypt"}, {"id", "sx1"}},
      {{"action", "secureEncrypt"}, {"data", "AAAA"}},
      {{"action", "secureEncrypt"}, {"id", 5}, {"data", "AAAA"}},
      {{"action", "secureEncrypt"}, {"id", "sx1"}, {"data", 5}},
      {{"action", "secureDecrypt"}, {"id", "sd1"}, {"data", nullptr}},
      {{"action", "secureDecrypt"}, {"id", Json::object()}, {"data", "AAAA"}},
  };
  Settled env;
  for (const auto& body : bodies) {
    EXPECT_EQ(env.kindsAfter(env.message(body)), std::vector<std::string>{}) << body.dump();
    EXPECT_EQ(env.device.scheduler().pendingCount(), 0u) << body.dump();
  }
}

TEST(Dispatch, EachActionReachesItsOwnHandlerOnly) {
  // Effects only one road can have; each case must have its own and none of the others'.
  const std::vector<std::string> signatures = {"notification.add",
                                               "notification.remove",
                                               "notification.requestAuthorization",
                                               "audio.",
                                               "http.request",
                                               "open",
                                               "keychain.",
                                               "eval"};
  struct Case {
    Json body;
    std::set<std::string> must;
  };
  const std::vector<Case> cases = {
      {{{"action", "notify"}, {"title", "T"}, {"body", "B"}, {"tag", "g"}}, {"notification.add"}},
      {{{"action", "schedule"}, {"id", "r1"}, {"title", "T"}, {"body", "B"}, {"at", "2025-01-02T10:00:00Z"}},
       {"notification.add"}},
      {{{"action", "cancel"}, {"id", "r1"}}, {"notification.remove"}},
      {{{"action", "permission"}}, {"notification.requestAuthorization", "eval"}},
      {{{"action", "audioRoute"}, {"route", "speaker"}}, {"audio."}},
      {{{"action", "update"}}, {"http.request"}},
      {{{"action", "open"}, {"url", "https://kestrane.example/x"}}, {"open"}},
      {{{"action", "secureEncrypt"}, {"id", "sx1"}, {"data", "AAAA"}}, {"keychain.", "eval"}},
      {{{"action", "secureDecrypt"}, {"id", "sd1"}, {"data", "AAAA"}}, {"keychain.", "eval"}},
      {{{"action", "secureWipe"}}, {"keychain."}},
  };
  for (const auto& c : cases) {
    Settled env;
    const auto kinds = env.kindsAfter(env.message(c.body));
    for (const auto& s : signatures) EXPECT_EQ(hasKind(kinds, s), c.must.count(s) == 1) << c.body.dump() << " / " << s;
  }
}

TEST(Dispatch, NotifyAndScheduleHandOnTheirMembers) {
  Settled env;
  env.kindsAfter(env.message({{"action", "notify"}, {"title", "T"}, {"body", 3}, {"tag", "g"}}));
  auto added = env.effects("notification.add");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]["title"], "T");
  EXPECT_EQ(added[0]["body"], "");  // a member of another kind counts as none
  EXPECT_EQ(added[0]["identifier"], "g");
  EXPECT_TRUE(added[0]["trigger"].is_null());

  env.kindsAfter(env.message({{"action", "schedule"}, {"id", "r1"}, {"title", "T"}, {"at", "2025-01-02T10:00:00Z"}}));
  added = env.effects("notification.add");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]["identifier"], "r1");
  EXPECT_FALSE(added[0]["trigger"].is_null());
}

TEST(Dispatch, AudioRouteWithoutATextRouteSelectsAuto) {
  auto effectsOf = [](Json body) {
    Settled env;
    env.kindsAfter(env.message(std::move(body)));
    std::vector<Json> out;
    for (auto e : env.device.effects().all()) {
      e.erase("t");
      out.push_back(e);
    }
    return out;
  };
  const auto automatic = effectsOf({{"action", "audioRoute"}, {"route", "auto"}});
  ASSERT_FALSE(automatic.empty());
  EXPECT_NE(effectsOf({{"action", "audioRoute"}, {"route", "earpiece"}}), automatic);
  EXPECT_EQ(effectsOf({{"action", "audioRoute"}}), automatic);
  EXPECT_EQ(effectsOf({{"action", "audioRoute"}, {"route", 5}}), automatic);
  EXPECT_EQ(effectsOf({{"action", "audioRoute"}, {"route", nullptr}}), automatic);
}

TEST(Dispatch, OpenPassesWhatParsesUnchangedWithEmptyOptionsOnce) {
  const char* opened[] = {
      "https://kestrane.example/apps/platform?x=1#y", "tel:+966500000000", "mailto:a@kestrane.example",
      "relative/path",  // parses (as a relative URL); the application then fails to open it
  };
  Settled env;
  for (const char* url : opened) {
    EXPECT_EQ(env.kindsAfter(env.message({{"action", "open"}, {"url", url}})), std::vector<std::string>{"open"}) << url;
    auto open = env.effects("open");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]["url"], url);
    EXPECT_EQ(open[0]["options"], Json::object());
  }
}

TEST(SenderCheck, OnlyTheMainFrameAndSameOriginSubFramesAreDispatched) {
  struct Case {
    bool mainFrame;
    const char* frameOrigin;
    bool webViewAlive;
    bool dispatched;
  };
  const Case cases[] = {
      {true, "https://app.kestrane.example", true, true},
      {true, "https://other.example", true, false},  // a main frame of another origin is not the app's
      {false, "https://app.kestrane.example", true, true},
      {false, "https://APP.kestrane.example:443", true, true},
      {false, "https://ads.example", true, false},
      {false, "http://app.kestrane.example", true, false},
      {false, "https://app.kestrane.example:8443", true, false},
      {false, "https://sub.app.kestrane.example", true, false},
      {false, "null", true, false},
      {false, "https://app.kestrane.example", false, false},  // cannot compare: the web view is gone
  };
  for (const auto& c : cases) {
    Settled env;
    auto m = env.message({{"action", "open"}, {"url", "https://kestrane.example/"}}, c.mainFrame, c.frameOrigin);
    if (!c.webViewAlive) m.webView.reset();
    const auto kinds = env.kindsAfter(m);
    EXPECT_EQ(hasKind(kinds, "open"), c.dispatched) << c.mainFrame << " " << c.frameOrigin;
  }
}

// A document of another origin that took the main frame gains nothing: neither
// it nor a frame of the app's origin inside it, whose answers would go to it.
TEST(SenderCheck, ComparesWithTheDocumentShownNowNotTheOneAtAttach) {
  Settled env;
  env.device.load("https://elsewhere.example", "");
  env.device.drain();
  auto m = env.message({{"action", "open"}, {"url", "https://kestrane.example/"}}, false, kOrigin);
  EXPECT_FALSE(hasKind(env.kindsAfter(m), "open"));
  m = env.message({{"action", "open"}, {"url", "https://kestrane.example/"}}, false, "https://elsewhere.example");
  EXPECT_FALSE(hasKind(env.kindsAfter(m), "open"));
  m = env.message({{"action", "open"}, {"url", "https://kestrane.example/"}}, true, "https://elsewhere.example");
  EXPECT_FALSE(hasKind(env.kindsAfter(m), "open"));
  env.device.load(kOrigin, "");
  env.device.drain();
  m = env.message({{"action", "open"}, {"url", "https://kestrane.example/"}}, false, kOrigin);
  EXPECT_TRUE(hasKind(env.kindsAfter(m), "open"));
}

TEST(SenderCheck, CrossOriginFrameCannotWipeOpenNotifyOrAskButSameOriginFrameCan) {
  const std::string calls =
      "IOSNative.secureWipe(); IOSNative.openUrl('https://kestrane.example/x'); IOSNative.notify('t', 'b', 'g');"
      "IOSNative.requestNotificationPermission(); IOSNative.setAudioRoute('speaker'); IOSNative.checkForUpdate();"
      "IOSNative.cancelReminder('r1'); IOSNative.secureEncrypt('AAAA'); new Notification('n');";
  {
    Settled env;
    auto frame = env.device.addFrame("https://ads.example", calls);
    ASSERT_TRUE(frame);
    env.device.run(5);
    auto messages = env.effects("message");
    EXPECT_EQ(messages.size(), 9u);  // delivered to the bridge ...
    std::vector<std::string> kinds;
    for (const auto& e : env.device.effects().all()) kinds.push_back(e["kind"].get<std::string>());
    for (const auto& kind : kinds) EXPECT_TRUE(kind == "frame" || kind == "message") << kind;  // ... and ignored
  }
  {
    Settled env;
    ASSERT_TRUE(env.device.addFrame(kOrigin, calls));
    env.device.run(5);
    EXPECT_EQ(env.effects("open").size(), 1u);
    EXPECT_FALSE(env.effects("keychain.delete").empty());
    EXPECT_EQ(env.effects("notification.add").size(), 2u);
    EXPECT_EQ(env.effects("notification.requestAuthorization").size(), 1u);
    EXPECT_FALSE(env.effects("audio.").empty());
    EXPECT_EQ(env.effects("http.request").size(), 1u);
    EXPECT_EQ(env.effects("notification.remove").size(), 1u);
  }
}

TEST(SecureResult, LineIsQueuedAfterHandlingAndLosesBackslashesAndApostrophes) {
  Settled env;
  env.device.effects().clear();
  env.bridge->handleMessage(env.message({{"action", "secureEncrypt"}, {"id", "sx'a\\b'"}, {"data", ""}}));
  EXPECT_TRUE(env.evalLines().empty());  // always through the main queue
  env.device.drain();
  auto lines = env.evalLines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string start = kSecurePrefix + "sxab', '";
  ASSERT_EQ(lines[0].rfind(start, 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].size(), start.size() + 40 + 2);  // the sealed form of zero bytes, then "')"
  EXPECT_EQ(lines[0].substr(lines[0].size() - 2), "')");

  env.device.effects().clear();
  env.bridge->sendSecureResult("i'd\\", "v'a\\l");
  env.device.drain();
  EXPECT_EQ(env.evalLines(), std::vector<std::string>{kSecurePrefix + "id', 'val')"});
}

TEST(SecureResult, DroppedWhenTheAttachedWebViewIsGone) {
  Settled env;
  env.bridge->sendSecureResult("sx1", "v");
  env.device.destroyWebView();
  env.device.drain();
  EXPECT_TRUE(env.evalLines().empty());
  EXPECT_TRUE(env.effects("page.error").empty());
}

// Values a page can post that JSON does not have arrive as the web view's
// contract says (platform/WebKit.h), and the dispatcher treats what arrives by
// its members' types: a Date member is its ISO text, undefined and NaN are no
// text, and a lone surrogate anywhere makes the whole body null.
TEST(Dispatch, PayloadValuesThatAreNotJsonArriveAsTheWebViewContractSays) {
  Settled env;
  const std::string post = "window.webkit.messageHandlers.kestraneNative.postMessage";
  // 2025-01-01T00:10:00.000Z, ten minutes after the device's clock starts.
  env.page(post + "({action: 'schedule', id: 'r1', title: 'T', body: 'B', at: new Date(Date.UTC(2025, 0, 1, 0, 10))})");
  env.page(post + "({action: 'notify', tag: 'n1', title: undefined, body: NaN})");
  env.page(post + "({action: 'open', url: 'https://other.example/', note: '\\uD800'})");
  env.page(post + "({action: 'notify', tag: 'n2', title: 'lone \\uDC00 surrogate'})");
  env.device.run(5);

  auto adds = env.effects("notification.add");
  ASSERT_EQ(adds.size(), 2u);
  // The center answers in no promised order.
  if (adds[0]["identifier"] != "r1") std::swap(adds[0], adds[1]);
  EXPECT_EQ(adds[0]["identifier"], "r1");
  EXPECT_EQ(adds[0]["trigger"]["dateComponents"],
            (Json{{"year", 2025}, {"month", 1}, {"day", 1}, {"hour", 0}, {"minute", 10}}));
  EXPECT_EQ(adds[1]["identifier"], "n1");
  EXPECT_EQ(adds[1]["title"], kestrane::defaultNotificationTitle);
  EXPECT_EQ(adds[1]["body"], "");
  EXPECT_TRUE(env.effects("open").empty());
}

}  // namespace
}  // namespace bridge_test
