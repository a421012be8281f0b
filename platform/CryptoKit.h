// CryptoKit: AES-256-GCM in the combined form nonce || ciphertext || tag.
//
// Contract:
//  - 12-byte random nonce drawn by `seal` from the secure random source, 16-byte
//    tag, no additional authenticated data. Thread-safe.
//  - The in-place calls work on one buffer laid out as the combined form, so a
//    large payload is never copied: `sealInPlace` takes the plaintext at
//    [12, size-16) and writes nonce, ciphertext and tag over the buffer;
//    `openInPlace` verifies and leaves the plaintext at [12, size-16).
//  - Failure (bad key size, short buffer, tag mismatch, random failure) is
//    `false`; on a failed open the buffer's plaintext region is zeroed.
//  - The piecewise calls do the same for a text that is never held whole: the
//    input is pulled from `source` and the output pushed to `sink` a piece at a
//    time, in order, so both ends can work while a piece is still in cache.
//    `sealPieces` reads `textSize` plaintext bytes and emits the combined form;
//    `openPieces` reads a combined form of `combinedSize` bytes and emits the
//    plaintext, which is unauthenticated until the call returns true: a caller
//    discards everything emitted when it returns false. A source that returns
//    false stops the call, which then fails. Piece sizes are the host's choice;
//    the defaults below hold the whole buffer and use the in-place calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

namespace platform {

inline constexpr std::size_t kAESGCMNonceSize = 12;
inline constexpr std::size_t kAESGCMTagSize = 16;
inline constexpr std::size_t kAESGCMOverhead = kAESGCMNonceSize + kAESGCMTagSize;

// Key material that is wiped when it goes away. Never logged or shown.
class SymmetricKey {
 public:
  SymmetricKey() = default;
  explicit SymmetricKey(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  SymmetricKey(const SymmetricKey&) = delete;
  SymmetricKey& operator=(const SymmetricKey&) = delete;
  SymmetricKey(SymmetricKey&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SymmetricKey& operator=(SymmetricKey&& other) noexcept {
    if (this != &other) {
      wipe();
      bytes_ = std::move(other.bytes_);
      other.bytes_.clear();
    }
    return *this;
  }
  ~SymmetricKey() { wipe(); }
  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::size_t bitCount() const { return bytes_.size() * 8; }

 private:
  void wipe() {
    if (!bytes_.empty()) {
      volatile std::uint8_t* p = bytes_.data();
      for (std::size_t i = 0; i < bytes_.size(); ++i) p[i] = 0;
    }
  }
  std::vector<std::uint8_t> bytes_;
};

class AESGCM {
 public:
  // Fills the span with the next input bytes; false stops the call.
  using PieceSource = std::function<bool(std::span<std::uint8_t>)>;
  // Takes the next output bytes.
  using PieceSink = std::function<void(std::span<const std::uint8_t>)>;

  virtual ~AESGCM() = default;
  virtual bool sealInPlace(const SymmetricKey& key, std::span<std::uint8_t> combined) = 0;
  virtual bool openInPlace(const SymmetricKey& key, std::span<std::uint8_t> combined) = 0;

  virtual bool sealPieces(const SymmetricKey& key, std::size_t textSize, const PieceSource& source,
                          const PieceSink& sink) {
    std::vector<std::uint8_t> combined(textSize + kAESGCMOverhead);
    std::span<std::uint8_t> all(combined);
    if (!source(all.subspan(kAESGCMNonceSize, textSize)) || !sealInPlace(key, all)) return false;
    sink(all);
    return true;
  }
  virtual bool openPieces(const SymmetricKey& key, std::size_t combinedSize, const PieceSource& source,
                          const PieceSink& sink) {
    if (combinedSize < kAESGCMOverhead) return false;
    std::vector<std::uint8_t> combined(combinedSize);
    std::span<std::uint8_t> all(combined);
    if (!source(all) || !openInPlace(key, all)) return false;
    sink(all.subspan(kAESGCMNonceSize, combinedSize - kAESGCMOverhead));
    return true;
  }
};

}  // namespace platform
