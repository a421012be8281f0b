// The secure box: the device key in the key store, and the secure handlers.
#pragma once

#include <optional>
#include <string>

#include "platform/Platform.h"

namespace kestrane {

class KestranePlatformNative;

class KestraneSecureBox {
 public:
  const std::string service;
  const std::string account;

  // The one box of the system.
  static const KestraneSecureBox& box();

  std::optional<platform::Bytes> readKey(platform::Platform& platform) const;
  void storeKey(platform::Platform& platform, const platform::Bytes& key) const;
  std::optional<platform::SymmetricKey> loadOrCreateKey(platform::Platform& platform) const;
  void deleteKey(platform::Platform& platform) const;
};

// The handlers of "secureEncrypt", "secureDecrypt" and "secureWipe". Each
// encrypt/decrypt answers exactly once through bridge.sendSecureResult.
void handleSecureEncrypt(KestranePlatformNative& bridge, const std::string& id, const std::string& data);
void handleSecureDecrypt(KestranePlatformNative& bridge, const std::string& id, const std::string& data);
void handleSecureWipe(KestranePlatformNative& bridge);

}  // namespace kestrane
