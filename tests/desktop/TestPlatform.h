// The desktop platform as the app builds it, for attaching the bridge to a test
// window's web view: the stores (the key store's file too) in `dir`, a fixed
// version, build and time zone, a notification center that is refused when it
// asks. A test sets the options it records, or replaces members after.
#pragma once

#include <memory>
#include <string>

#include "hosts/desktop/DesktopPlatform.h"

namespace desktoptest {

inline desktophost::DesktopPlatformOptions testPlatformOptions(const std::string& dir) {
  desktophost::DesktopPlatformOptions options;
  options.dataDirectory = dir;
  options.bundleVersion = "1.4.0";
  options.bundleBuild = "57";
  options.timeZone = "UTC";
  options.keyStore = desktophost::DesktopPlatformOptions::KeyStore::DataFolder;
  return options;
}

inline std::shared_ptr<platform::Platform> desktopPlatform(const std::string& dir) {
  return desktophost::makeDesktopPlatform(testPlatformOptions(dir)).platform;
}

}  // namespace desktoptest
