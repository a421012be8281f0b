// Searching the windows for the shell's web view, the retry timer, and attach.
#include <algorithm>
#include <functional>

#include "App/page/PageCallbacks.h"
#include "BridgeFixture.h"

namespace bridge_test {
namespace {

using sim::SimScene;
using sim::SimView;
using sim::SimViewController;
using sim::SimWindow;

constexpr double kRetry = kestrane::KestranePlatformNative::attachRetryDelay;

struct Trees : BridgeEnv {
  std::shared_ptr<sim::SimWebView> newWebView() {
    return std::make_shared<sim::SimWebView>(device.context(), device.mainQueue(), device.platform().clock);
  }
  std::shared_ptr<SimView> container(std::vector<std::shared_ptr<platform::View>> children) {
    auto v = std::make_shared<SimView>();
    for (auto& c : children) v->addSubview(c);
    return v;
  }
  std::shared_ptr<SimWindow> window(std::shared_ptr<platform::View> root) {
    return std::make_shared<SimWindow>(SimViewController::make(device.context(), std::move(root)));
  }
  std::shared_ptr<SimScene> scene(std::vector<std::shared_ptr<SimWindow>> windows, bool windowScene = true) {
    auto s = std::make_shared<SimScene>(windowScene);
    for (auto& w : windows) s->addWindow(w);
    device.application().connectScene(s);
    return s;
  }
};

TEST(FindWebView, FirstMatchInSceneWindowOrderThenDepthFirstBackToFront) {
  struct Case {
    const char* name;
    // Arranges the device; returns the web view that must be found (null: none).
    std::function<std::shared_ptr<platform::WebView>(Trees&)> arrange;
  };
  const std::vector<Case> cases = {
      {"earlier window of a scene wins, key window not preferred",
       [](Trees& t) {
         auto first = t.newWebView(), second = t.newWebView();
         auto keyWindow = t.window(second);
         keyWindow->setKey(true);
         t.scene({t.window(first), keyWindow});
         return first;
       }},
      {"earlier scene wins over a later one",
       [](Trees& t) {
         auto first = t.newWebView(), second = t.newWebView();
         t.scene({t.window(t.container({}))});
         t.scene({t.window(first)});
         t.scene({t.window(second)});
         return first;
       }},
      {"depth first: a deep web view in an earlier subtree beats a later shallow one",
       [](Trees& t) {
         auto deep = t.newWebView(), shallow = t.newWebView();
         t.scene({t.window(t.container({t.container({}), t.container({t.container({deep})}), shallow}))});
         return deep;
       }},
      {"back to front: the first subview wins over the later one",
       [](Trees& t) {
         auto back = t.newWebView(), front = t.newWebView();
         t.scene({t.window(t.container({back, front}))});
         return back;
       }},
      {"windows without root controller or root view are skipped",
       [](Trees& t) {
         auto webView = t.newWebView();
         auto noRoot = std::make_shared<SimWindow>(nullptr);
         auto noView = std::make_shared<SimWindow>(SimViewController::make(t.device.context(), nullptr));
         t.scene({noRoot, noView, t.window(webView)});
         return webView;
       }},
      {"a scene that is not a window scene is skipped",
       [](Trees& t) {
         auto hidden = t.newWebView(), shown = t.newWebView();
         t.scene({t.window(hidden)}, false);
         t.scene({t.window(shown)});
         return shown;
       }},
      {"scene windows present: the application's window list is not searched",
       [](Trees& t) {
         t.scene({t.window(t.container({}))});
         t.device.application().addWindow(t.window(t.newWebView()));
         return std::shared_ptr<platform::WebView>();
       }},
      {"no scene windows: the application's window list is searched",
       [](Trees& t) {
         auto webView = t.newWebView();
         t.scene({t.window(t.newWebView())}, false);
         t.device.application().addWindow(t.window(t.container({})));
         t.device.application().addWindow(t.window(webView));
         return webView;
       }},
      {"nothing anywhere", [](Trees&) { return std::shared_ptr<platform::WebView>(); }},
  };
  for (const auto& c : cases) {
    Trees t;
    auto expected = c.arrange(t);
    EXPECT_EQ(t.bridge->findWebView(), expected) << c.name;
  }
}

TEST(AttemptAttach, WebViewAppearingAfterKSearchesIsAttachedOnTheNextOneWithAttemptsK) {
  for (int k : {1, 2, 7, 30}) {
    BridgeEnv env;
    const double t0 = env.device.scheduler().now();
    env.device.showWebViewAfter(kRetry * k - kRetry / 2);
    env.bridge->attemptAttach();
    env.device.run(20);

    ASSERT_EQ(env.application->searchTimes.size(), static_cast<std::size_t>(k + 1)) << k;
    for (int i = 0; i <= k; ++i) EXPECT_NEAR(env.application->searchTimes[i], t0 + kRetry * i, 1e-4) << k;
    EXPECT_EQ(env.bridge->attempts(), k);
    EXPECT_EQ(env.bridge->attachedWebView(), env.device.webView()) << k;
    auto evals = env.effects("eval");
    ASSERT_FALSE(evals.empty()) << k;
    EXPECT_NEAR(evals.front()["t"].get<double>(), t0 + kRetry * k, 1e-4) << k;
  }
}

TEST(AttemptAttach, WebViewPresentAttachesAtOnceWithoutRetry) {
  BridgeEnv env;
  env.device.showWebView();
  env.bridge->attemptAttach();
  EXPECT_EQ(env.bridge->attempts(), 0);
  EXPECT_EQ(env.bridge->attachedWebView(), env.device.webView());
  env.device.run(60);
  EXPECT_EQ(env.application->searchTimes.size(), 1u);
}

TEST(AttemptAttach, NeverAppearingWebViewIsSearchedExactly31TimesThenNothing) {
  BridgeEnv env;
  const double t0 = env.device.scheduler().now();
  env.bridge->attemptAttach();
  env.device.run(60);

  ASSERT_EQ(env.application->searchTimes.size(), 31u);
  EXPECT_NEAR(env.application->searchTimes.back() - t0, 12.0, 1e-4);
  EXPECT_EQ(env.bridge->attempts(), 31);
  EXPECT_EQ(env.device.scheduler().pendingCount(), 0u);
  EXPECT_TRUE(env.device.effects().all().empty());

  // A web view shown after giving up is never attached.
  env.device.showWebView();
  env.device.run(60);
  EXPECT_EQ(env.application->searchTimes.size(), 31u);
  EXPECT_EQ(env.bridge->attachedWebView(), nullptr);
}

TEST(AttemptAttach, PendingRetryDoesNothingOnceTheBridgeIsGone) {
  BridgeEnv env;
  env.bridge->attemptAttach();
  ASSERT_EQ(env.device.scheduler().pendingCount(), 1u);
  env.bridge.reset();
  env.device.showWebView();
  env.device.run(5);
  EXPECT_EQ(env.application->searchTimes.size(), 1u);
  EXPECT_TRUE(env.effects("eval").empty());
}

TEST_F(BridgeTest, AttachRegistersHandlerAndScriptRunsScriptThenSendsVersionOnce) {
  device.load("https://app.kestrane.example", "");
  auto webView = device.webView();
  device.effects().clear();
  bridge->attach(webView);

  auto& controller = webView->configuration().userContentController();
  EXPECT_EQ(controller.handlerNames(), std::vector<std::string>{"kestraneNative"});
  EXPECT_EQ(controller.handler("kestraneNative"), bridge);
  // The page script in every frame, then the version line for later main-frame documents.
  ASSERT_EQ(controller.userScripts().size(), 2u);
  EXPECT_EQ(controller.userScripts()[0].source, kestrane::pageScriptText);
  EXPECT_EQ(controller.userScripts()[0].injectionTime, platform::UserScriptInjectionTime::AtDocumentStart);
  EXPECT_FALSE(controller.userScripts()[0].forMainFrameOnly);
  EXPECT_EQ(controller.userScripts()[1].source,
            "window.__kestraneVersionInfo && window.__kestraneVersionInfo('1.4.0', '57');");
  EXPECT_EQ(controller.userScripts()[1].injectionTime, platform::UserScriptInjectionTime::AtDocumentStart);
  EXPECT_TRUE(controller.userScripts()[1].forMainFrameOnly);

  // Issued in this order inside attach: the script, then the version line (the
  // permission report comes later, from the notification center's queue).
  const std::vector<std::string> issued = evalLines();
  ASSERT_EQ(issued.size(), 2u);
  EXPECT_EQ(issued[0], kestrane::pageScriptText);
  EXPECT_EQ(issued[1], "window.__kestraneVersionInfo && window.__kestraneVersionInfo('1.4.0', '57');");
  auto observers = effects("notificationCenter.addObserver");
  ASSERT_EQ(observers.size(), 1u);
  EXPECT_EQ(observers[0]["name"], "AVAudioSessionRouteChangeNotification");
  EXPECT_EQ(device.defaultCenter().observerCount("AVAudioSessionRouteChangeNotification"), 1u);

  device.run(1);
  EXPECT_EQ(page("IOSNative.getVersion()"), "1.4.0");
  EXPECT_EQ(page("IOSNative.getBuild()"), "57");

  // The same web view again: nothing at all.
  device.effects().clear();
  bridge->attach(webView);
  device.run(10);
  EXPECT_EQ(controller.userScripts().size(), 3u);  // the first attach's, with its permission report kept
  EXPECT_EQ(controller.handlerNames().size(), 1u);
  EXPECT_TRUE(evalLines().empty());
  EXPECT_TRUE(effects("notificationCenter.addObserver").empty());
  EXPECT_EQ(effects("http.request").size(), 1u);  // the first attach's check only
}

// A handler the shell (or an earlier bridge) left under the bridge's name is
// replaced, since the controller refuses a second handler of one name; handlers
// of other names stay.
TEST(AttachHandler, TakesItsNameOverFromAHandlerRegisteredBeforeLaunch) {
  struct Stale : platform::ScriptMessageHandler {
    void didReceiveScriptMessage(platform::UserContentController&, const platform::ScriptMessage&) override {}
  };
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"no handler", {}, {"kestraneNative"}},
      {"one of the bridge's name", {"kestraneNative"}, {"kestraneNative"}},
      {"another name", {"shell"}, {"kestraneNative", "shell"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeEnv env;
    env.device.load("https://app.kestrane.example", "");
    auto webView = env.device.webView();
    auto& controller = webView->configuration().userContentController();
    for (const auto& name : c.before) controller.addScriptMessageHandler(std::make_shared<Stale>(), name);
    env.bridge->attach(webView);
    auto names = controller.handlerNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.after);
    EXPECT_EQ(controller.handler("kestraneNative"), env.bridge);
    for (const auto& added : env.effects("userContent.addScriptMessageHandler"))
      EXPECT_FALSE(added.contains("refused"));
    env.device.drain();
    env.page("IOSNative.openUrl('https://kestrane.example/x')");
    env.device.drain();
    EXPECT_EQ(env.effects("open").size(), 1u);
  }
}

// Every main-frame document loaded after the attachment starts with the page
// script, then the version info, then the last permission state reported, and
// the lines sent at attach time stay the only evaluations.
TEST_F(BridgeTest, LaterDocumentsGetThePageScriptTheVersionInfoAndTheLastPermissionState) {
  device.notifications().authorizationStatus = platform::UNAuthorizationStatusDenied;
  attachedPage();
  device.run(1);
  EXPECT_EQ(page("IOSNative.getVersion()"), "1.4.0");
  const std::size_t attachEvals = evalLines().size();

  struct Case {
    const char* name;
    std::function<void()> before;  // what happens before the next document loads
    const char* permission;        // what that document sees at its start
  };
  const Case cases[] = {
      {"the state reported at attach", [] {}, "denied"},
      {"after the user allows notifications",
       [&] {
         device.notifications().authorizationStatus = platform::UNAuthorizationStatusNotDetermined;
         device.notifications().userGrantsNextPrompt = true;
         page("IOSNative.requestNotificationPermission()");
         device.run(1);
       },
       "granted"},
      {"after a refusal reported again",
       [&] {
         device.notifications().authorizationStatus = platform::UNAuthorizationStatusDenied;
         page("IOSNative.requestNotificationPermission()");
         device.run(1);
       },
       "denied"},
      {"after the same refusal once more",
       [&] {
         page("IOSNative.requestNotificationPermission()");
         device.run(1);
       },
       "denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    const std::size_t evalsBefore = evalLines().size();
    const std::string seen =
        "window.seen = [typeof IOSNative, IOSNative.getVersion(), IOSNative.getBuild(),"
        " IOSNative.notificationPermission(), Notification.permission].join();";
    device.load("https://app.kestrane.example", seen);
    // A frame of the document gets the page script alone: the kept lines are
    // the main frame's.
    const auto frame = device.addFrame("https://app.kestrane.example", seen);
    ASSERT_TRUE(frame);
    device.run(1);
    EXPECT_EQ(page("window.seen"), std::string("object,1.4.0,57,") + c.permission + "," + c.permission);
    EXPECT_EQ(page("window.seen", *frame), "object,,,default,default");
    EXPECT_EQ(evalLines().size(), evalsBefore);  // from the user scripts, not from evaluations
  }
  // Only the reports of the "permission" messages were evaluated after attach.
  EXPECT_EQ(evalLines().size(), attachEvals + 3);
  // The page script, the version line, then one line per change of state: a
  // state reported again adds none.
  const auto& scripts = device.webView()->configuration().userContentController().userScripts();
  std::vector<std::string> kept;
  for (std::size_t i = 2; i < scripts.size(); ++i) kept.push_back(scripts[i].source);
  EXPECT_EQ(kept, (std::vector<std::string>{kestrane::permissionReportLine("denied"),
                                            kestrane::permissionReportLine("granted"),
                                            kestrane::permissionReportLine("denied")}));
}

TEST(AttachVersionInfo, MissingOrNonTextBundleValuesGoInAsEmpty) {
  struct Case {
    std::optional<Json> info;
    const char* line;
  };
  const Case cases[] = {
      {std::nullopt, "window.__kestraneVersionInfo && window.__kestraneVersionInfo('', '');"},
      {Json::object(), "window.__kestraneVersionInfo && window.__kestraneVersionInfo('', '');"},
      {Json{{"CFBundleVersion", "57"}}, "window.__kestraneVersionInfo && window.__kestraneVersionInfo('', '57');"},
      {Json{{"CFBundleShortVersionString", 1.4}, {"CFBundleVersion", 57}},
       "window.__kestraneVersionInfo && window.__kestraneVersionInfo('', '');"},
      {Json::array({"1.4.0", "57"}), "window.__kestraneVersionInfo && window.__kestraneVersionInfo('', '');"},
  };
  for (const auto& c : cases) {
    BridgeEnv env;
    env.device.bundle().setInfoDictionary(c.info);
    env.attachedPage();
    auto lines = env.evalLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], c.line);
    env.device.run(1);
    EXPECT_EQ(env.page("[IOSNative.getVersion(), window.__kestraneVersion]"), Json::array({"", ""}));
  }
}

