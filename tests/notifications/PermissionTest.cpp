// The permission state, its report line, and the reports after attachment and
// after a request: right state, right web view, on the main queue, held weakly.
#include <gtest/gtest.h>

#include "App/bridge/KestranePlatformNative.h"
#include "App/notifications/Permission.h"
#include "App/page/PageCallbacks.h"
#include "Rig.h"
#include "platform/linux/DefaultNotificationCenter.h"

namespace {

using kestrane::PermissionState;
using notiftest::Rig;
using testsupport::RecordingWebView;

TEST(PermissionState, EveryRawStatusMapsToItsWord) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "default"}, {1, "denied"},  {2, "granted"},  {3, "granted"},
      {4, "default"}, {5, "default"}, {-1, "default"}, {1LL << 40, "default"},
  };
  for (const auto& [status, word] : cases)
    EXPECT_EQ(kestrane::permissionStateText(kestrane::permissionStateFromStatus(status)), word) << status;
}

TEST(PermissionState, ReportLineIsExactlyTheGuardedCallWithTheWord) {
  const std::pair<PermissionState, const char*> cases[] = {{PermissionState::Granted, "granted"},
                                                           {PermissionState::Denied, "denied"},
                                                           {PermissionState::Default, "default"}};
  for (const auto& [state, word] : cases)
    EXPECT_EQ(kestrane::permissionReportLine(kestrane::permissionStateText(state)), notiftest::permissionLine(word));
}

struct BridgeRig : Rig {
  BridgeRig() : bridge(std::make_shared<kestrane::KestranePlatformNative>(sharedPlatform)) {
    // What attach reaches besides the web view and the notification center.
    platform.mainBundle = std::make_shared<sim::SimBundle>(std::nullopt);
    platform.defaultCenter = std::make_shared<linuxp::DefaultNotificationCenter>();
  }
  // Attaches the bridge to `webView` as the search does, runs the permission
  // report attach makes, and forgets the lines attach evaluated.
  void attach(const std::shared_ptr<RecordingWebView>& webView) {
    bridge->attach(webView);
    settle();
    webView->lines.clear();
    webView->queues.clear();
  }
  std::shared_ptr<kestrane::KestranePlatformNative> bridge;
};

TEST(ReportPermissionAfterAttach, ReportsTheCurrentStateIntoTheNamedWebViewOnTheMainQueue) {
  for (const auto& [status, word] : notiftest::statusWords()) {
    BridgeRig rig;
    rig.center->authorizationStatus = status;
    auto webView = rig.recordingWebView();
    rig.bridge->reportPermissionAfterAttach(webView);
    EXPECT_TRUE(webView->lines.empty()) << "evaluated inside the call";
    rig.settle();
    ASSERT_EQ(webView->lines.size(), 1u) << status;
    EXPECT_EQ(webView->lines[0], notiftest::permissionLine(word));
    EXPECT_EQ(webView->queues[0], "main");
    EXPECT_EQ(rig.effects.ofKind("notification.settings").size(), 1u);
  }
}

TEST(ReportPermissionAfterAttach, DropsTheReportWhenTheWebViewIsGoneAndKeepsItNotAlive) {
  BridgeRig rig;
  auto webView = rig.recordingWebView();
  std::weak_ptr<RecordingWebView> watch = webView;
  rig.bridge->reportPermissionAfterAttach(webView);
  webView.reset();
  EXPECT_TRUE(watch.expired());
  rig.settle();  // nothing to evaluate in, nothing crashes
  EXPECT_EQ(rig.effects.ofKind("notification.settings").size(), 1u);
}

