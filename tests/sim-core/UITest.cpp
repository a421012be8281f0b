// The simulated UIKit side and the small Foundation services of the device.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/sim/SimDevice.h"

namespace {

using sim::Json;

struct UITest : ::testing::Test {
  sim::Device device{{.echoLog = false}};

  std::shared_ptr<platform::AlertController> makeAlert(std::vector<std::string>* log) {
    auto alert = platform::AlertController::make("Title", "Message", platform::AlertControllerStyle::Alert);
    alert->addAction({"OK", platform::AlertActionStyle::Default, [this, log] {
                        // The alert is gone by the time the handler runs.
                        log->push_back(std::string("OK handler, alert shown: ") + (device.alert() ? "yes" : "no"));
                      }});
    alert->addAction({"Later", platform::AlertActionStyle::Cancel, [log] { log->push_back("Later handler"); }});
    return alert;
  }
};

TEST_F(UITest, PresentedAlertIsRecordedFoundAndTappedAfterDismissal) {
  device.showWebView();
  auto root = device.shellWindow()->rootViewController();
  std::vector<std::string> log;
  root->present(makeAlert(&log), true);
  auto presented = device.effects().ofKind("alert.present");
  ASSERT_EQ(presented.size(), 1u);
  EXPECT_EQ(presented[0]["title"], "Title");
  EXPECT_EQ(presented[0]["message"], "Message");
  EXPECT_EQ(presented[0]["actions"],
            Json::parse(R"([{"title":"OK","style":"default"},{"title":"Later","style":"cancel"}])"));
  ASSERT_NE(device.alert(), nullptr);
  EXPECT_EQ(device.alert()->title(), "Title");

  EXPECT_FALSE(device.tapAlert("Cancel"));  // no such action: nothing happens
  EXPECT_NE(device.alert(), nullptr);
  EXPECT_TRUE(device.tapAlert("OK"));
  EXPECT_EQ(device.alert(), nullptr);
  EXPECT_TRUE(log.empty());  // the handler is posted, not run inside the tap
  device.drain();
  EXPECT_EQ(log, (std::vector<std::string>{"OK handler, alert shown: no"}));
  EXPECT_FALSE(device.tapAlert("OK"));
}

TEST_F(UITest, AnActionSheetAndEachActionStyleAreRecordedByName) {
  device.showWebView();
  auto sheet = platform::AlertController::make("Photo", "", platform::AlertControllerStyle::ActionSheet);
  sheet->addAction({"Keep", platform::AlertActionStyle::Default, [] {}});
  sheet->addAction({"Delete", platform::AlertActionStyle::Destructive, [] {}});
  sheet->addAction({"Back", platform::AlertActionStyle::Cancel, [] {}});
  device.shellWindow()->rootViewController()->present(sheet, false);
  auto presented = device.effects().ofKind("alert.present");
  ASSERT_EQ(presented.size(), 1u);
  EXPECT_EQ(presented[0]["style"], "actionSheet");
  EXPECT_EQ(presented[0]["actions"], Json::parse(R"([{"title":"Keep","style":"default"},)"
                                                 R"({"title":"Delete","style":"destructive"},)"
                                                 R"({"title":"Back","style":"cancel"}])"));
}

TEST_F(UITest, ControllerThatPresentsAlreadyRefusesASecondOne) {
  auto root = sim::SimViewController::make(device.context());
  auto window = std::make_shared<sim::SimWindow>(root, true);
  device.application().addWindow(window);
  auto sheet = sim::SimViewController::make(device.context());
  root->present(sheet, false);
  std::vector<std::string> log;
  root->present(makeAlert(&log), true);
  EXPECT_EQ(root->presentedViewController(), sheet);
  EXPECT_EQ(device.effects().ofKind("present.refused").size(), 1u);
  EXPECT_EQ(device.alert(), nullptr);
  // Presented from the top of the chain instead, it shows; it is found there.
  sim::topPresented(root)->present(makeAlert(&log), true);
  ASSERT_NE(device.alert(), nullptr);
  EXPECT_EQ(sheet->presentedViewController(), device.alert());
  EXPECT_EQ(device.effects().ofKind("viewController.present").size(), 1u);
}

TEST_F(UITest, ShellPutsItsWebViewInAKeyWindowOfAConnectedWindowScene) {
  device.application().connectScene(std::make_shared<sim::SimScene>(false));
  device.showWebViewAfter(2);
  device.run(1.9);
  EXPECT_EQ(device.webView(), nullptr);
  device.run(0.1);
  ASSERT_NE(device.webView(), nullptr);
  auto scenes = device.application().connectedScenes();
  ASSERT_EQ(scenes.size(), 2u);
  EXPECT_FALSE(scenes[0]->isWindowScene());
  EXPECT_TRUE(scenes[0]->windows().empty());
  ASSERT_EQ(scenes[1]->windows().size(), 1u);
  auto window = scenes[1]->windows()[0];
  EXPECT_TRUE(window->isKeyWindow());
  EXPECT_EQ(window->rootViewController()->view()->asWebView(), device.webView().get());
  EXPECT_EQ(device.application().windows(), (std::vector<std::shared_ptr<platform::Window>>{window}));
}

TEST_F(UITest, DetachedViewLeavesEveryTreeItWasIn) {
  auto webView = std::make_shared<sim::SimWebView>(device.context(), device.mainQueue(), device.platform().clock);
  auto inner = std::make_shared<sim::SimView>();
  inner->addSubview(webView);
  auto outer = std::make_shared<sim::SimView>();
  outer->addSubview(std::make_shared<sim::SimView>());
  outer->addSubview(inner);
  auto scene = std::make_shared<sim::SimScene>();
  scene->addWindow(std::make_shared<sim::SimWindow>(sim::SimViewController::make(device.context(), outer)));
  device.application().connectScene(scene);
  device.detachView(webView.get());
  EXPECT_TRUE(inner->subviews().empty());
  EXPECT_EQ(outer->subviews().size(), 2u);
}

TEST_F(UITest, DefaultCenterRunsQueuelessObserversInThePostAndOthersOnTheirQueue) {
  auto& center = *device.platform().defaultCenter;
  std::vector<std::string> log;
  center.addObserver("Change", nullptr, [&](const platform::Notification& n) { log.push_back("direct " + n.name); });
  center.addObserver("Change", device.mainQueue(), [&](const platform::Notification& n) {
    log.push_back("queued " + (n.userInfo ? n.userInfo->dump() : std::string("none")));
  });
  center.addObserver("Other", nullptr, [&](const platform::Notification&) { log.push_back("other"); });
  center.post({"Change", Json{{"reason", 2}}});
  EXPECT_EQ(log, (std::vector<std::string>{"direct Change"}));
  device.drain();
  EXPECT_EQ(log, (std::vector<std::string>{"direct Change", "queued {\"reason\":2}"}));
  auto added = device.effects().ofKind("notificationCenter.addObserver");
  ASSERT_EQ(added.size(), 3u);
  EXPECT_EQ(added[0]["queue"], nullptr);
  EXPECT_EQ(added[1]["queue"], "main");
}

TEST_F(UITest, ForwarderAnswersAsToldAndKeepsTheRestorationHandler) {
  auto& forwarder = device.forwarder();
  auto& app = device.application();
  EXPECT_TRUE(forwarder.openURL(app, sim::simObject("kestrane://open?x=1"), sim::simObject(Json{{"source", "test"}})));
  forwarder.answer = false;
  std::vector<Json> calls;
  const Json activity = {{"activityType", "NSUserActivityTypeBrowsingWeb"},
                         {"webpageURL", "https://app.example/x"},
                         {"userInfo", Json::object()}};
  EXPECT_FALSE(forwarder.continueUserActivity(app, sim::simObject(activity),
                                              [&](std::optional<std::vector<platform::PlatformObjectRef>> objects) {
                                                Json values;
                                                if (objects)
                                                  for (const auto& o : *objects)
                                                    values.push_back(sim::simObjectValue(o));
                                                calls.push_back(objects ? values : Json("none"));
                                              }));
  EXPECT_TRUE(forwarder.callRestorationHandler(
      std::vector<platform::PlatformObjectRef>{sim::simObject("a"), sim::simObject(1)}));
  EXPECT_TRUE(forwarder.callRestorationHandler(std::nullopt));
  EXPECT_EQ(calls, (std::vector<Json>{Json::parse(R"(["a",1])"), "none"}));
  auto opened = device.effects().ofKind("forward.openURL");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["url"], "kestrane://open?x=1");
  EXPECT_EQ(opened[0]["options"], (Json{{"source", "test"}}));
  EXPECT_EQ(device.effects().ofKind("forward.continueUserActivity")[0]["webpageURL"], "https://app.example/x");
}

