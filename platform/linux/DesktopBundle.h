// The desktop app's main bundle (platform/Foundation.h): an info dictionary of
// the version and build the project was built with, the bundle identifier and
// the name. Thread-safe (nothing in it changes).
#pragma once

#include <optional>
#include <string>

#include "platform/Platform.h"

namespace linuxp {

class DesktopBundle : public platform::Bundle {
 public:
  // Version and build as the project was built with them (CFBundleShortVersionString, CFBundleVersion).
  DesktopBundle(std::string version, std::string build);
  std::optional<platform::Json> infoDictionary() override { return info_; }

 private:
  platform::Json info_;
};

}  // namespace linuxp
