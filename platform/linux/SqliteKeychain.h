// The key store (platform/Security.h) in <dataDir>/keychain.sqlite3.
//
// Contract: the file is made with mode 0600 in a 0700 folder. A store that
// cannot be opened still yields a key store; its calls then answer the store's
// "not available" status rather than crash.
#pragma once

#include <memory>
#include <string>

#include "platform/Platform.h"

namespace linuxp {

std::shared_ptr<platform::Keychain> makeSqliteKeychain(const std::string& dataDir);

}  // namespace linuxp
