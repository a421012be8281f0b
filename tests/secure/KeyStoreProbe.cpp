// Loads the device key once through the desktop's key store over DATA_DIR and
// prints it in hex, or "none"; a store that answers "busy" is asked again, up
// to ATTEMPTS times, as a page would.
//   key_store_probe DATA_DIR [ATTEMPTS]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "App/secure/KestraneSecureBox.h"
#include "platform/linux/SecretServiceKeychain.h"
#include "platform/linux/SystemRandom.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int attempts = argc > 2 ? std::atoi(argv[2]) : 1;
  platform::Platform platform;
  platform.keychain = linuxp::makeDesktopKeychain(argv[1]);
  platform.random = linuxp::makeSystemRandom();
  std::optional<platform::SymmetricKey> key;
  for (int i = 0; i < attempts && !key; ++i) key = kestrane::KestraneSecureBox::box().loadOrCreateKey(platform);
  if (!key) {
    std::puts("none");
    return 0;
  }
  for (auto b : key->bytes()) std::printf("%02x", b);
  std::puts("");
  return 0;
}
