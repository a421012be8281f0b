// The key store in the desktop's session keyring (the Secret Service: GNOME
// Keyring, KWallet), and the desktop's choice between it and the SQLite file.
//
// Contract (beside platform/Security.h's):
//  - Items live under the schema "com.kestrane.platform.KeychainItem" with the
//    attributes class, service, account, accessible, synchronizable ("true"
//    or "false") and profile; the secret is the item's data as it is. So
//    `secret-tool search service com.kestrane.platform.offline` finds the keys.
//  - Each data folder has items of its own: "profile" is the folder's id, a
//    random one kept in <dataFolder>/keychain.id and made just before the
//    folder's first item. A store sees only its folder's items, so no folder
//    reads or deletes another's. A folder copied whole (keychain.id with it)
//    shares its items with the copy, as it shares the data sealed under them.
//  - Items without "profile" were made before folders had ids, when one item
//    served every folder. The default data folder adopts them (gives them its
//    id in place, once) when it has no item of that name of its own; no other
//    folder sees them. An item planted before the folder made its own is
//    adopted likewise: anything running as the same user can plant one.
//  - A keychain.id that cannot be read as an id makes every call answer
//    errSecNotAvailable; it is never replaced (the folder's items carry it).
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
  // The data folder whose items the store sees (see above). Empty: only the
  // items without "profile" (the form before folders had ids).
  std::string dataFolder;
  // The default data folder's store, which adopts the items without "profile".
  bool adoptsItemsWithoutProfile = false;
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

// True when the folder's key store has used the session keyring: it has a
// keychain.id, or the keychain.lock that only the keyring's store makes (the
// sign that a version before folder ids kept the folder's key there).
bool dataFolderUsesKeyring(const std::string& dataDir);

// The desktop's key store over <dataDir>:
//  - a Secret Service runs on the session bus: the session keyring, the
//    folder's own items (adopting those without "profile" when dataDir is the
//    default data folder), with the file's items moved into it;
//  - none runs, and the folder has used the keyring: a store that refuses for
//    now (every call answers errSecNotAvailable, nothing is made or deleted
//    anywhere) until a Secret Service runs again (looked for at most once a
//    second), then the keyring's store as above. A key made in the file then
//    would split the folder's data between two keys, and the keyring's would
//    win when it came back;
//  - otherwise the SQLite file store, as on a machine with no desktop session.
// The choice is written once, one line, to the standard error. `timeoutMs` is
// the keyring's and the lock's wait (SecretServiceOptions::timeoutMs).
std::shared_ptr<platform::Keychain> makeDesktopKeychain(const std::string& dataDir, int timeoutMs = 50);

}  // namespace linuxp
