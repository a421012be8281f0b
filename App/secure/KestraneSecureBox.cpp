#include "KestraneSecureBox.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "App/bridge/KestranePlatformNative.h"
#include "App/bridge/PageCallbacks.h"
#include "platform/Base64.h"

namespace kestrane {
namespace {

using platform::Bytes;
using platform::KeychainQuery;
using platform::OSStatus;

constexpr std::size_t kKeySize = 32;

void wipe(std::span<std::uint8_t> bytes) {
  volatile std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

// Key bytes held only for the span of one call, wiped when it ends.
struct WipedBytes {
  Bytes bytes;
  ~WipedBytes() { wipe(bytes); }
};

KeychainQuery itemQuery(const KestraneSecureBox& box) {
  return {{platform::kSecClass, std::string(platform::kSecClassGenericPassword)},
          {platform::kSecAttrService, box.service},
          {platform::kSecAttrAccount, box.account}};
}

// SecItemCopyMatching for the item's data: the status, and the bytes when the
// status is success and the result is data.
OSStatus copyKey(platform::Platform& platform, const KestraneSecureBox& box, std::optional<Bytes>* out) {
  KeychainQuery query = itemQuery(box);
  query.emplace_back(platform::kSecReturnData, true);
  query.emplace_back(platform::kSecMatchLimit, std::string(platform::kSecMatchLimitOne));
  std::optional<platform::KeychainValue> result;
  OSStatus status = platform.keychain->copyMatching(query, &result);
  auto* data = result ? std::get_if<Bytes>(&*result) : nullptr;
  if (!data) return status;
  if (status == platform::errSecSuccess) *out = std::move(*data);
  wipe(*data);
  return status;
}

// The add of a new item holding `key` (after a delete whose status is ignored,
// when asked); the status of the add.
OSStatus storeKeyStatus(platform::Platform& platform, const KestraneSecureBox& box, const Bytes& key,
                        bool deleteFirst) {
  KeychainQuery query = itemQuery(box);
  if (deleteFirst) platform.keychain->deleteItems(query);
  query.emplace_back(platform::kSecAttrAccessible,
                     std::string(platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly));
  query.emplace_back(platform::kSecAttrSynchronizable, false);
  query.emplace_back(platform::kSecValueData, key);
  OSStatus status = platform.keychain->add(query);
  wipe(std::get<Bytes>(query.back().second));
  return status;
}

// A read after which a key may be made: no item, or an item of the wrong length.
bool replaceable(OSStatus read, const std::optional<Bytes>& stored) {
  return read == platform::errSecItemNotFound || (read == platform::errSecSuccess && stored);
}

// Posts a finished secure-result line, whose characters `owner` keeps alive, to
// the document that asked: later, on the main queue, holding the bridge weakly;
// dropped when the bridge, its web view or that document is gone by then.
void postSecureLine(KestranePlatformNative& bridge, std::shared_ptr<const void> owner, std::string_view line) {
  bridge.postAnswerLine(bridge.answerTarget(), std::move(owner), line);
}

// The answer line of a sealed or opened payload, built in place: allocated once
// at its final size and written front to back, with no zero-filling pass first
// (for a large answer that pass alone costs about a tenth of the request).
class AnswerLine {
 public:
  AnswerLine(std::string_view prefix, std::size_t valueSize, std::string_view close)
      : size_(prefix.size() + valueSize + close.size()),
        buffer_(allocateUninitialised(size_)),
        prefixSize_(prefix.size()),
        close_(close) {
    std::memcpy(buffer_.get(), prefix.data(), prefix.size());
  }
  char* value() const { return buffer_.get() + prefixSize_; }

  // make_shared_for_overwrite (one allocation, no zero-filling) where the standard
  // library has it; libc++ before 16 does not, and there a default-initialised
  // array with its own control block keeps the no-zero-filling half.
  static std::shared_ptr<char[]> allocateUninitialised(std::size_t size) {
#if defined(__cpp_lib_smart_ptr_for_overwrite)
    return std::make_shared_for_overwrite<char[]>(size);
#else
    return std::shared_ptr<char[]>(new char[size]);
#endif
  }

  // Closes the line once the value is written in full, and posts it.
  void post(KestranePlatformNative& bridge) {
    std::memcpy(buffer_.get() + size_ - close_.size(), close_.data(), close_.size());
    postSecureLine(bridge, buffer_, std::string_view(buffer_.get(), size_));
  }

 private:
  std::size_t size_;
  std::shared_ptr<char[]> buffer_;
  std::size_t prefixSize_;
  std::string_view close_;
};

// Hands out the bytes of a base64 text in order, decoding strictly as it goes:
// whole quads straight into the caller's span, a split quad through a 3-byte
// carry. Only the text's last quad may hold padding.
class Base64Reader {
 public:
  explicit Base64Reader(std::string_view text) : text_(text) {}

  bool read(std::span<std::uint8_t> out) {
    std::size_t i = 0;
    while (i < out.size()) {
      while (i < out.size() && carryPos_ < carryLen_) out[i++] = carry_[carryPos_++];
      if (i == out.size()) break;
      if (pos_ >= text_.size()) return false;
      std::size_t lastQuad = text_.size() - 4;
      std::size_t quads = std::min((out.size() - i) / 3, (lastQuad - pos_) / 4);
      if (quads > 0) {
        if (!platform::base64DecodeInto(text_.substr(pos_, quads * 4), out.subspan(i, quads * 3))) return false;
        pos_ += quads * 4;
        i += quads * 3;
        continue;
      }
      std::string_view quad = text_.substr(pos_, 4);
      std::size_t bytes = pos_ == lastQuad ? *platform::base64DecodedLength(quad) : 3;
      if (bytes == 0 || !platform::base64DecodeInto(quad, std::span(carry_, bytes))) return false;
      pos_ += 4;
      carryPos_ = 0;
      carryLen_ = bytes;
    }
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint8_t carry_[3] = {};
  std::size_t carryPos_ = 0, carryLen_ = 0;
};

// Writes the base64 text of exactly `bytes` bytes, given in order in pieces that
// need not be multiples of 3, at `out`, which holds base64EncodedLength(bytes)
// characters. Bytes beyond that count are refused, and the writer reports it.
class Base64Writer {
 public:
  Base64Writer(char* out, std::size_t bytes) : out_(out), left_(bytes) {}

  void write(std::span<const std::uint8_t> in) {
    if (in.size() > left_) {
      overflow_ = true;
      return;
    }
    left_ -= in.size();
    std::size_t i = 0;
    if (carryLen_ > 0) {
      while (carryLen_ < 3 && i < in.size()) carry_[carryLen_++] = in[i++];
      if (carryLen_ < 3) return;
      out_ = platform::base64EncodeTo(carry_, out_);
      carryLen_ = 0;
    }
    std::size_t whole = (in.size() - i) / 3 * 3;
    out_ = platform::base64EncodeTo(in.subspan(i, whole), out_);
    for (i += whole; i < in.size(); ++i) carry_[carryLen_++] = in[i];
  }
  // True when exactly the promised bytes came, and so the text is complete.
  bool finish() {
    if (overflow_ || left_ != 0) return false;
    out_ = platform::base64EncodeTo(std::span(carry_, carryLen_), out_);
    carryLen_ = 0;
    return true;
  }

 private:
  char* out_;
  std::size_t left_;
  bool overflow_ = false;
  std::uint8_t carry_[3] = {};
  std::size_t carryLen_ = 0;
};

enum class Direction { Seal, Open };

// The shared road of encrypt and decrypt. The text is decoded, sealed or
// opened, and encoded a piece at a time, straight into the answer line after
// its fixed prefix, so a large request is one pass over memory and holds little
// more than the answer. Every failure answers "", and whatever was written of
// the answer by then is dropped (for an open: plaintext whose tag did not
// verify).
void handleSecureRequest(KestranePlatformNative& bridge, const std::string& id, const std::string& data,
                         Direction direction) {
  platform::Platform& platform = bridge.platform();
  try {
    std::optional<platform::SymmetricKey> key = KestraneSecureBox::box().loadOrCreateKey(platform);
    if (!key) return bridge.sendSecureResult(id, "");
    std::optional<std::size_t> decoded = platform::base64DecodedLength(data);
    if (!decoded) return bridge.sendSecureResult(id, "");
    if (direction == Direction::Open && *decoded < platform::kAESGCMOverhead) return bridge.sendSecureResult(id, "");

    // The line's value sits between its prefix and the closing "')". Base64
    // holds no backslash or apostrophe, so the value needs no cleaning.
    constexpr std::string_view close = "')";
    std::string empty = secureResultLine(id, "");
    if (!empty.ends_with(close)) return bridge.sendSecureResult(id, "");
    std::size_t outBytes =
        direction == Direction::Seal ? *decoded + platform::kAESGCMOverhead : *decoded - platform::kAESGCMOverhead;
    std::size_t valueSize = platform::base64EncodedLength(outBytes);
    AnswerLine line(std::string_view(empty).substr(0, empty.size() - close.size()), valueSize, close);

    Base64Reader reader(data);
    Base64Writer writer(line.value(), outBytes);
    auto source = [&reader](std::span<std::uint8_t> piece) { return reader.read(piece); };
    auto sink = [&writer](std::span<const std::uint8_t> piece) { writer.write(piece); };
    bool ok = direction == Direction::Seal ? platform.aesgcm->sealPieces(*key, *decoded, source, sink)
                                           : platform.aesgcm->openPieces(*key, *decoded, source, sink);
    key.reset();
    if (!ok || !writer.finish()) return bridge.sendSecureResult(id, "");
    line.post(bridge);
  } catch (const std::bad_alloc&) {
    // A payload too large to hold: the request fails like any other.
    bridge.sendSecureResult(id, "");
  }
}

}  // namespace

const KestraneSecureBox& KestraneSecureBox::box() {
  static const KestraneSecureBox b{"com.kestrane.platform.offline", "eqpjkjr-bdx-t3"};
  return b;
}

std::optional<Bytes> KestraneSecureBox::readKey(platform::Platform& platform) const {
  std::optional<Bytes> bytes;
  copyKey(platform, *this, &bytes);
  return bytes;
}

void KestraneSecureBox::storeKey(platform::Platform& platform, const Bytes& key) const {
  storeKeyStatus(platform, *this, key, /*deleteFirst=*/true);
}

// The key is read first with no transaction, which on the desktop files is
// SQLite's ordinary shared lock: the common case, a key that is there, takes no
// write lock. Only when a key must be made is the transaction taken, and the
// read repeated inside it, since another user may have stored one meanwhile.
//
// What holds whatever the store (it need not roll back or lock out other
// processes):
//  - A read refused for now (locked, busy, no store) yields no key and touches
//    nothing: replacing a key that exists would make everything sealed under it
//    unreadable. Only "no item" and "wrong length" lead to a fresh key.
//  - A readable 32-byte key is never deleted: the one delete is of an item just
//    read with the wrong length (which was unusable anyway).
//  - A fresh key is used only when its add succeeded and the transaction
//    reported success; otherwise data sealed under it could never be opened.
//    Without rollback, such a key may stay stored, unused; the next request
//    reads it.
//  - Two users making a key at once end with one: `add` never replaces, so the
//    later one's add finds the first one's item, reads it and uses it.
std::optional<platform::SymmetricKey> KestraneSecureBox::loadOrCreateKey(platform::Platform& platform) const {
  {
    std::optional<Bytes> stored;
    OSStatus read = copyKey(platform, *this, &stored);
    WipedBytes storedWiped{stored ? std::move(*stored) : Bytes{}};
    if (read == platform::errSecSuccess && stored && storedWiped.bytes.size() == kKeySize)
      return platform::SymmetricKey(storedWiped.bytes);
    if (!replaceable(read, stored)) return std::nullopt;
  }
  std::optional<platform::SymmetricKey> key;
  OSStatus status = platform.keychain->transaction([&] {
    std::optional<Bytes> stored;
    OSStatus read = copyKey(platform, *this, &stored);
    WipedBytes storedWiped{stored ? std::move(*stored) : Bytes{}};
    if (read == platform::errSecSuccess && stored && storedWiped.bytes.size() == kKeySize) {
      key.emplace(storedWiped.bytes);
      return true;
    }
    if (!replaceable(read, stored)) return false;
    WipedBytes fresh{Bytes(kKeySize, 0)};
    if (platform.random->copyBytes(kKeySize, fresh.bytes.data()) != platform::errSecSuccess) return false;
    // Only an item that is there is deleted: with no item, a delete could only
    // remove a key another user stored since the read.
    if (stored) {
      OSStatus removed = platform.keychain->deleteItems(itemQuery(*this));
      if (removed != platform::errSecSuccess && removed != platform::errSecItemNotFound) return false;
    }
    OSStatus added = storeKeyStatus(platform, *this, fresh.bytes, /*deleteFirst=*/false);
    if (added == platform::errSecSuccess) {
      key.emplace(fresh.bytes);
      return true;
    }
    if (added != platform::errSecDuplicateItem) return false;
    // Another user stored a key since the read: that one is the key.
    std::optional<Bytes> theirs;
    OSStatus again = copyKey(platform, *this, &theirs);
    WipedBytes theirsWiped{theirs ? std::move(*theirs) : Bytes{}};
    if (again != platform::errSecSuccess || !theirs || theirsWiped.bytes.size() != kKeySize) return false;
    key.emplace(theirsWiped.bytes);
    return true;
  });
  if (status != platform::errSecSuccess) key.reset();
  return key;
}

void KestraneSecureBox::deleteKey(platform::Platform& platform) const {
  platform.keychain->deleteItems(itemQuery(*this));
}

void handleSecureEncrypt(KestranePlatformNative& bridge, const std::string& id, const std::string& data) {
  handleSecureRequest(bridge, id, data, Direction::Seal);
}

void handleSecureDecrypt(KestranePlatformNative& bridge, const std::string& id, const std::string& data) {
  handleSecureRequest(bridge, id, data, Direction::Open);
}

void handleSecureWipe(KestranePlatformNative& bridge) { KestraneSecureBox::box().deleteKey(bridge.platform()); }

void KestranePlatformNative::sendSecureResult(const std::string& id, std::string value) {
  auto line = std::make_shared<const std::string>(secureResultLine(id, value));
  postSecureLine(*this, line, *line);
}

}  // namespace kestrane