class CountingDelegate : public platform::ApplicationDelegate {
 public:
  static inline int launches = 0;
  bool didFinishLaunchingWithOptions(platform::Application& app, const std::optional<Json>& options) override {
    ++launches;
    return !options.has_value() && app.connectedScenes().empty();
  }
};

int entryForTest(int argc, char** argv) {
  return platform::UIApplicationMain(argc, argv, std::nullopt, "CountingDelegate");
}

TEST_F(UITest, ApplicationMainMakesTheNamedDelegateAndLaunchesIt) {
  platform::registerDelegateClass("CountingDelegate", [] { return std::make_unique<CountingDelegate>(); });
  CountingDelegate::launches = 0;
  EXPECT_EQ(device.launch(&entryForTest), 0);
  EXPECT_EQ(CountingDelegate::launches, 1);
  ASSERT_NE(device.delegate(), nullptr);
  EXPECT_EQ(device.effects().ofKind("launch.didFinish")[0]["result"], true);
  EXPECT_EQ(device.applicationMain("NoSuchDelegate"), -1);
}

// The device names no program of its own: launch() runs the entry its options
// hand in, and without one launches nothing.
TEST(DeviceLaunch, LaunchRunsTheProgramEntryOfTheOptions) {
  platform::registerDelegateClass("CountingDelegate", [] { return std::make_unique<CountingDelegate>(); });
  struct Case {
    const char* name;
    bool withEntry;
    int status;
    int launches;
  };
  const Case cases[] = {{"entry handed in", true, 0, 1}, {"no entry", false, -1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::DeviceOptions options{.echoLog = false};
    if (c.withEntry) options.programEntry = entryForTest;
    sim::Device device(options);
    CountingDelegate::launches = 0;
    EXPECT_EQ(device.launch(), c.status);
    EXPECT_EQ(CountingDelegate::launches, c.launches);
    EXPECT_EQ(device.delegate() != nullptr, c.withEntry);
    EXPECT_EQ(device.effects().ofKind("launch.noEntry").size(), c.withEntry ? 0u : 1u);
  }
}

TEST(DeviceServices, BundleInfoFollowsTheOptions) {
  struct Case {
    sim::DeviceOptions options;
    std::optional<Json> info;
  };
  std::vector<Case> cases;
  cases.push_back({{.bundleVersion = "1.4.0", .bundleBuild = "57", .echoLog = false},
                   Json{{"CFBundleShortVersionString", "1.4.0"}, {"CFBundleVersion", "57"}}});
  cases.push_back({{.bundleBuild = "12a", .echoLog = false}, Json{{"CFBundleVersion", "12a"}}});
  cases.push_back({{.echoLog = false}, Json::object()});
  cases.push_back({{.bundleVersion = "1", .noBundleInfo = true, .echoLog = false}, std::nullopt});
  for (auto& c : cases) {
    sim::Device device(c.options);
    EXPECT_EQ(device.platform().mainBundle->infoDictionary(), c.info);
  }
}

TEST(DeviceServices, UUIDsAreCanonicalVersion4AndRepeatablePerSeed) {
  sim::Device a({.echoLog = false, .seed = 7});
  std::set<std::string> seen;
  std::vector<std::string> first;
  const std::regex form("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
  for (int i = 0; i < 50; ++i) {
    std::string u = a.platform().uuids->randomUUIDString();
    EXPECT_TRUE(std::regex_match(u, form)) << u;
    seen.insert(u);
    if (i < 3) first.push_back(u);
  }
  EXPECT_EQ(seen.size(), 50u);
  sim::Device b({.echoLog = false, .seed = 7});
  for (const auto& u : first) EXPECT_EQ(b.platform().uuids->randomUUIDString(), u);
}

TEST(DeviceServices, LogLinesAreRecordedAndWrittenToStandardOutput) {
  sim::Device device({.echoLog = true});
  testing::internal::CaptureStdout();
  device.platform().standardOutput->writeLine("[iOS Audio] line one");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[iOS Audio] line one\n");
  EXPECT_EQ(device.effects().ofKind("log")[0]["line"], "[iOS Audio] line one");
}

TEST(DeviceServices, DeviceInstallsItsPlatformAndUninstallsItOnDestruction) {
  {
    sim::Device device({.echoLog = false});
    EXPECT_EQ(&platform::current(), &device.platform());
    EXPECT_EQ(sim::Device::current(), &device);
  }
  EXPECT_EQ(sim::Device::current(), nullptr);
}

}  // namespace
