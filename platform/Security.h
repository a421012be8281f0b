// Security: the key store (SecItem-like) and the secure random source.
//
// Contract:
//  - Queries and items are dictionaries of attribute names (the platform's
//    constant names, e.g. "kSecClass") to values; their entries are what the
//    caller put in, in that order. Text constants are their platform names, e.g.
//    "kSecClassGenericPassword".
//  - Every call returns an OSStatus (below). Nothing throws.
//  - `add` never replaces: an item already there under the same key answers
//    errSecDuplicateItem and stays as it is. This is the only guarantee against
//    two users making two items that callers may rely on. The key is (class,
//    service, account) within the store's one access group, for items that are
//    not synchronizable: the phone's keychain also keys an item by
//    kSecAttrAccessGroup and kSecAttrSynchronizable, and the system's calls name
//    neither (a query without kSecAttrSynchronizable matches only items that do
//    not synchronize). A host whose store has more than one access group (an app
//    that shares its keychain with an extension) names the item's group in every
//    call, so that a read cannot find another group's item.
//  - `transaction` runs `body` once and returns a status. It promises neither
//    rollback nor a lock across processes, since not every key store has them
//    (the phone's keychain has neither): the calls made inside take effect as
//    they are made and may stay in effect when `body` returns false or the
//    status is a failure. A store that can (the desktop files) keeps other users
//    of the same store out while `body` runs and undoes it whole on failure;
//    every store keeps other threads of the process out (on the phone a lock of
//    the process's own around `body`). A failure status means the body's changes
//    may or may not have been kept.
//  - A call may keep its thread waiting until the store answers, with no time
//    limit: the phone's SecItem calls block and take no timeout (the first calls
//    after boot, a busy keychain daemon). A store answers only once the work it
//    started has ended, never while it may still change something.
//  - A store that refuses access for now (locked, busy, unlock refused, no answer
//    in time) answers errSecInteractionNotAllowed or errSecAuthFailed and that
//    call changed nothing; no store shows the user a prompt. A store may refuse
//    rather than wait: the desktop stores answer errSecInteractionNotAllowed
//    instead of waiting more than a few frames on another user of the store or on
//    a stalled service; the phone's keychain refuses before first unlock (items
//    readable after first unlock). How long a caller's thread may be kept is the
//    caller's affair: code that must not stall keeps these calls off its thread.
//  - The secure box calls on the main thread, so each of its calls costs that
//    thread what the store takes (the desktop stores: a few frames at most).
//    After a refusal it leaves the store alone for a while (App/secure), so a
//    burst of requests against a refusing store costs one wait, not one a
//    request.
//  - The random source is cryptographically secure; a failure is a status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Foundation.h"

namespace platform {

using OSStatus = std::int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecInteractionNotAllowed = -25308;
inline constexpr OSStatus errSecAuthFailed = -25293;
inline constexpr OSStatus errSecNotAvailable = -25291;
inline constexpr OSStatus errSecParam = -50;

inline constexpr const char* kSecClass = "kSecClass";
inline constexpr const char* kSecClassGenericPassword = "kSecClassGenericPassword";
inline constexpr const char* kSecAttrService = "kSecAttrService";
inline constexpr const char* kSecAttrAccount = "kSecAttrAccount";
inline constexpr const char* kSecAttrAccessible = "kSecAttrAccessible";
inline constexpr const char* kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly =
    "kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly";
inline constexpr const char* kSecAttrSynchronizable = "kSecAttrSynchronizable";
inline constexpr const char* kSecValueData = "kSecValueData";
inline constexpr const char* kSecReturnData = "kSecReturnData";
inline constexpr const char* kSecMatchLimit = "kSecMatchLimit";
inline constexpr const char* kSecMatchLimitOne = "kSecMatchLimitOne";

// A value in a query or item: a text constant or string, a Boolean, or data.
using KeychainValue = std::variant<std::string, bool, Bytes>;
using KeychainQuery = std::vector<std::pair<std::string, KeychainValue>>;

class Keychain {
 public:
  virtual ~Keychain() = default;
  // SecItemCopyMatching. On success with kSecReturnData, `*result` is the data.
  virtual OSStatus copyMatching(const KeychainQuery& query, std::optional<KeychainValue>* result) = 0;
  // SecItemAdd, asking for no result back.
  virtual OSStatus add(const KeychainQuery& attributes) = 0;
  // SecItemDelete.
  virtual OSStatus deleteItems(const KeychainQuery& query) = 0;
  // See the contract above: no rollback and no cross-process lock promised.
  virtual OSStatus transaction(const std::function<bool()>& body) = 0;
};

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // SecRandomCopyBytes(kSecRandomDefault, count, bytes).
  virtual OSStatus copyBytes(std::size_t count, std::uint8_t* bytes) = 0;
};

}  // namespace platform
