#include "SystemRandom.h"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <cerrno>

namespace linuxp {
namespace {

class SystemRandom : public platform::RandomSource {
 public:
  platform::OSStatus copyBytes(std::size_t count, std::uint8_t* bytes) override {
    if (count > 0 && !bytes) return platform::errSecParam;
    std::size_t done = 0;
    while (done < count) {
      ssize_t n = ::getrandom(bytes + done, count - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        OPENSSL_cleanse(bytes, count);
        return platform::errSecNotAvailable;
      }
      done += static_cast<std::size_t>(n);
    }
    return platform::errSecSuccess;
  }
};

}  // namespace

std::shared_ptr<platform::RandomSource> makeSystemRandom() { return std::make_shared<SystemRandom>(); }

}  // namespace linuxp
