// The permission state, its report line, and the reports after attachment and
// after a request: right state, right web view, on the main queue, held weakly.
#include <gtest/gtest.h>

#include "App/bridge/KestranePlatformNative.h"
#include "App/notifications/Permission.h"
#include "Rig.h"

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
  EXPECT_EQ(kestrane::permissionReportScript(PermissionState::Granted), notiftest::permissionLine("granted"));
  EXPECT_EQ(kestrane::permissionReportScript(PermissionState::Denied), notiftest::permissionLine("denied"));
  EXPECT_EQ(kestrane::permissionReportScript(PermissionState::Default), notiftest::permissionLine("default"));
}

TEST(ReportPermissionAfterAttach, ReportsTheCurrentStateIntoTheNamedWebViewOnTheMainQueue) {
  for (const auto& [status, word] : notiftest::statusWords()) {
    Rig rig;
    rig.centre->authorizationStatus = status;
    auto webView = rig.recordingWebView();
    kestrane::reportPermissionAfterAttach(rig.platform, webView);
    EXPECT_TRUE(webView->lines.empty()) << "evaluated inside the call";
    rig.scheduler.drain();
    ASSERT_EQ(webView->lines.size(), 1u) << status;
    EXPECT_EQ(webView->lines[0], notiftest::permissionLine(word));
    EXPECT_EQ(webView->queues[0], "main");
    EXPECT_EQ(rig.effects.ofKind("notification.settings").size(), 1u);
  }
}

TEST(ReportPermissionAfterAttach, DropsTheReportWhenTheWebViewIsGoneAndKeepsItNotAlive) {
  Rig rig;
  auto webView = rig.recordingWebView();
  std::weak_ptr<RecordingWebView> watch = webView;
  kestrane::reportPermissionAfterAttach(rig.platform, webView);
  webView.reset();
  EXPECT_TRUE(watch.expired());
  rig.scheduler.drain();  // nothing to evaluate in, nothing crashes
  EXPECT_EQ(rig.effects.ofKind("notification.settings").size(), 1u);
}

struct BridgeRig : Rig {
  BridgeRig() : bridge(std::make_shared<kestrane::KestranePlatformNative>(platform)) {}
  std::shared_ptr<kestrane::KestranePlatformNative> bridge;
};

TEST(AskNotificationPermission, ReportsTheUsersAnswerIntoTheAttachedWebView) {
  struct Case {
    std::int64_t status;
    bool userGrants;
    std::string failure;  // armed request failure, if any
    std::string reported;
  };
  const std::vector<Case> cases = {
      {platform::UNAuthorizationStatusNotDetermined, true, "", "granted"},
      {platform::UNAuthorizationStatusNotDetermined, false, "", "denied"},
      {platform::UNAuthorizationStatusDenied, true, "", "denied"},  // refused before: no prompt, denied again
      {platform::UNAuthorizationStatusAuthorized, false, "", "granted"},
      {platform::UNAuthorizationStatusNotDetermined, true, "Error Domain=UNErrorDomain Code=1 \"(null)\"", "denied"},
  };
  for (const auto& c : cases) {
    BridgeRig rig;
    rig.centre->authorizationStatus = c.status;
    rig.centre->userGrantsNextPrompt = c.userGrants;
    if (!c.failure.empty()) rig.failures.failNext("notification.requestAuthorization", c.failure);
    auto webView = rig.recordingWebView();
    rig.bridge->attachedWebView = webView;
    kestrane::askNotificationPermission(rig.bridge);
    EXPECT_TRUE(webView->lines.empty());
    rig.scheduler.drain();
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
  rig.bridge->attachedWebView = first;
  kestrane::askNotificationPermission(rig.bridge);
  rig.bridge->attachedWebView = second;
  rig.scheduler.drain();
  EXPECT_TRUE(first->lines.empty());
  EXPECT_EQ(second->lines.size(), 1u);
}

TEST(AskNotificationPermission, EvaluatesNothingWithoutAnAttachedWebView) {
  BridgeRig rig;
  auto webView = rig.recordingWebView();
  rig.bridge->attachedWebView = webView;
  kestrane::askNotificationPermission(rig.bridge);
  webView.reset();  // the shell dropped it before the answer came
  rig.scheduler.drain();

  BridgeRig never;
  kestrane::askNotificationPermission(never.bridge);
  never.scheduler.drain();
  EXPECT_EQ(never.effects.ofKind("notification.requestAuthorization").size(), 1u);
  EXPECT_EQ(never.centre->authorizationStatus, platform::UNAuthorizationStatusAuthorized);  // asked all the same
}

TEST(AskNotificationPermission, HoldsTheBridgeOnlyWeakly) {
  BridgeRig rig;
  auto webView = rig.recordingWebView();
  rig.bridge->attachedWebView = webView;
  std::weak_ptr<kestrane::KestranePlatformNative> watch = rig.bridge;
  kestrane::askNotificationPermission(rig.bridge);
  rig.bridge.reset();
  EXPECT_TRUE(watch.expired());
  rig.scheduler.drain();
  EXPECT_TRUE(webView->lines.empty());

  // Gone between the answer and the hop to the main queue.
  BridgeRig late;
  auto held = std::make_shared<testsupport::PumpedQueue>();  // work waits until the test runs it
  late.platform.mainQueue = held;
  late.bridge->attachedWebView = webView;
  kestrane::askNotificationPermission(late.bridge);
  late.scheduler.drain();
  ASSERT_EQ(held->pending(), 1u);
  late.bridge.reset();
  held->drain();
  EXPECT_TRUE(webView->lines.empty());
}

TEST(AskNotificationPermission, DoesNothingWhenTheBridgeIsAlreadyGone) {
  Rig rig;
  kestrane::askNotificationPermission(std::weak_ptr<kestrane::KestranePlatformNative>{});
  rig.scheduler.drain();
  EXPECT_TRUE(rig.effects.all().empty());
}

}  // namespace
