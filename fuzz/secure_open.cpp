// Opening arbitrary sealed forms. The input, taken as a combined form, never opens
// under the device key (a forged tag is out of reach), and a failed in-place open
// leaves no plaintext behind. The input sealed by the device opens back to
// itself, and with any one byte changed it does not. Through the handlers: the
// input as text and as base64 is answered "" exactly once, and the input sealed
// by the encrypt handler and handed to the decrypt handler comes back as sent,
// and with one character of the sealed form changed it does not, unless the
// change is only in the unused bits under the padding (the same bytes).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "App/secure/KestraneSecureBox.h"
#include "fuzz/support/FuzzCheck.h"
#include "platform/Base64.h"
#include "tests/support/BridgeRig.h"

using testsupport::BridgeRig;

namespace {

const platform::SymmetricKey& fixedKey() {
  static const std::vector<std::uint8_t> bytes(32, 0x42);
  static const platform::SymmetricKey key(bytes);
  return key;
}

// Runs one decrypt or encrypt request and returns its one answer.
std::string answer(BridgeRig& device, bool encrypt, const std::string& id, const std::string& data) {
  const std::size_t before = device.webView->lines.size();
  if (encrypt)
    kestrane::handleSecureEncrypt(device.bridge->platform(), device.bridge->pageAnswer(), id, data);
  else
    kestrane::handleSecureDecrypt(device.bridge->platform(), device.bridge->pageAnswer(), id, data);
  // The answer is evaluated later, on the main queue, never inside the handler.
  FUZZ_CHECK(device.webView->lines.size() == before);
  device.drain();
  FUZZ_CHECK(device.webView->lines.size() == before + 1);
  const auto value = testsupport::secureValue(device.webView->lines.back(), id);
  FUZZ_CHECK(value.has_value());
  return *value;
}

void checkInPlace(BridgeRig& device, const std::uint8_t* data, std::size_t size) {
  platform::AESGCM& aes = *device.platform.aesgcm;
  std::vector<std::uint8_t> form(data, data + size);
  FUZZ_CHECK(!aes.openInPlace(fixedKey(), form));
  if (size >= platform::kAESGCMOverhead) {
    const auto plain = std::span(form).subspan(platform::kAESGCMNonceSize, size - platform::kAESGCMOverhead);
    FUZZ_CHECK(std::all_of(plain.begin(), plain.end(), [](std::uint8_t b) { return b == 0; }));
  }

  std::vector<std::uint8_t> sealed(size + platform::kAESGCMOverhead);
  std::copy(data, data + size, sealed.begin() + platform::kAESGCMNonceSize);
  FUZZ_CHECK(aes.sealInPlace(fixedKey(), sealed));
  std::vector<std::uint8_t> opened = sealed;
  FUZZ_CHECK(aes.openInPlace(fixedKey(), opened));
  FUZZ_CHECK(std::equal(data, data + size, opened.begin() + platform::kAESGCMNonceSize));
  if (size > 0) {
    std::vector<std::uint8_t> altered = sealed;
    altered[data[0] % altered.size()] ^= static_cast<std::uint8_t>(1u << (data[size - 1] % 8));
    FUZZ_CHECK(!aes.openInPlace(fixedKey(), altered));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  BridgeRig device;
  checkInPlace(device, data, size);

  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string encoded = platform::base64Encode(std::span(data, size));
  FUZZ_CHECK(answer(device, false, "raw", text).empty());
  FUZZ_CHECK(answer(device, false, "b64", encoded).empty());

  const std::string sealed = answer(device, true, "seal", encoded);
  FUZZ_CHECK(sealed.size() == platform::base64EncodedLength(size + platform::kAESGCMOverhead));
  FUZZ_CHECK(answer(device, false, "open", sealed) == encoded);
  if (size > 0) {
    std::string altered = sealed;
    const std::size_t at = data[0] % (sealed.find_last_not_of('=') + 1);
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    altered[at] = alphabet[(std::string_view(alphabet).find(sealed[at]) + 1 + data[size - 1] % 63) % 64];
    const bool sameBytes = platform::base64Decode(altered) == platform::base64Decode(sealed);
    FUZZ_CHECK(answer(device, false, "altered", altered) == (sameBytes ? encoded : std::string()));
  }
  return 0;
}
