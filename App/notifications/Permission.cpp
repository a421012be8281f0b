#include "Permission.h"

#include <utility>

#include "App/page/PageCallbacks.h"

namespace kestrane {

namespace {
constexpr std::uint64_t permissionRequestOptions =
    platform::UNAuthorizationOptionAlert | platform::UNAuthorizationOptionSound | platform::UNAuthorizationOptionBadge;
static_assert(permissionRequestOptions == 7);
}  // namespace

const char* permissionStateText(PermissionState state) {
  switch (state) {
    case PermissionState::Granted:
      return "granted";
    case PermissionState::Denied:
      return "denied";
    case PermissionState::Default:
      break;
  }
  return "default";
}

// Provisional delivery counts as permission; an ephemeral authorization and any
// status this code does not know are treated as undecided.
PermissionState permissionStateFromStatus(std::int64_t rawStatus) {
  switch (rawStatus) {
    case platform::UNAuthorizationStatusDenied:
      return PermissionState::Denied;
    case platform::UNAuthorizationStatusAuthorized:
    case platform::UNAuthorizationStatusProvisional:
      return PermissionState::Granted;
    default:
      return PermissionState::Default;
  }
}

void fetchPermissionState(platform::Platform& platform, std::function<void(PermissionState)> completion) {
  if (!completion) return;
  platform.notificationCenter->getNotificationSettings(
      [completion = std::move(completion)](platform::NotificationSettings settings) {
        completion(permissionStateFromStatus(settings.authorizationStatus));
      });
}

namespace {

// Hands the state's report line to `report` on `mainQueue`.
void reportOnMainQueue(const platform::QueueRef& mainQueue, PermissionReport report, PermissionState state) {
  mainQueue->async([report = std::move(report), state] { report(permissionReportLine(permissionStateText(state))); });
}

}  // namespace

void reportCurrentPermission(platform::Platform& platform, PermissionReport report) {
  if (!report) return;
  fetchPermissionState(platform, [mainQueue = platform.mainQueue, report = std::move(report)](PermissionState state) {
    reportOnMainQueue(mainQueue, report, state);
  });
}

void requestPermissionAndReport(platform::Platform& platform, PermissionReport report) {
  if (!report) return;
  // The error is not looked at: the flag alone decides.
  platform.notificationCenter->requestAuthorization(
      permissionRequestOptions,
      [mainQueue = platform.mainQueue, report = std::move(report)](bool granted, std::optional<platform::Error>) {
        reportOnMainQueue(mainQueue, report, granted ? PermissionState::Granted : PermissionState::Denied);
      });
}

}  // namespace kestrane
