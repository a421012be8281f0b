#include "KestraneSecureBox.h"

#include "App/bridge/KestranePlatformNative.h"

namespace kestrane {
// Placeholder bodies until the secure-box work lands.
const KestraneSecureBox& KestraneSecureBox::box() {
  static const KestraneSecureBox b{"com.kestrane.platform.offline", "eqpjkjr-bdx-t3"};
  return b;
}
std::optional<platform::Bytes> KestraneSecureBox::readKey(platform::Platform&) const { return std::nullopt; }
void KestraneSecureBox::storeKey(platform::Platform&, const platform::Bytes&) const {}
std::optional<platform::SymmetricKey> KestraneSecureBox::loadOrCreateKey(platform::Platform&) const { return std::nullopt; }
void KestraneSecureBox::deleteKey(platform::Platform&) const {}
void handleSecureEncrypt(KestranePlatformNative&, const std::string&, const std::string&) {}
void handleSecureDecrypt(KestranePlatformNative&, const std::string&, const std::string&) {}
void handleSecureWipe(KestranePlatformNative&) {}
void KestranePlatformNative::sendSecureResult(const std::string&, std::string) {}
}  // namespace kestrane
