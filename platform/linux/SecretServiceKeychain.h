// The key store in the desktop's session keyring (the Secret Service: GNOME
// Keyring, KWallet), and the desktop's choice between it and the SQLite file.
//
// Contract (beside platform/Security.h's):
//  - Items live under the schema "com.kestrane.platform.KeychainItem" with the
//    attributes class, service, account, accessible and synchronizable ("true"
//    or "false"); the secret is the item's data as it is. So
//    `secret-tool search service com.kestrane.platform.offline` finds the key.
//  - New items go to the keyring's default collection. A locked collection or
//    item, a refused unlock and a keyring that does not answer within
//    `timeoutMs` answer errSecInteractionNotAllowed and change nothing; the
//    store never asks the keyring to unlock (that would show a prompt).
//  - A keyring that went away answers errSecNotAvailable; the store connects
//    again on a later call, so a keyring that comes back is used again.
//  - `add` answers errSecDuplicateItem when an item is there already (the
//    Secret Service itself would keep both). Several items for one (class,
//    service, account), made by someone else, read as the oldest one.
//  - `transaction` holds an advisory lock on `lockPath` (when given) against
//    the store's other users, other processes included, waiting at most
//    `timeoutMs` for it; it rolls nothing back.
#pragma once

#include <memory>
#include <string>

#include "platform/Platform.h"

namespace linuxp {

struct SecretServiceOptions {
  // Longest wait of the calling thread for one answer of the keyring (a call
  // asks it once to three times: search, find the collection, create).
  int timeoutMs = 50;
  // The lock file of `transaction`; none when empty.
  std::string lockPath;
};

std::shared_ptr<platform::Keychain> makeSecretServiceKeychain(SecretServiceOptions options);

// True when a Secret Service owns its name on the session bus now (a keyring
// that D-Bus could start, but that is not running, does not count).
bool secretServiceRunning();

// The key store over the session keyring (`keyring`), with the items of
// <dataDir>/keychain.sqlite3 moved into it: an item that the file holds is
// added to the keyring, read back and compared, and only then deleted from the
// file; while that cannot be done (keyring locked, a failure at any step) the
// file's item stays in use, and the move is tried again on the next call. A
// keyring item is never overwritten by the move: when both hold an item for the
// same name and they differ, the keyring's is used and the file's is kept as it
// is. The file is never created here. The store's users (other processes
// included) are kept apart by <dataDir>/keychain.lock.
std::shared_ptr<platform::Keychain> makeMigratingKeychain(std::shared_ptr<platform::Keychain> keyring,
                                                          const std::string& dataDir, int lockTimeoutMs = 50);

// The desktop's key store: the session keyring, with the file's items moved
// into it, when a Secret Service runs on the session bus; otherwise the SQLite
// file store, as on a machine with no desktop session. The choice is written
// once to the standard error.
std::shared_ptr<platform::Keychain> makeDesktopKeychain(const std::string& dataDir);

}  // namespace linuxp
