// Base64 a piece at a time, and a text allocated once at its final size.
//
// Why streaming: large payloads (many megabytes of base64) are decoded, run
// through a cipher and encoded in one pass over memory, a cache-sized piece at a
// time, without a whole copy of the text, of the decoded bytes or of the
// result; that single pass is what keeps a large request's throughput close to
// the cipher's own.
//
// Contract:
//  - Base64Reader hands out the bytes of a text in order, decoding strictly as
//    Base64.h does; pieces may be of any size. A text that is invalid, or asked
//    for more bytes than it holds, makes read() false (what was written of that
//    piece is then meaningless).
//  - Base64Writer writes the text of exactly the promised number of bytes, given
//    in pieces of any size; finish() is true only when exactly that many came.
//  - FramedText: prefix, a value of a fixed size written in place, suffix; one
//    allocation, no zero-filling pass. Its characters are shared with whoever
//    takes owner() and stay valid as long as either holds them.
//  - One thread per object; the text read and the memory written must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace platform {

class Base64Reader {
 public:
  explicit Base64Reader(std::string_view text) : text_(text) {}
  // Fills `out` with the next out.size() bytes.
  bool read(std::span<std::uint8_t> out);

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  // A quad split across two pieces: its bytes not yet handed out.
  std::uint8_t carry_[3] = {};
  std::size_t carryPos_ = 0, carryLen_ = 0;
};

class Base64Writer {
 public:
  // `out` holds base64EncodedLength(bytes) characters.
  Base64Writer(char* out, std::size_t bytes) : out_(out), left_(bytes) {}
  // Bytes beyond the promised count are refused, and finish() then says so.
  void write(std::span<const std::uint8_t> in);
  bool finish();

 private:
  char* out_;
  std::size_t left_;
  bool overflow_ = false;
  // Up to two bytes of a group of three that a piece ended inside.
  std::uint8_t carry_[3] = {};
  std::size_t carryLen_ = 0;
};

class FramedText {
 public:
  FramedText(std::string_view prefix, std::size_t valueSize, std::string_view suffix);
  // The value's first character; valueSize characters are the caller's to write.
  char* value() const { return buffer_.get() + prefixSize_; }
  // Writes the suffix once the value is written in full; the whole text.
  std::string_view close();
  std::shared_ptr<const void> owner() const { return buffer_; }

 private:
  std::size_t size_;
  std::shared_ptr<char[]> buffer_;
  std::size_t prefixSize_;
  std::string_view suffix_;
};

}  // namespace platform