TEST(AskNotificationPermission, ReportsTheUsersAnswerIntoTheAttachedWebView) {
  struct Case {
    std::int64_t status;
    bool userGrants;
    std::string failure;  // armed request failure, if any
    std::string reported;
    bool grantedWithError = false;  // the failure comes with permission given all the same
  };
  const std::vector<Case> cases = {
      {platform::UNAuthorizationStatusNotDetermined, true, "", "granted"},
      {platform::UNAuthorizationStatusNotDetermined, false, "", "denied"},
      {platform::UNAuthorizationStatusDenied, true, "", "denied"},  // refused before: no prompt, denied again
      {platform::UNAuthorizationStatusAuthorized, false, "", "granted"},
      {platform::UNAuthorizationStatusNotDetermined, true, "Error Domain=UNErrorDomain Code=1 \"(null)\"", "denied"},
      // The flag alone decides: an error beside a grant is not looked at.
      {platform::UNAuthorizationStatusNotDetermined, true, "Error Domain=UNErrorDomain Code=1 \"(null)\"", "granted",
       true},
      {platform::UNAuthorizationStatusDenied, false, "Error Domain=UNErrorDomain Code=1 \"(null)\"", "granted", true},
  };
  for (const auto& c : cases) {
    BridgeRig rig;
    rig.center->authorizationStatus = c.status;
    rig.center->userGrantsNextPrompt = c.userGrants;
    if (!c.failure.empty())
      rig.failures.failNext(
          c.grantedWithError ? "notification.requestAuthorization.granted" : "notification.requestAuthorization",
          c.failure);
    auto webView = rig.recordingWebView();
    rig.attach(webView);
    rig.bridge->askNotificationPermission();
    EXPECT_TRUE(webView->lines.empty());
    rig.settle();
    auto requests = rig.effects.ofKind("notification.requestAuthorization");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["options"], 7);
    ASSERT_EQ(webView->lines.size(), 1u) << c.reported;
    EXPECT_EQ(webView->lines[0], notiftest::permissionLine(c.reported));
    EXPECT_EQ(webView->queues[0], "main");
  }
}

TEST(AskNotificationPermission, GoesToTheWebViewAttachedWhenTheAnswerArrives) {
  BridgeRig rig;
  auto first = rig.recordingWebView();
  auto second = rig.recordingWebView();
  rig.attach(first);
  rig.bridge->askNotificationPermission();
  rig.bridge->attach(second);
  second->lines.clear();  // the page script and the version line
  rig.settle();
  EXPECT_TRUE(first->lines.empty());
  EXPECT_EQ(second->lines.size(), 2u);  // the report after its attach, and the answer
}

TEST(AskNotificationPermission, EvaluatesNothingWithoutAnAttachedWebView) {
  BridgeRig rig;
  auto webView = rig.recordingWebView();
  rig.attach(webView);
  rig.bridge->askNotificationPermission();
  webView.reset();  // the shell dropped it before the answer came
  rig.settle();

  BridgeRig never;
  never.bridge->askNotificationPermission();
  never.settle();
  EXPECT_EQ(never.effects.ofKind("notification.requestAuthorization").size(), 1u);
  EXPECT_EQ(never.center->authorizationStatus, platform::UNAuthorizationStatusAuthorized);  // asked all the same
}

TEST(AskNotificationPermission, HoldsTheBridgeOnlyWeakly) {
  BridgeRig rig;
  auto webView = rig.recordingWebView();
  rig.attach(webView);
  std::weak_ptr<kestrane::KestranePlatformNative> watch = rig.bridge;
  rig.bridge->askNotificationPermission();
  rig.bridge.reset();
  EXPECT_TRUE(watch.expired());
  rig.settle();
  EXPECT_TRUE(webView->lines.empty());

  // Gone between the answer and the hop to the main queue.
  BridgeRig late;
  auto held = std::make_shared<testsupport::PumpedQueue>();  // work waits until the test runs it
  late.attach(webView);
  late.platform.mainQueue = held;
  late.bridge->askNotificationPermission();
  late.settle();
  ASSERT_EQ(held->pending(), 1u);
  late.bridge.reset();
  held->drain();
  EXPECT_TRUE(webView->lines.empty());
}

// Without a receiver for the report, the user is not asked and the settings are not read.
TEST(PermissionReports, AskNothingWithoutAReceiver) {
  Rig rig;
  kestrane::requestPermissionAndReport(rig.platform, nullptr);
  kestrane::reportCurrentPermission(rig.platform, nullptr);
  rig.settle();
  EXPECT_TRUE(rig.effects.all().empty());
}

}  // namespace
