// The attributes a key-store query or item may carry, parsed and type-checked,
// and which of them each call takes: one reading for every key store (the
// desktop's files and keyring, the simulated device's), so that they refuse the
// same queries.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "platform/Security.h"

namespace platform {

// `data` points into the parsed query.
struct KeychainAttributes {
  std::optional<std::string> cls, service, account, accessible;
  std::optional<bool> synchronizable, returnData;
  std::optional<std::string> matchLimit;
  const Bytes* data = nullptr;
};

// False on an attribute no store here knows, or of the wrong kind, and on a
// query without a class.
inline bool parseKeychainQuery(const KeychainQuery& query, KeychainAttributes& out) {
  for (const auto& entry : query) {
    // Not a structured binding: clang before 16 cannot capture one in a lambda.
    const std::string& name = entry.first;
    const KeychainValue& value = entry.second;
    auto text = [&](std::optional<std::string>& slot) {
      if (const auto* s = std::get_if<std::string>(&value)) {
        slot = *s;
        return true;
      }
      return false;
    };
    auto flag = [&](std::optional<bool>& slot) {
      if (const auto* b = std::get_if<bool>(&value)) {
        slot = *b;
        return true;
      }
      return false;
    };
    bool ok;
    if (name == kSecClass) {
      ok = text(out.cls);
    } else if (name == kSecAttrService) {
      ok = text(out.service);
    } else if (name == kSecAttrAccount) {
      ok = text(out.account);
    } else if (name == kSecAttrAccessible) {
      ok = text(out.accessible);
    } else if (name == kSecAttrSynchronizable) {
      ok = flag(out.synchronizable);
    } else if (name == kSecReturnData) {
      ok = flag(out.returnData);
    } else if (name == kSecMatchLimit) {
      ok = text(out.matchLimit);
    } else if (name == kSecValueData) {
      out.data = std::get_if<Bytes>(&value);
      ok = out.data != nullptr;
    } else {
      ok = false;
    }
    if (!ok) return false;
  }
  return out.cls.has_value();
}

// The key-store calls, for the attributes each one takes.
enum class KeychainCall { CopyMatching, Add, Delete };

// Parses `query` for `call`: false (the store answers errSecParam) when it does
// not parse, or carries what that call does not take. A search matches by
// class, service and account only, at most one item; an add names its item
// whole and asks nothing back; a delete matches by attributes and holds no data.
inline bool parseKeychainQuery(KeychainCall call, const KeychainQuery& query, KeychainAttributes& out) {
  if (!parseKeychainQuery(query, out)) return false;
  switch (call) {
    case KeychainCall::CopyMatching:
      return !out.accessible && !out.synchronizable && !out.data &&
             (!out.matchLimit || *out.matchLimit == kSecMatchLimitOne);
    case KeychainCall::Add:
      return out.service && out.account && !out.returnData && !out.matchLimit;
    case KeychainCall::Delete:
      return !out.returnData && !out.matchLimit && !out.data;
  }
  return false;
}

}  // namespace platform
