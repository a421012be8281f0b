#include "Permission.h"

#include <utility>

#include "App/bridge/KestranePlatformNative.h"
#include "App/bridge/PageCallbacks.h"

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

std::string permissionReportScript(PermissionState state) { return permissionReportLine(permissionStateText(state)); }

void fetchPermissionState(platform::Platform& platform, std::function<void(PermissionState)> completion) {
  if (!completion) return;
  platform.notificationCenter->getNotificationSettings(
      [completion = std::move(completion)](platform::NotificationSettings settings) {
        completion(permissionStateFromStatus(settings.authorizationStatus));
      });
}

void askNotificationPermission(const std::weak_ptr<KestranePlatformNative>& bridge) {
  auto strong = bridge.lock();
  if (!strong) return;
  platform::Platform& platform = strong->platform();
  strong.reset();  // the request must not keep the bridge alive
  platform::QueueRef mainQueue = platform.mainQueue;
  // The error is not looked at: the flag alone decides, so a failed request reports "denied".
  platform.notificationCenter->requestAuthorization(
      permissionRequestOptions, [bridge, mainQueue](bool granted, std::optional<platform::Error>) {
        const PermissionState state = granted ? PermissionState::Granted : PermissionState::Denied;
        if (bridge.expired()) return;
        mainQueue->async([bridge, state] {
          auto current = bridge.lock();
          if (!current) return;
          // The web view attached now, not the one of the request: the state is not kept.
          auto webView = current->attachedWebView.lock();
          if (!webView) return;
          reportPermissionState(state, *webView);
          current->keepReportedPermission(permissionReportScript(state), *webView);
        });
      });
}

void reportPermissionAfterAttach(platform::Platform& platform, const std::weak_ptr<platform::WebView>& webView,
                                 const std::weak_ptr<KestranePlatformNative>& bridge) {
  platform::QueueRef mainQueue = platform.mainQueue;
  fetchPermissionState(platform, [webView, bridge, mainQueue](PermissionState state) {
    mainQueue->async([webView, bridge, state] {
      // The report goes to the web view that was attached, or nowhere.
      auto target = webView.lock();
      if (!target) return;
      reportPermissionState(state, *target);
      if (auto current = bridge.lock()) current->keepReportedPermission(permissionReportScript(state), *target);
    });
  });
}

void reportPermissionState(PermissionState state, platform::WebView& webView) {
  webView.evaluateJavaScript(permissionReportScript(state));
}

}  // namespace kestrane
