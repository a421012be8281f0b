// The update check and prompt on the simulated device: the throttle, the
// request, the reading of the manifest against the local and dismissed builds,
// and where the prompt goes.
#include <gtest/gtest.h>

#include "App/bridge/KestranePlatformNative.h"
#include "App/update/UpdateCheck.h"
#include "platform/sim/SimDevice.h"
#include "tests/support/BridgeRig.h"

namespace {

using platform::Date;
using platform::DefaultsValue;
using sim::Json;

constexpr double kNow = 1735689600.5;  // whole nanoseconds of virtual time: exact
constexpr const char* kManifest = "/downloads/platform-version.json";
constexpr const char* kOrigin = "https://kestrane.example";
const std::string kLater = "لاحقاً";
const std::string kUpdate = "تحديث";

sim::DeviceOptions optionsWithBuild(std::optional<std::string> build) {
  sim::DeviceOptions o;
  o.startTime = kNow;
  o.bundleVersion = "1.4.0";
  o.bundleBuild = std::move(build);
  o.echoLog = false;
  return o;
}

class UpdateDevice : public ::testing::Test {
 public:
  explicit UpdateDevice(std::optional<std::string> build = "57")
      : rig(optionsWithBuild(std::move(build))), device(rig.simulated), bridge(rig.bridge) {
    device.platform().updateSiteOrigin = kOrigin;
  }

  // A key window whose root is a plain controller, as the shell's would be.
  std::shared_ptr<sim::SimViewController> showKeyWindow() {
    auto root = sim::SimViewController::make(device.context());
    device.application().addWindow(std::make_shared<sim::SimWindow>(root, true));
    return root;
  }
  void serve(const std::string& body, double delay = 0.2) { device.urlSession().respond(kManifest, 200, body, delay); }
  void check(bool force) {
    bridge->checkForAppUpdate(force);
    device.run(1);
  }
  std::size_t requestCount() { return device.effects().ofKind("http.request").size(); }
  std::optional<DefaultsValue> stored(const char* key) { return device.defaults().objectForKey(key); }
  std::size_t writesOf(const char* key) {
    std::size_t n = 0;
    for (const auto& e : device.effects().ofKind("defaults.set")) n += e["key"] == key;
    return n;
  }
  // The build the shown prompt offers, read by choosing "لاحقاً" (which stores
  // it); empty when no prompt is shown.
  std::optional<std::int64_t> offeredBuild() {
    if (!device.tapAlert(kLater)) return std::nullopt;
    device.drain();
    return device.defaults().integerForKey(kestrane::dismissedBuildKey);
  }

  testsupport::BridgeRig rig;
  sim::Device& device;
  std::shared_ptr<kestrane::KestranePlatformNative>& bridge;
};

TEST_F(UpdateDevice, RequestIsAGetOfTheManifestWithWholeSecondsAndNoCache) {
  showKeyWindow();
  serve(R"({"ios":{"build":58}})");
  check(false);
  auto requests = device.effects().ofKind("http.request");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["url"], std::string(kOrigin) + kManifest + "?t=1735689600");
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["timeout"], 8.0);
  EXPECT_EQ(requests[0]["cachePolicy"], 4);
  EXPECT_EQ(stored(kestrane::lastCheckKey), DefaultsValue(Date{kNow}));
  EXPECT_EQ(offeredBuild(), 58);
}

TEST_F(UpdateDevice, ThePlatformsOriginIsTheManifestsOrigin) {
  device.platform().updateSiteOrigin = "https://127.0.0.1:8443";
  check(true);
  ASSERT_EQ(requestCount(), 1u);
  EXPECT_EQ(device.effects().ofKind("http.request")[0]["url"],
            std::string("https://127.0.0.1:8443") + kManifest + "?t=1735689600");
}

