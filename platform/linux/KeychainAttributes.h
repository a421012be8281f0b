// The attributes a key-store query or item may carry, parsed and type-checked,
// shared by the desktop's key stores.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "platform/Security.h"

namespace linuxp {

// `data` points into the parsed query.
struct KeychainAttributes {
  std::optional<std::string> cls, service, account, accessible;
  std::optional<bool> synchronizable, returnData;
  std::optional<std::string> matchLimit;
  const platform::Bytes* data = nullptr;
};

// False on an attribute no store here knows, or of the wrong kind, and on a
// query without a class.
inline bool parseKeychainQuery(const platform::KeychainQuery& query, KeychainAttributes& out) {
  for (const auto& entry : query) {
    // Not a structured binding: clang before 16 cannot capture one in a lambda.
    const std::string& name = entry.first;
    const platform::KeychainValue& value = entry.second;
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
    if (name == platform::kSecClass) {
      ok = text(out.cls);
    } else if (name == platform::kSecAttrService) {
      ok = text(out.service);
    } else if (name == platform::kSecAttrAccount) {
      ok = text(out.account);
    } else if (name == platform::kSecAttrAccessible) {
      ok = text(out.accessible);
    } else if (name == platform::kSecAttrSynchronizable) {
      ok = flag(out.synchronizable);
    } else if (name == platform::kSecReturnData) {
      ok = flag(out.returnData);
    } else if (name == platform::kSecMatchLimit) {
      ok = text(out.matchLimit);
    } else if (name == platform::kSecValueData) {
      out.data = std::get_if<platform::Bytes>(&value);
      ok = out.data != nullptr;
    } else {
      ok = false;
    }
    if (!ok) return false;
  }
  return out.cls.has_value();
}

}  // namespace linuxp
