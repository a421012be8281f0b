// The notification permission as the page sees it, and its reports to the page.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Platform.h"

namespace kestrane {

enum class PermissionState { Granted, Denied, Default };

// "granted", "denied", "default".
const char* permissionStateText(PermissionState state);
PermissionState permissionStateFromStatus(std::int64_t rawStatus);

// Receives a permission report line (permissionReportLine of the state's word)
// on the main queue; the receiver decides which web view it goes to.
using PermissionReport = std::function<void(const std::string& reportLine)>;

// Completion runs on the notification center's queue.
void fetchPermissionState(platform::Platform& platform, std::function<void(PermissionState)> completion);
// The current state, reported once. Nothing is asked without a receiver.
void reportCurrentPermission(platform::Platform& platform, PermissionReport report);
// Asks the user (the "permission" action), then reports the answer: the flag
// alone decides, so a failed request reports "denied". Nothing is asked
// without a receiver.
void requestPermissionAndReport(platform::Platform& platform, PermissionReport report);

}  // namespace kestrane
