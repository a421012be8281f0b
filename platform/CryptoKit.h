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
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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
  virtual ~AESGCM() = default;
  virtual bool sealInPlace(const SymmetricKey& key, std::span<std::uint8_t> combined) = 0;
  virtual bool openInPlace(const SymmetricKey& key, std::span<std::uint8_t> combined) = 0;
};

}  // namespace platform
