#include "../Base64Stream.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "../Base64.h"

namespace platform {

namespace {

// make_shared_for_overwrite (one allocation, no zero-filling) where the standard
// library has it; libc++ before 16 does not, and there a default-initialised
// array with its own control block keeps the no-zero-filling half.
std::shared_ptr<char[]> allocateUninitialised(std::size_t size) {
#if defined(__cpp_lib_smart_ptr_for_overwrite)
  return std::make_shared_for_overwrite<char[]>(size);
#else
  return std::shared_ptr<char[]>(new char[size]);
#endif
}

}  // namespace

// Whole quads go straight into the caller's span; a quad split between two
// pieces goes through the 3-byte carry. Only the text's last quad may hold
// padding.
bool Base64Reader::read(std::span<std::uint8_t> out) {
  std::size_t i = 0;
  while (i < out.size()) {
    while (i < out.size() && carryPos_ < carryLen_) out[i++] = carry_[carryPos_++];
    if (i == out.size()) break;
    if (pos_ >= text_.size() || text_.size() % 4 != 0) return false;
    std::size_t lastQuad = text_.size() - 4;
    std::size_t quads = std::min((out.size() - i) / 3, (lastQuad - pos_) / 4);
    if (quads > 0) {
      if (!base64DecodeInto(text_.substr(pos_, quads * 4), out.subspan(i, quads * 3))) return false;
      pos_ += quads * 4;
      i += quads * 3;
      continue;
    }
    std::string_view quad = text_.substr(pos_, 4);
    std::optional<std::size_t> length = base64DecodedLength(quad);
    std::size_t bytes = pos_ == lastQuad ? length.value_or(0) : 3;
    if (bytes == 0 || !base64DecodeInto(quad, std::span(carry_, bytes))) return false;
    pos_ += 4;
    carryPos_ = 0;
    carryLen_ = bytes;
  }
  return true;
}

void Base64Writer::write(std::span<const std::uint8_t> in) {
  if (in.size() > left_) {
    overflow_ = true;
    return;
  }
  left_ -= in.size();
  std::size_t i = 0;
  if (carryLen_ > 0) {
    while (carryLen_ < 3 && i < in.size()) carry_[carryLen_++] = in[i++];
    if (carryLen_ < 3) return;
    out_ = base64EncodeTo(carry_, out_);
    carryLen_ = 0;
  }
  std::size_t whole = (in.size() - i) / 3 * 3;
  out_ = base64EncodeTo(in.subspan(i, whole), out_);
  for (i += whole; i < in.size(); ++i) carry_[carryLen_++] = in[i];
}

bool Base64Writer::finish() {
  if (overflow_ || left_ != 0) return false;
  out_ = base64EncodeTo(std::span(carry_, carryLen_), out_);
  carryLen_ = 0;
  return true;
}

FramedText::FramedText(std::string_view prefix, std::size_t valueSize, std::string_view suffix)
    : size_(prefix.size() + valueSize + suffix.size()),
      buffer_(allocateUninitialised(size_)),
      prefixSize_(prefix.size()),
      suffix_(suffix) {
  if (!prefix.empty()) std::memcpy(buffer_.get(), prefix.data(), prefix.size());
}

std::string_view FramedText::close() {
  if (!suffix_.empty()) std::memcpy(buffer_.get() + size_ - suffix_.size(), suffix_.data(), suffix_.size());
  return std::string_view(buffer_.get(), size_);
}

}  // namespace platform
