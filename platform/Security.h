// Security: the key store (SecItem-like) and the secure random source.
//
// Contract:
//  - Queries and items are dictionaries of attribute names (the platform's
//    constant names, e.g. "kSecClass") to values; their entries are what the
//    caller put in, in that order. Text constants are their platform names, e.g.
//    "kSecClassGenericPassword".
//  - Every call returns an OSStatus (below). Nothing throws.
//  - `add` never replaces: an item already there for the same (class, service,
//    account) answers errSecDuplicateItem and stays as it is. This is the only
//    guarantee against two users making two items that callers may rely on.
//  - `transaction` runs `body` once and returns a status. It promises neither
//    rollback nor a lock across processes, since not every key store has them
//    (the phone's keychain has neither): the calls made inside take effect as
//    they are made and may stay in effect when `body` returns false or the
//    status is a failure. A store that can (the desktop files) keeps other users
//    of the same store out while `body` runs and undoes it whole on failure;
//    every store keeps other threads of the process out. A failure status means
//    the body's changes may or may not have been kept.
//  - A store that refuses access for now (locked, busy, unlock refused, no
//    answer in time) answers errSecInteractionNotAllowed or errSecAuthFailed and
//    changes nothing; no store shows the user a prompt. No call keeps the
//    main thread waiting on another user of the store or on a stalled store
//    for more than a few frames: a store that would have to wait longer
//    answers errSecInteractionNotAllowed instead.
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