// The origin is the platform's setting, the build's when it sets none; a
// device's setting reaches no other device's platform.
TEST(UpdateOrigin, ManifestComesFromThePlatformsOriginOrTheBuilds) {
  struct Case {
    const char* name;
    std::optional<std::string> origin;
    std::string expected;
  };
  const Case cases[] = {
      {"unset: the build's", std::nullopt, KESTRANE_UPDATE_SITE_ORIGIN},
      {"set", "https://127.0.0.1:8443", "https://127.0.0.1:8443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::DeviceOptions options = optionsWithBuild("57");
    options.updateOrigin = c.origin;
    testsupport::BridgeRig rig(options);
    sim::Device& device = rig.simulated;
    sim::Device other(optionsWithBuild("57"));
    other.platform().updateSiteOrigin = "https://other.example";
    auto& bridge = rig.bridge;
    bridge->checkForAppUpdate(true);
    device.run(1);
    auto requests = device.effects().ofKind("http.request");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["url"], c.expected + kManifest + "?t=1735689600");
    EXPECT_EQ(kestrane::updateSiteOrigin(device.platform()), c.expected);
  }
}

// The stored check date against the wall clock, for an automatic check.
TEST(UpdateThrottle, AutomaticCheckRunsOnlyWhenTheStoredValueIsNoDateWithin86400Seconds) {
  struct Case {
    const char* name;
    std::optional<DefaultsValue> stored;
    bool runs;
  };
  const Case cases[] = {
      {"nothing stored", std::nullopt, true},
      {"86399 s ago", Date{kNow - 86399}, false},
      {"86400 s ago", Date{kNow - 86400}, true},
      {"a year ago", Date{kNow - 365 * 86400.0}, true},
      {"just now", Date{kNow}, false},
      {"in the future", Date{kNow + 5}, false},
      {"a number, not a date", DefaultsValue(std::int64_t{1}), true},
      {"a double of seconds, not a date", DefaultsValue(kNow - 10), true},
      {"a date string, not a date", DefaultsValue(std::string("2025-01-01T00:00:00Z")), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::BridgeRig rig(optionsWithBuild("57"));
    sim::Device& device = rig.simulated;
    device.platform().updateSiteOrigin = kOrigin;
    auto& bridge = rig.bridge;
    if (c.stored) device.defaults().setObject(kestrane::lastCheckKey, *c.stored);
    device.effects().clear();
    bridge->checkForAppUpdate(false);
    device.run(1);
    EXPECT_EQ(device.effects().ofKind("http.request").size(), c.runs ? 1u : 0u);
    if (c.runs) {
      EXPECT_EQ(device.defaults().objectForKey(kestrane::lastCheckKey), DefaultsValue(Date{kNow}));
    } else {
      EXPECT_TRUE(device.effects().ofKind("defaults.").empty());  // nothing written
      EXPECT_EQ(device.defaults().objectForKey(kestrane::lastCheckKey), c.stored);
    }
  }
}

TEST_F(UpdateDevice, FutureStoredDateHoldsAutomaticChecksUntilThatDatePlusTheInterval) {
  device.defaults().setObject(kestrane::lastCheckKey, Date{kNow + 100});
  auto checkAt = [&](double t) {
    device.run(t - device.scheduler().now());
    bridge->checkForAppUpdate(false);
    return requestCount();
  };
  EXPECT_EQ(checkAt(kNow), 0u);
  EXPECT_EQ(checkAt(kNow + 100 + 86399.5), 0u);
  EXPECT_EQ(checkAt(kNow + 100 + 86400), 1u);
}

TEST_F(UpdateDevice, ForcedCheckRightAfterAnAutomaticOneRunsAndReplacesTheDate) {
  check(false);
  device.run(4);
  check(true);
  EXPECT_EQ(requestCount(), 2u);
  EXPECT_EQ(stored(kestrane::lastCheckKey), DefaultsValue(Date{kNow + 5}));
  check(false);
  EXPECT_EQ(requestCount(), 2u);
}

TEST(UpdateThrottle, CheckDateIsWrittenBeforeARequestThatFailsAndStillCounts) {
  struct Case {
    const char* name;
    std::function<void(sim::Device&)> arrange;
    std::size_t requests;
  };
  const Case cases[] = {
      {"request fails", [](sim::Device& d) { d.failures().failNext("http.request", "offline"); }, 1},
      {"nobody answers", [](sim::Device&) {}, 1},
      {"times out after 8 s",
       [](sim::Device& d) { d.urlSession().respond(kManifest, 200, R"({"ios":{"build":58}})", 9); }, 1},
      {"origin is no URL", [](sim::Device& d) { d.platform().updateSiteOrigin = "https://kestrane example"; }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::BridgeRig rig(optionsWithBuild("57"));
    sim::Device& device = rig.simulated;
    device.platform().updateSiteOrigin = kOrigin;
    auto& bridge = rig.bridge;
    device.application().addWindow(
        std::make_shared<sim::SimWindow>(sim::SimViewController::make(device.context()), true));
    c.arrange(device);
    bridge->checkForAppUpdate(false);
    device.run(10);
    EXPECT_EQ(device.effects().ofKind("http.request").size(), c.requests);
    EXPECT_EQ(device.effects().ofKind("http.failure").size(), c.requests);
    EXPECT_EQ(device.defaults().objectForKey(kestrane::lastCheckKey), DefaultsValue(Date{kNow}));
    EXPECT_EQ(device.alert(), nullptr);
    // The next launch within the interval makes no automatic check.
    device.platform().updateSiteOrigin = kOrigin;
    device.run(86399 - 10);
    bridge->checkForAppUpdate(false);
    EXPECT_EQ(device.effects().ofKind("http.request").size(), c.requests);
  }
}

TEST_F(UpdateDevice, RequestThatTimesOutFailsAtEightSeconds) {
  serve(R"({"ios":{"build":58}})", 30);
  bridge->checkForAppUpdate(true);
  device.run(60);
  auto failures = device.effects().ofKind("http.failure");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_DOUBLE_EQ(failures[0]["t"].get<double>(), kNow + 8);
  EXPECT_TRUE(device.effects().ofKind("http.response").empty());
}

struct ManifestCase {
  const char* name;
  std::optional<Json> info;  // the bundle's info dictionary; empty: none
  const char* body;
  bool force;
  std::optional<std::int64_t> dismissed;
  std::optional<std::int64_t> offered;
};

Json build(const char* b) { return Json{{"CFBundleVersion", b}}; }

TEST(UpdateManifest, OffersOnlyANewerBuildThatWasNotDismissedUnlessForced) {
  const ManifestCase cases[] = {
      {"number 58 over 57", build("57"), R"({"ios":{"build":58}})", false, {}, 58},
      {"string 58 over 57", build("57"), R"({"ios":{"build":"58"}})", false, {}, 58},
      {"\"58 \"", build("57"), R"({"ios":{"build":"58 "}})", false, {}, {}},
      {"\"5.8\"", build("57"), R"({"ios":{"build":"5.8"}})", false, {}, {}},
      {"null", build("57"), R"({"ios":{"build":null}})", false, {}, {}},
      {"58.9 is 58", build("57"), R"({"ios":{"build":58.9}})", false, {}, 58},
      {"\"+58\"", build("57"), R"({"ios":{"build":"+58"}})", false, {}, 58},
      {"\"-58\" against local 0", build("0"), R"({"ios":{"build":"-58"}})", true, {}, {}},
      {"equal builds", build("58"), R"({"ios":{"build":58}})", true, {}, {}},
      {"older build", build("58"), R"({"ios":{"build":"57"}})", true, {}, {}},
      {"local 1.2.3 counts as 0", build("1.2.3"), R"({"ios":{"build":1}})", false, {}, 1},
      {"local 12a counts as 0", build("12a"), R"({"ios":{"build":1}})", false, {}, 1},
      {"local +57 is 57", build("+57"), R"({"ios":{"build":57}})", false, {}, {}},
      {"local missing is 0", Json::object(), R"({"ios":{"build":1}})", false, {}, 1},
      {"local not a string is 0", Json{{"CFBundleVersion", 57}}, R"({"ios":{"build":1}})", false, {}, 1},
      {"no info dictionary is 0", std::nullopt, R"({"ios":{"build":1}})", false, {}, 1},
      {"local build 0 and build 0", build("0"), R"({"ios":{"build":0}})", true, {}, {}},
      {"dismissed 58 silences automatic 58", build("57"), R"({"ios":{"build":58}})", false, 58, {}},
      {"dismissed 58, forced 58", build("57"), R"({"ios":{"build":58}})", true, 58, 58},
      {"dismissed 58, automatic 59", build("57"), R"({"ios":{"build":59}})", false, 58, 59},
      {"dismissed 60 silences automatic 59", build("57"), R"({"ios":{"build":59}})", false, 60, {}},
      {"ios missing", build("57"), R"({"android":{"build":58}})", true, {}, {}},
      {"ios a string", build("57"), R"({"ios":"58"})", true, {}, {}},
      {"ios an array", build("57"), R"({"ios":[58]})", true, {}, {}},
      {"top-level array", build("57"), R"([{"ios":{"build":58}}])", true, {}, {}},
      {"HTML page", build("57"), "<html><body>502 Bad Gateway</body></html>", true, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Device device(optionsWithBuild(std::nullopt));
    device.bundle().setInfoDictionary(c.info);
    device.platform().updateSiteOrigin = kOrigin;
    auto bridge = std::make_shared<kestrane::KestranePlatformNative>(device.platformRef());
    device.application().addWindow(
        std::make_shared<sim::SimWindow>(sim::SimViewController::make(device.context()), true));
    if (c.dismissed) device.defaults().setInteger(*c.dismissed, kestrane::dismissedBuildKey);
    device.urlSession().respond(kManifest, 200, c.body, 0.2);
    bridge->checkForAppUpdate(c.force);
    device.run(1);
    std::optional<std::int64_t> offered;
    if (device.tapAlert(kLater)) {
      device.drain();
      offered = device.defaults().integerForKey(kestrane::dismissedBuildKey);
    }
    EXPECT_EQ(offered, c.offered);
  }
}

TEST_F(UpdateDevice, MissingEmptyOrTruncatedBodyShowsNothing) {
  showKeyWindow();
  kestrane::handleUpdateManifest(device.platform(), std::nullopt, true);
  kestrane::handleUpdateManifest(device.platform(), std::string(), true);
  kestrane::handleUpdateManifest(device.platform(), std::string(R"({"ios":{"build":58})"), true);
  device.run(1);
  EXPECT_EQ(device.alert(), nullptr);
}

// The manifest is handled on the session's queue, as its completion runs there;
// the prompt is presented later, on the main queue.
TEST_F(UpdateDevice, PromptIsPostedToTheMainQueueNotShownInsideTheHandler) {
  showKeyWindow();
  device.urlSessionQueue()->async([&] {
    kestrane::handleUpdateManifest(device.platform(), R"({"ios":{"build":58}})", false);
    EXPECT_EQ(device.alert(), nullptr);
  });
  device.drain();
  EXPECT_NE(device.alert(), nullptr);
  auto presented = device.effects().ofKind("alert.present");
  ASSERT_EQ(presented.size(), 1u);
  EXPECT_EQ(presented[0]["queue"], "main");
}

TEST_F(UpdateDevice, PromptHasTheTitleMessageAndTwoActionsInOrder) {
  auto root = showKeyWindow();
  bridge->presentUpdatePrompt(58);
  auto shown = device.effects().ofKind("alert.present");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["title"], "فيه نسخة أحدث");
  EXPECT_EQ(shown[0]["message"], "نسخة جديدة من منصة كسترين جاهزة. تحديثها مش هيمسح أي حاجة عندك.");
  EXPECT_EQ(shown[0]["style"], "alert");
  EXPECT_EQ(shown[0]["animated"], true);
  EXPECT_EQ(shown[0]["actions"],
            (Json::array({{{"title", kUpdate}, {"style", "default"}}, {{"title", kLater}, {"style", "cancel"}}})));
  EXPECT_EQ(device.presentedAlert()->presenter, root);
}

TEST_F(UpdateDevice, PromptGoesOverTheTopmostControllerOfTheKeyWindow) {
  auto plainRoot = sim::SimViewController::make(device.context());
  auto keyRoot = sim::SimViewController::make(device.context());
  auto sheet = sim::SimViewController::make(device.context());
  auto sheetOverSheet = sim::SimViewController::make(device.context());
  device.application().addWindow(std::make_shared<sim::SimWindow>(plainRoot, false));
  device.application().addWindow(std::make_shared<sim::SimWindow>(keyRoot, true));
  device.application().addWindow(
      std::make_shared<sim::SimWindow>(sim::SimViewController::make(device.context()), true));
  keyRoot->present(sheet, true);
  sheet->present(sheetOverSheet, true);
  bridge->presentUpdatePrompt(58);
  ASSERT_TRUE(device.presentedAlert());
  EXPECT_EQ(device.presentedAlert()->presenter, sheetOverSheet);
  EXPECT_TRUE(device.effects().ofKind("present.refused").empty());
}

TEST_F(UpdateDevice, PromptUsesTheFirstWindowWhenNoneIsKey) {
  auto first = sim::SimViewController::make(device.context());
  auto second = sim::SimViewController::make(device.context());
  device.application().addWindow(std::make_shared<sim::SimWindow>(first, false));
  device.application().addWindow(std::make_shared<sim::SimWindow>(second, false));
  bridge->presentUpdatePrompt(58);
  ASSERT_TRUE(device.presentedAlert());
  EXPECT_EQ(device.presentedAlert()->presenter, first);
}

TEST_F(UpdateDevice, NoPromptWithoutAWindowOrARootController) {
  bridge->presentUpdatePrompt(58);  // no windows at all
  // The key window has no root: no prompt, even though another window has one.
  device.application().addWindow(
      std::make_shared<sim::SimWindow>(sim::SimViewController::make(device.context()), false));
  device.application().addWindow(std::make_shared<sim::SimWindow>(nullptr, true));
  bridge->presentUpdatePrompt(58);
  EXPECT_TRUE(device.effects().ofKind("alert.present").empty());
  EXPECT_TRUE(device.effects().ofKind("viewController.present").empty());
}

// An alert that notes any attempt to present over it.
class WatchedAlert : public platform::AlertController {
 public:
  WatchedAlert() : AlertController("Other", "An alert of the page", platform::AlertControllerStyle::Alert) {}
  void present(std::shared_ptr<platform::ViewController>, bool) override { ++presentAttempts; }
  int presentAttempts = 0;
};

TEST_F(UpdateDevice, NoPromptOverAnAlertOfAnyOrigin) {
  auto root = showKeyWindow();
  auto other = std::make_shared<WatchedAlert>();
  root->present(other, true);
  device.effects().clear();
  bridge->presentUpdatePrompt(58);
  EXPECT_EQ(other->presentAttempts, 0);
  EXPECT_TRUE(device.effects().ofKind("alert.present").empty());
  EXPECT_TRUE(device.effects().ofKind("present.refused").empty());  // not even tried
  EXPECT_EQ(device.alert(), other);
}

TEST_F(UpdateDevice, TwoChecksFindingTheSameBuildShowOneAlert) {
  showKeyWindow();
  serve(R"({"ios":{"build":58}})");
  bridge->checkForAppUpdate(false);
  bridge->checkForAppUpdate(true);
  device.run(1);
  EXPECT_EQ(requestCount(), 2u);
  EXPECT_EQ(device.effects().ofKind("alert.present").size(), 1u);
  EXPECT_TRUE(device.effects().ofKind("present.refused").empty());
  EXPECT_EQ(offeredBuild(), 58);
  EXPECT_EQ(device.alert(), nullptr);
}

TEST_F(UpdateDevice, LaterStoresTheOfferedBuildEvenALowerOne) {
  showKeyWindow();
  device.defaults().setInteger(58, kestrane::dismissedBuildKey);
  bridge->presentUpdatePrompt(57);  // a forced prompt for an older build
  ASSERT_TRUE(device.tapAlert(kLater));
  EXPECT_EQ(device.defaults().integerForKey(kestrane::dismissedBuildKey), 58);  // the handler runs after the tap
  device.drain();
  EXPECT_EQ(stored(kestrane::dismissedBuildKey), DefaultsValue(std::int64_t{57}));
  EXPECT_EQ(device.alert(), nullptr);
}

TEST(UpdatePrompt, AfterLaterOnALowerBuildAnAutomaticCheckOffersTheHigherOneAgain) {
  sim::Device device(optionsWithBuild("56"));
  device.platform().updateSiteOrigin = kOrigin;
  auto bridge = std::make_shared<kestrane::KestranePlatformNative>(device.platformRef());
  device.application().addWindow(
      std::make_shared<sim::SimWindow>(sim::SimViewController::make(device.context()), true));
  device.defaults().setInteger(58, kestrane::dismissedBuildKey);
  // The first canned answer whose prefix matches serves: the check a day later
  // (its own "t") hears of 58, the forced one now of 57.
  device.urlSession().respond(std::string(kManifest) + "?t=1735776001", 200, R"({"ios":{"build":58}})", 0.2);
  device.urlSession().respond(kManifest, 200, R"({"ios":{"build":57}})", 0.2);

  bridge->checkForAppUpdate(true);
  device.run(1);
  ASSERT_TRUE(device.tapAlert(kLater));
  device.drain();
  EXPECT_EQ(device.defaults().integerForKey(kestrane::dismissedBuildKey), 57);

  device.run(86400);  // now kNow + 86401
  bridge->checkForAppUpdate(false);
  device.run(1);
  ASSERT_EQ(device.effects().ofKind("http.request").size(), 2u);
  ASSERT_TRUE(device.tapAlert(kLater));
  device.drain();
  EXPECT_EQ(device.defaults().integerForKey(kestrane::dismissedBuildKey), 58);
}

TEST_F(UpdateDevice, UpdateOpensTheDownloadPageAndStoresNothing) {
  showKeyWindow();
  device.defaults().setInteger(50, kestrane::dismissedBuildKey);
  bridge->presentUpdatePrompt(58);
  device.effects().clear();
  ASSERT_TRUE(device.tapAlert(kUpdate));
  device.drain();
  auto opened = device.effects().ofKind("open");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["url"], "https://kestrane.example/apps/platform");
  EXPECT_EQ(opened[0]["options"], Json::object());
  EXPECT_TRUE(device.effects().ofKind("defaults.").empty());
  EXPECT_EQ(device.defaults().integerForKey(kestrane::dismissedBuildKey), 50);
  EXPECT_EQ(device.alert(), nullptr);
}

TEST_F(UpdateDevice, UpdateWithAnOriginThatIsNoUrlOpensNothing) {
  showKeyWindow();
  device.platform().updateSiteOrigin = "https://kestrane example";  // a setting: set before the prompt
  bridge->presentUpdatePrompt(58);
  ASSERT_TRUE(device.tapAlert(kUpdate));
  device.drain();
  EXPECT_TRUE(device.effects().ofKind("open").empty());
  EXPECT_EQ(device.alert(), nullptr);
}

}  // namespace
