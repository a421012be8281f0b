#include "Permission.h"

namespace kestrane {
// Placeholder bodies until the notifications work lands.
const char* permissionStateText(PermissionState) { return "default"; }
PermissionState permissionStateFromStatus(std::int64_t) { return PermissionState::Default; }
std::string permissionReportScript(PermissionState) { return {}; }
void fetchPermissionState(platform::Platform&, std::function<void(PermissionState)>) {}
void askNotificationPermission(const std::weak_ptr<KestranePlatformNative>&) {}
void reportPermissionAfterAttach(platform::Platform&, const std::weak_ptr<platform::WebView>&) {}
void reportPermissionState(PermissionState, platform::WebView&) {}
}  // namespace kestrane
