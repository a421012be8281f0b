// The secure box: the device key in the key store, and the secure handlers.
#pragma once

#include <optional>
#include <string>

#include "App/page/PageCallbacks.h"
#include "platform/Platform.h"

namespace kestrane {

class KestraneSecureBox {
 public:
  const std::string service;
  const std::string account;

  // The one box of the system.
  static const KestraneSecureBox& box();

  std::optional<platform::SymmetricKey> loadOrCreateKey(platform::Platform& platform) const;
  void deleteKey(platform::Platform& platform) const;
};

// The handlers of "secureEncrypt", "secureDecrypt" and "secureWipe". Each
// encrypt/decrypt answers exactly once, with its secure-result line, through
// `answer` before it returns; without an answer callback it does nothing.
void handleSecureEncrypt(platform::Platform& platform, const PageAnswer& answer, const std::string& id,
                         const std::string& data);
void handleSecureDecrypt(platform::Platform& platform, const PageAnswer& answer, const std::string& id,
                         const std::string& data);
void handleSecureWipe(platform::Platform& platform);

}  // namespace kestrane
