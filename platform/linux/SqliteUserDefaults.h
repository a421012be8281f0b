// The user defaults (platform/Foundation.h) in <dataDir>/defaults.sqlite3.
//
// Contract: the file is made with mode 0600 in a 0700 folder. A store that
// cannot be opened still yields user defaults rather than crash: every key
// then reads as absent and writes are dropped.
#pragma once

#include <memory>
#include <string>

#include "platform/Platform.h"

namespace linuxp {

std::shared_ptr<platform::UserDefaults> makeSqliteUserDefaults(const std::string& dataDir);

}  // namespace linuxp
