// AES-256-GCM (platform/CryptoKit.h) over OpenSSL's EVP interface.
#pragma once

#include <memory>

#include "platform/Platform.h"

namespace linuxp {

// Nonces are drawn from `random`.
std::shared_ptr<platform::AESGCM> makeOpenSSLAESGCM(std::shared_ptr<platform::RandomSource> random);

}  // namespace linuxp
