// The notification permission as the page sees it, and its reports to the page.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Platform.h"

namespace kestrane {

class KestranePlatformNative;

enum class PermissionState { Granted, Denied, Default };

// "granted", "denied", "default".
const char* permissionStateText(PermissionState state);
PermissionState permissionStateFromStatus(std::int64_t rawStatus);
// The report line for a state.
std::string permissionReportScript(PermissionState state);

// Completion runs on the notification centre's queue.
void fetchPermissionState(platform::Platform& platform, std::function<void(PermissionState)> completion);
// For the "permission" action. Holds the bridge weakly.
void askNotificationPermission(const std::weak_ptr<KestranePlatformNative>& bridge);
// Called by attach; holds the web view and the bridge weakly. A delivered
// report is also kept by the bridge for later documents.
void reportPermissionAfterAttach(platform::Platform& platform, const std::weak_ptr<platform::WebView>& webView,
                                 const std::weak_ptr<KestranePlatformNative>& bridge = {});
// Evaluates the report line in the web view. Main thread.
void reportPermissionState(PermissionState state, platform::WebView& webView);

}  // namespace kestrane
