#include "UpdateCheck.h"

#include "App/bridge/KestranePlatformNative.h"

namespace kestrane {
// Placeholder bodies until the update work lands.
std::string updateSiteOrigin() { return KESTRANE_UPDATE_SITE_ORIGIN; }
void overrideUpdateSiteOrigin(std::string) {}
void handleUpdateManifest(platform::Platform&, const std::optional<std::string>&, bool) {}
std::int64_t manifestBuildNumber(const std::optional<platform::Json>&) { return 0; }
std::optional<std::int64_t> parseStrictDecimal(const std::string&) { return std::nullopt; }
void openUpdateDownloadPage(platform::Platform&) {}
void rememberDismissedBuild(platform::Platform&, std::int64_t) {}
void KestranePlatformNative::checkForAppUpdate(bool) {}
void KestranePlatformNative::presentUpdatePrompt(std::int64_t) {}
}  // namespace kestrane
