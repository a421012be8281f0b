/*
 * Fills the info dictionary once, in the constructor; infoDictionary() only reads it afterwards.
 */
#include "DesktopBundle.h"

namespace linuxp {

DesktopBundle::DesktopBundle(std::string version, std::string build) {
  info_ = platform::Json::object();
  // Both strings are stored as given, even when empty.
  info_["CFBundleShortVersionString"] = std::move(version);
  info_["CFBundleVersion"] = std::move(build);
  info_["CFBundleIdentifier"] = "com.kestrane.platform";
  info_["CFBundleName"] = "Kestrane";
}

}  // namespace linuxp
