#include "../Base64.h"

namespace platform {
// Placeholder bodies until the secure-box work lands.
std::size_t base64EncodedLength(std::size_t n) { return (n + 2) / 3 * 4; }
void base64EncodeAppend(std::span<const std::uint8_t>, std::string&) {}
std::string base64Encode(std::span<const std::uint8_t>) { return {}; }
std::optional<std::size_t> base64DecodedLength(std::string_view) { return std::nullopt; }
bool base64DecodeInto(std::string_view, std::span<std::uint8_t>) { return false; }
std::optional<Bytes> base64Decode(std::string_view) { return std::nullopt; }
}  // namespace platform
