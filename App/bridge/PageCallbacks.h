// The page-callback lines: the only way the native side answers the page. Each
// is "window.<name> && window.<name>('<arg>'[, '<arg>'])" plus an optional ";".
#pragma once

#include <string>
#include <string_view>

namespace kestrane {

// window.__kestraneVersionInfo && window.__kestraneVersionInfo('<version>', '<build>');
std::string versionInfoLine(std::string_view version, std::string_view build);
// window.__kestraneNativePermission && window.__kestraneNativePermission('<state>');
std::string permissionReportLine(std::string_view state);
// window.__kestraneSecureResult && window.__kestraneSecureResult('<id>', '<value>')
// with every backslash and apostrophe removed from id and value.
std::string secureResultLine(std::string_view id, std::string_view value);

}  // namespace kestrane
