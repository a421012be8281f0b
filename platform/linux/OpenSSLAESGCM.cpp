// AES-256-GCM over OpenSSL's EVP interface.
//
// The combined buffer is nonce(12) || text || tag(16); sealing and opening work on
// the text region in place (EVP allows out == in for GCM), so a payload is never
// copied. EVP takes int lengths: larger texts go through in chunks.
//
// The piecewise calls run one EVP context over the text a piece at a time
// through a 48 KiB buffer that stays in cache while the source fills it, the
// cipher works on it and the sink drains it. The size is a multiple of the block
// size and of 3, and the nonce (12 bytes) is too, so a base64 source or sink
// meets whole groups of three in every piece but the text's last; its carry
// between pieces is only used there and for the 16-byte tag. Sources and sinks
// must still take pieces of any size.
#include "OpenSSLAESGCM.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>
#include <new>

namespace linuxp {
namespace {

using platform::kAESGCMNonceSize;
using platform::kAESGCMOverhead;
using platform::kAESGCMTagSize;

constexpr std::size_t kKeySize = 32;
// Largest chunk handed to one EVP update; a multiple of the block size.
constexpr std::size_t kChunk = std::size_t{1} << 30;
constexpr std::size_t kPiece = 48 * 1024;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Fetched once: an implicit fetch on every init is measurable for small texts.
const EVP_CIPHER* aes256gcm() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

// Runs EVP update over [data, data+size) in place.
bool updateInPlace(EVP_CIPHER_CTX* ctx, bool encrypt, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    std::size_t n = size < kChunk ? size : kChunk;
    int outLen = 0;
    int ok = encrypt ? EVP_EncryptUpdate(ctx, data, &outLen, data, static_cast<int>(n))
                     : EVP_DecryptUpdate(ctx, data, &outLen, data, static_cast<int>(n));
    if (ok != 1 || static_cast<std::size_t>(outLen) != n) return false;
    data += n;
    size -= n;
  }
  return true;
}

// The working piece of the piecewise calls, wiped when done: it held plaintext.
struct PieceBuffer {
  explicit PieceBuffer(std::size_t textSize)
      : size(textSize < kPiece ? (textSize ? textSize : 1) : kPiece), data(new (std::nothrow) std::uint8_t[size]) {}
  ~PieceBuffer() {
    if (data) OPENSSL_cleanse(data.get(), size);
  }
  std::size_t size;
  std::unique_ptr<std::uint8_t[]> data;
};

// Pulls `textSize` bytes from `source` a piece at a time, runs the cipher over
// each piece in place and pushes it to `sink`.
bool pieces(EVP_CIPHER_CTX* ctx, bool encrypt, std::size_t textSize, const platform::AESGCM::PieceSource& source,
            const platform::AESGCM::PieceSink& sink) {
  PieceBuffer piece(textSize);
  if (!piece.data) return false;
  for (std::size_t left = textSize; left > 0;) {
    std::size_t n = left < kPiece ? left : kPiece;
    std::span<std::uint8_t> span(piece.data.get(), n);
    if (!source(span) || !updateInPlace(ctx, encrypt, span.data(), n)) return false;
    sink(span);
    left -= n;
  }
  return true;
}

class OpenSSLAESGCM : public platform::AESGCM {
 public:
  explicit OpenSSLAESGCM(std::shared_ptr<platform::RandomSource> random) : random_(std::move(random)) {}

  bool sealInPlace(const platform::SymmetricKey& key, std::span<std::uint8_t> combined) override {
    if (key.bytes().size() != kKeySize || combined.size() < kAESGCMOverhead || !aes256gcm() || !random_) return false;
    std::uint8_t* nonce = combined.data();
    std::uint8_t* text = nonce + kAESGCMNonceSize;
    std::size_t textSize = combined.size() - kAESGCMOverhead;
    std::uint8_t* tag = text + textSize;
    if (random_->copyBytes(kAESGCMNonceSize, nonce) != platform::errSecSuccess) return false;
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    int finalLen = 0;
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), aes256gcm(), nullptr, key.bytes().data(), nonce) == 1 &&
              updateInPlace(ctx.get(), true, text, textSize) && EVP_EncryptFinal_ex(ctx.get(), tag, &finalLen) == 1 &&
              finalLen == 0 && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kAESGCMTagSize, tag) == 1;
    // A half-sealed buffer must not pass for plaintext or for a sealed form.
    if (!ok) OPENSSL_cleanse(combined.data(), combined.size());
    return ok;
  }

  bool sealPieces(const platform::SymmetricKey& key, std::size_t textSize, const PieceSource& source,
                  const PieceSink& sink) override {
    if (key.bytes().size() != kKeySize || !aes256gcm() || !random_) return false;
    std::uint8_t nonce[kAESGCMNonceSize], tag[kAESGCMTagSize];
    if (random_->copyBytes(kAESGCMNonceSize, nonce) != platform::errSecSuccess) return false;
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), aes256gcm(), nullptr, key.bytes().data(), nonce) != 1) return false;
    sink(nonce);
    if (!pieces(ctx.get(), true, textSize, source, sink)) return false;
    int finalLen = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), tag, &finalLen) != 1 || finalLen != 0 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kAESGCMTagSize, tag) != 1)
      return false;
    sink(tag);
    return true;
  }

  bool openPieces(const platform::SymmetricKey& key, std::size_t combinedSize, const PieceSource& source,
                  const PieceSink& sink) override {
    if (key.bytes().size() != kKeySize || combinedSize < kAESGCMOverhead || !aes256gcm()) return false;
    std::uint8_t nonce[kAESGCMNonceSize], tag[kAESGCMTagSize];
    if (!source(nonce)) return false;
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), aes256gcm(), nullptr, key.bytes().data(), nonce) != 1) return false;
    std::size_t textSize = combinedSize - kAESGCMOverhead;
    if (!pieces(ctx.get(), false, textSize, source, sink)) return false;
    int finalLen = 0;
    std::uint8_t none[16];
    return source(tag) && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kAESGCMTagSize, tag) == 1 &&
           EVP_DecryptFinal_ex(ctx.get(), none, &finalLen) == 1 && finalLen == 0;
  }

  bool openInPlace(const platform::SymmetricKey& key, std::span<std::uint8_t> combined) override {
    if (key.bytes().size() != kKeySize || combined.size() < kAESGCMOverhead || !aes256gcm()) return false;
    std::uint8_t* nonce = combined.data();
    std::uint8_t* text = nonce + kAESGCMNonceSize;
    std::size_t textSize = combined.size() - kAESGCMOverhead;
    std::uint8_t* tag = text + textSize;
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    int finalLen = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), aes256gcm(), nullptr, key.bytes().data(), nonce) == 1 &&
              updateInPlace(ctx.get(), false, text, textSize) &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kAESGCMTagSize, tag) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), text + textSize, &finalLen) == 1 && finalLen == 0;
    // Unauthenticated plaintext never leaves this call.
    if (!ok) OPENSSL_cleanse(text, textSize);
    return ok;
  }

 private:
  std::shared_ptr<platform::RandomSource> random_;
};

}  // namespace

std::shared_ptr<platform::AESGCM> makeOpenSSLAESGCM(std::shared_ptr<platform::RandomSource> random) {
  return std::make_shared<OpenSSLAESGCM>(std::move(random));
}

}  // namespace linuxp