TEST_F(BridgeTest, UpdateCheckRunsThreeAndAHalfSecondsAfterAttachAndNotOnceTheBridgeIsGone) {
  const double t0 = device.scheduler().now();
  attachedPage();
  device.run(3.49);
  EXPECT_TRUE(effects("http.request").empty());
  device.run(0.02);
  auto requests = effects("http.request");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NEAR(requests[0]["t"].get<double>(), t0 + 3.5, 1e-4);

  BridgeEnv gone;
  gone.attachedPage();
  gone.device.webView()->configuration().userContentController().removeScriptMessageHandler("kestraneNative");
  gone.bridge.reset();
  gone.device.run(10);
  EXPECT_TRUE(gone.effects("http.request").empty());
}

TEST_F(BridgeTest, RouteChangeObserverReachesTheBridgeOnThePostingThread) {
  attachedPage();
  ASSERT_FALSE(device.audio().setCategory(platform::AVAudioSessionCategoryPlayAndRecord,
                                          platform::AVAudioSessionModeVideoChat, 0));
  device.drain();  // the category change's own post
  device.effects().clear();
  device.audio().changeRoute({{}, {{platform::AVAudioSessionPortHeadphones, "Headphones"}}}, Json(1));
  device.drain();
  // Posted from the session's queue, and no hop from there: the bridge's
  // handler ran inside the post and cleared the speaker override for the
  // external output.
  auto overrides = effects("audio.override");
  ASSERT_EQ(overrides.size(), 1u);
  EXPECT_EQ(overrides[0]["override"], "none");
  EXPECT_EQ(overrides[0]["queue"], "audio");
}

}  // namespace
}  // namespace bridge_test
