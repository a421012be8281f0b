#include "AppDelegate.h"

namespace kestrane {
// Placeholder bodies until the launch work lands.
AppDelegate::AppDelegate() = default;
bool AppDelegate::didFinishLaunchingWithOptions(platform::Application&, const std::optional<platform::Json>&) { return start(); }
bool AppDelegate::openURL(platform::Application&, const platform::URL&, const platform::Json&) { return false; }
bool AppDelegate::continueUserActivity(platform::Application&, const platform::UserActivity&, platform::RestorationHandler) { return false; }
bool AppDelegate::start() { return true; }
int programEntry(int, char**) { return 0; }
}  // namespace kestrane
