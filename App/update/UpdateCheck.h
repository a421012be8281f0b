// The update check and the update prompt, over the platform alone (the bridge's
// checkForAppUpdate and presentUpdatePrompt hand them its platform).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Platform.h"

namespace kestrane {

inline constexpr double updateCheckInterval = 86400;
inline constexpr double updateRequestTimeout = 8;
inline constexpr const char* lastCheckKey = "kestrane_update_last_check";
inline constexpr const char* dismissedBuildKey = "kestrane_update_dismissed_build";
inline constexpr const char* manifestPath = "/downloads/platform-version.json";
inline constexpr const char* downloadPagePath = "/apps/platform";

// The HTTPS origin of the maker's site: the platform's setting, or the build's
// when the platform sets none.
std::string updateSiteOrigin(const platform::Platform& platform);

// The check: throttled unless `force`, then the manifest request. Main thread.
void checkForAppUpdate(platform::Platform& platform, bool force);
// Runs on the URL session's queue.
void handleUpdateManifest(platform::Platform& platform, const std::optional<std::string>& body, bool force);
std::int64_t manifestBuildNumber(const std::optional<platform::Json>& value);
// The string rule of manifestBuildNumber: empty when the text is not a strict
// decimal integer in the signed 64-bit range.
std::optional<std::int64_t> parseStrictDecimal(const std::string& text);

// The prompt for `build` over the key window's top controller, unless an alert
// is shown already; main thread only.
void presentUpdatePrompt(platform::Platform& platform, std::int64_t build);
void openUpdateDownloadPage(platform::Platform& platform);
void rememberDismissedBuild(platform::Platform& platform, std::int64_t build);

}  // namespace kestrane
