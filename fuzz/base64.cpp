// Strict base64 against a slow reference decoder: a text decodes exactly when the
// reference accepts it, to the same bytes, and re-encodes to the same text but
// for the bits under the padding, which decoding drops. Any bytes encode to the
// computed length and decode back. The length and in-place calls agree with the
// whole-text call.
#include "platform/Base64.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/FuzzCheck.h"

namespace {

constexpr char kAlphabetText[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// RFC 4648 section 4, read literally: groups of four, "=" only as the last one or
// two characters, nothing else; the bits under the padding are dropped.
std::optional<std::vector<std::uint8_t>> referenceDecode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') {
    ++pad;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  }
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size() - pad; ++i) {
    int v = sextet(text[i]);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  return out;
}

// The text with the bits under its padding cleared: the one encoding of what it
// decodes to.
std::string canonical(std::string_view text) {
  std::string out(text);
  std::size_t pad = out.size() - out.find_last_not_of('=') - 1;
  if (pad == 0 || pad > 2 || out.size() < 4) return out;
  char& last = out[out.size() - pad - 1];
  const int mask = pad == 1 ? 0x3c : 0x30;  // the sextet's bits that still carry data
  last = kAlphabetText[sextet(last) & mask];
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::span<const std::uint8_t> bytes(data, size);

  const auto expected = referenceDecode(text);
  const auto decoded = platform::base64Decode(text);
  FUZZ_CHECK(expected.has_value() == decoded.has_value());
  const auto length = platform::base64DecodedLength(text);
  if (decoded) {
    FUZZ_CHECK(*decoded == *expected);
    FUZZ_CHECK(platform::base64Encode(*decoded) == canonical(text));
    FUZZ_CHECK(length.has_value() && *length == decoded->size());
  }
  if (length) {
    std::vector<std::uint8_t> into(*length, 0xA5);
    const bool ok = platform::base64DecodeInto(text, into);
    FUZZ_CHECK(ok == decoded.has_value());
    if (ok) FUZZ_CHECK(into == *decoded);
  }

  const std::string encoded = platform::base64Encode(bytes);
  FUZZ_CHECK(encoded.size() == 4 * ((size + 2) / 3));
  FUZZ_CHECK(encoded.size() == platform::base64EncodedLength(size));
  const auto back = platform::base64Decode(encoded);
  FUZZ_CHECK(back.has_value() && std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()));
  std::string appended = "=";
  platform::base64EncodeAppend(bytes, appended);
  FUZZ_CHECK(appended.size() == 1 + encoded.size() && appended.compare(1, std::string::npos, encoded) == 0);
  return 0;
}
