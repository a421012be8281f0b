// Real services that need no display, shared by the desktop host and by the
// simulated device when it runs on real stores (--state DIR).
//
// Contract:
//  - Data folders are created with mode 0700 and store files with mode 0600.
//  - A store that cannot be opened still yields a service; its calls then fail
//    with the store's "not available" outcome rather than crash.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/Platform.h"

namespace linuxp {

// $XDG_DATA_HOME/kestrane, or ~/.local/share/kestrane.
std::string defaultDataDirectory();
// Creates the folder (and parents) with mode 0700; false on failure.
bool ensurePrivateDirectory(const std::string& path);

// OpenSSL AES-256-GCM (EVP), nonces drawn from `random`.
std::shared_ptr<platform::AESGCM> makeOpenSSLAESGCM(std::shared_ptr<platform::RandomSource> random);
// The operating system's secure random source (getrandom).
std::shared_ptr<platform::RandomSource> makeSystemRandom();
// The key store in <dataDir>/keychain.sqlite3.
std::shared_ptr<platform::Keychain> makeSqliteKeychain(const std::string& dataDir);
// The user defaults in <dataDir>/defaults.sqlite3.
std::shared_ptr<platform::UserDefaults> makeSqliteUserDefaults(const std::string& dataDir);
// libcurl HTTPS session; completions run on `completionQueue`. `extraCAFile`
// adds a trusted authority (tests).
std::shared_ptr<platform::URLSession> makeCurlURLSession(platform::QueueRef completionQueue,
                                                         std::optional<std::string> extraCAFile);
// Calendar in the named IANA zone (or a fixed offset such as "+03:00"); empty
// name: the system's local zone. Null when the zone database has no such zone.
std::shared_ptr<platform::Calendar> makeGLibCalendar(const std::string& zoneName);

}  // namespace linuxp
