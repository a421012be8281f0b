/*
 * Checks the AES-GCM cipher from makeOpenSSLAESGCM over one layout: a 12-byte nonce, the
 * ciphertext, then a 16-byte tag. In-place cases lay plaintext out with combinedFor, seal over it
 * and open the same buffer, so the plaintext is read back from between nonce and tag. Piecewise
 * cases go through sealPieces and openPieces, which feed a cursor in and collect the output, with
 * nullopt standing for failure. A fixed nonce source makes the output reproducible for known
 * vectors; the round trips draw real random nonces.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "SecureTestSupport.h"
#include "platform/linux/OpenSSLAESGCM.h"
#include "platform/linux/SystemRandom.h"

namespace {

using platform::Bytes;
using securetest::hex;

// A random source that hands out a fixed nonce, or fails.
class FixedRandom : public platform::RandomSource {
 public:
  platform::OSStatus status = platform::errSecSuccess;
  platform::OSStatus copyBytes(std::size_t count, std::uint8_t* bytes) override {
    if (status != platform::errSecSuccess) return status;
    std::memset(bytes, 0, count);
    return platform::errSecSuccess;
  }
};

Bytes combinedFor(const Bytes& plaintext) {
  // Three plaintext bytes give 31: nonce at 0-11, text at 12-14, tag at 15-30. The 0xEE filler
  // makes a nonce or tag that sealing failed to write show up in the vector comparison.
  Bytes buffer(plaintext.size() + platform::kAESGCMOverhead, 0xEE);
  std::copy(plaintext.begin(), plaintext.end(), buffer.begin() + platform::kAESGCMNonceSize);
  return buffer;
}

// NIST's published AES-256 GCM test cases 13 and 14: zero key, zero nonce.
TEST(OpenSSLAESGCM, SealMatchesPublishedVectors) {
  auto random = std::make_shared<FixedRandom>();
  auto gcm = linuxp::makeOpenSSLAESGCM(random);
  platform::SymmetricKey key(Bytes(32, 0));

  Bytes empty = combinedFor({});
  ASSERT_TRUE(gcm->sealInPlace(key, empty));
  // 56 hex digits are 28 bytes: 24 digits of zero nonce, then the 32-digit tag, with no ciphertext
  // between.
  EXPECT_EQ(hex(empty), "000000000000000000000000530f8afbc74536b9a963b4f1c4cb738b");

  Bytes block = combinedFor(Bytes(16, 0));
  ASSERT_TRUE(gcm->sealInPlace(key, block));
  EXPECT_EQ(hex(block), "000000000000000000000000cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
}

TEST(OpenSSLAESGCM, OpenRestoresWhatSealWroteAndEachSealDrawsANewNonce) {
  auto gcm = linuxp::makeOpenSSLAESGCM(linuxp::makeSystemRandom());
  Bytes keyBytes(32);
  ASSERT_EQ(linuxp::makeSystemRandom()->copyBytes(32, keyBytes.data()), platform::errSecSuccess);
  platform::SymmetricKey key(keyBytes);
  // Covers empty input, both sides of the 16-byte AES block, and one byte past 64 KiB.
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 1000u, 65537u}) {
    Bytes plaintext(n);
    for (std::size_t i = 0; i < n; ++i) plaintext[i] = static_cast<std::uint8_t>(i * 7);
    Bytes a = combinedFor(plaintext), b = combinedFor(plaintext);
    ASSERT_TRUE(gcm->sealInPlace(key, a));
    ASSERT_TRUE(gcm->sealInPlace(key, b));
    // Key and plaintext are the same for both seals, so the nonce is what must differ.
    EXPECT_NE(Bytes(a.begin(), a.begin() + 12), Bytes(b.begin(), b.begin() + 12)) << n;
    ASSERT_TRUE(gcm->openInPlace(key, a)) << n;
    EXPECT_EQ(Bytes(a.begin() + 12, a.end() - 16), plaintext) << n;
  }
}

TEST(OpenSSLAESGCM, RefusesWrongKeysShortBuffersAndAFailingRandomSource) {
  auto random = std::make_shared<FixedRandom>();
  auto gcm = linuxp::makeOpenSSLAESGCM(random);
  platform::SymmetricKey key(Bytes(32, 1));
  platform::SymmetricKey shortKey(Bytes(16, 1));
  Bytes buffer = combinedFor({1, 2, 3});
  // The buffer is large enough here, so only the 16-byte key can be the reason for refusal.
  EXPECT_FALSE(gcm->sealInPlace(shortKey, buffer));
  // One byte less than nonce plus tag, the size of a sealed empty plaintext.
  Bytes tooShort(27);
  EXPECT_FALSE(gcm->sealInPlace(key, tooShort));
  EXPECT_FALSE(gcm->openInPlace(key, tooShort));
  // The cipher was built with this same shared source, so the change reaches its next nonce
  // request.
  random->status = platform::errSecNotAvailable;
  Bytes plain = combinedFor({1, 2, 3});
  EXPECT_FALSE(gcm->sealInPlace(key, plain));
}

TEST(OpenSSLAESGCM, FailedOpenLeavesNoUnauthenticatedPlaintext) {
  auto gcm = linuxp::makeOpenSSLAESGCM(linuxp::makeSystemRandom());
  platform::SymmetricKey key(Bytes(32, 9)), other(Bytes(32, 8));
  Bytes plaintext(100, 0x41);
  Bytes sealed = combinedFor(plaintext);
  ASSERT_TRUE(gcm->sealInPlace(key, sealed));
  Bytes tampered = sealed;
  // The last byte belongs to the tag. The ciphertext is intact and would decrypt correctly, so the
  // zeros expected below show that the output was wiped after the tag check failed.
  tampered.back() ^= 1;
  ASSERT_FALSE(gcm->openInPlace(key, tampered));
  EXPECT_EQ(Bytes(tampered.begin() + 12, tampered.end() - 16), Bytes(100, 0));
  Bytes wrongKey = sealed;
  ASSERT_FALSE(gcm->openInPlace(other, wrongKey));
  EXPECT_EQ(Bytes(wrongKey.begin() + 12, wrongKey.end() - 16), Bytes(100, 0));
}

using InPlaceOnly = testsupport::InPlaceOnlyAESGCM;

// Seals `plaintext` piecewise, reading it from a cursor; the emitted form.
std::optional<Bytes> sealPieces(platform::AESGCM& gcm, const platform::SymmetricKey& key, const Bytes& plaintext) {
  std::size_t at = 0;
  Bytes out;
  bool ok = gcm.sealPieces(
      key, plaintext.size(),
      [&](std::span<std::uint8_t> piece) {
        std::copy_n(plaintext.begin() + at, piece.size(), piece.begin());
        at += piece.size();
        return true;
      },
      [&](std::span<const std::uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); });
  // Also rejects a sealer that reports success without having read the whole plaintext.
  if (!ok || at != plaintext.size()) return std::nullopt;
  return out;
}

// The source refuses any piece that would take the cursor past `failAt`; the default never
// refuses.
std::optional<Bytes> openPieces(platform::AESGCM& gcm, const platform::SymmetricKey& key, const Bytes& form,
                                std::size_t failAt = SIZE_MAX) {
  std::size_t at = 0;
  Bytes out;
  bool ok = gcm.openPieces(
      key, form.size(),
      [&](std::span<std::uint8_t> piece) {
        if (at + piece.size() > failAt) return false;
        std::copy_n(form.begin() + at, piece.size(), piece.begin());
        at += piece.size();
        return true;
      },
      [&](std::span<const std::uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); });
  // Pieces may have reached the sink before the failure; they are dropped with `out`.
  if (!ok) return std::nullopt;
  return out;
}

// Piecewise and in-place forms are the same format, across piece boundaries,
// on this host and with the buffered defaults.
TEST(OpenSSLAESGCM, PiecewiseAndInPlaceFormsAreInterchangeable) {
  auto gcm = linuxp::makeOpenSSLAESGCM(linuxp::makeSystemRandom());
  InPlaceOnly buffered(gcm);
  platform::SymmetricKey key(Bytes(32, 3));
  for (std::size_t n : {0u, 1u, 49151u, 49152u, 49153u, 3u * 49152u + 5u}) {
    Bytes plaintext(n);
    for (std::size_t i = 0; i < n; ++i) plaintext[i] = static_cast<std::uint8_t>(i * 13 + 1);
    // A braced list needs a single element type, hence both casts to the base pointer.
    for (platform::AESGCM* sealer :
         {static_cast<platform::AESGCM*>(gcm.get()), static_cast<platform::AESGCM*>(&buffered)}) {
      auto form = sealPieces(*sealer, key, plaintext);
      ASSERT_TRUE(form) << n;
      ASSERT_EQ(form->size(), n + 28) << n;
      // Opening overwrites its buffer, so a copy keeps the sealed form for the checks below.
      Bytes inPlace = *form;
      ASSERT_TRUE(gcm->openInPlace(key, inPlace)) << n;
      EXPECT_EQ(Bytes(inPlace.begin() + 12, inPlace.end() - 16), plaintext) << n;
      // A failed open gives nullopt, which is unequal even to the empty plaintext of n = 0.
      EXPECT_EQ(openPieces(*gcm, key, *form), plaintext) << n;
      EXPECT_EQ(openPieces(buffered, key, *form), plaintext) << n;
      Bytes altered = *form;
      // For n = 0 this is byte 14 of 28, inside the tag; for the large sizes it falls in the
      // ciphertext.
      altered[altered.size() / 2] ^= 0x80;
      EXPECT_FALSE(openPieces(*gcm, key, altered)) << n;
      EXPECT_FALSE(openPieces(*gcm, key, *form, form->size() - 1)) << "source stopping early, " << n;
    }
  }
  EXPECT_FALSE(openPieces(*gcm, key, Bytes(27)));
}

}  // namespace
