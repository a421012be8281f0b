// Foundation base64, RFC 4648 section 4: the standard alphabet, "=" padding to a
// multiple of four, no line breaks. Decoding is strict: any other character
// (whitespace included), a wrong length or misplaced padding make the text
// invalid. Bits under the padding are dropped ("QR==" decodes as "QQ==" does),
// so a byte string has one encoding out but may be read from several texts.
// Pure functions, thread-safe, linear time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Foundation.h"

namespace platform {

std::size_t base64EncodedLength(std::size_t byteCount);
// Appends the encoding of `bytes` to `out`.
void base64EncodeAppend(std::span<const std::uint8_t> bytes, std::string& out);
std::string base64Encode(std::span<const std::uint8_t> bytes);
// Writes the encoding of `bytes`, exactly base64EncodedLength(bytes.size())
// characters, at `out`; returns the end.
char* base64EncodeTo(std::span<const std::uint8_t> bytes, char* out);

// The decoded length of a text that is valid as to its length and padding, or
// empty when it cannot be valid.
std::optional<std::size_t> base64DecodedLength(std::string_view text);
// Decodes into `out`, which must hold exactly base64DecodedLength(text) bytes.
bool base64DecodeInto(std::string_view text, std::span<std::uint8_t> out);
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace platform
