#include "PageCallbacks.h"

namespace kestrane {
// Placeholder bodies until the bridge work lands.
std::string versionInfoLine(std::string_view, std::string_view) { return {}; }
std::string permissionReportLine(std::string_view) { return {}; }
std::string secureResultLine(std::string_view, std::string_view) { return {}; }
}  // namespace kestrane
