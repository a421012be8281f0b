#include "KestraneSecureBox.h"

#include <cstdint>
#include <memory>
#include <new>
#include <string_view>

#include "App/page/PageCallbacks.h"
#include "platform/Base64.h"
#include "platform/Base64Stream.h"

namespace kestrane {

// The gate's state, for the box's functions below.
struct GateAccess {
  // The key for one request, or nothing; asks the store only while the gate is
  // open, and closes it when the store refuses.
  static std::optional<platform::SymmetricKey> loadKey(platform::Platform& platform, KeyStoreGate& gate);
  static void wipe(platform::Platform& platform, KeyStoreGate& gate);
  // Closes the gate for a hold-off.
  static void close(KeyStoreGate& gate, const platform::QueueRef& mainQueue,
                    const std::shared_ptr<platform::Keychain>& keychain);
  // The end of a hold-off: the kept wipe is made, and the gate opens unless the
  // store refuses it.
  static void reopen(KeyStoreGate& gate, const platform::QueueRef& mainQueue,
                     const std::shared_ptr<platform::Keychain>& keychain);
};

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

// The add of a new item holding `key`; the status of the add.
OSStatus addKey(platform::Platform& platform, const KestraneSecureBox& box, const Bytes& key) {
  KeychainQuery query = itemQuery(box);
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

// A status by which the store refused a call of the box for now (busy, locked,
// unavailable, ...): anything but success and the two answers the box acts on,
// "no item" and "already there".
bool refusal(OSStatus status) {
  return status != platform::errSecSuccess && status != platform::errSecItemNotFound &&
         status != platform::errSecDuplicateItem;
}

// The answer of a request that failed: the empty value.
void answerEmpty(const PageAnswer& answer, const std::string& id) { answerWith(answer, secureResultLine(id, "")); }

enum class Direction { Seal, Open };

// The shared road of encrypt and decrypt. The text is decoded, sealed or
// opened, and encoded a piece at a time, straight into the answer line after
// its fixed prefix, so a large request is one pass over memory and holds little
// more than the answer. Every failure answers "", and whatever was written of
// the answer by then is dropped (for an open: plaintext whose tag did not
// verify).
void handleSecureRequest(platform::Platform& platform, KeyStoreGate& gate, const PageAnswer& answer,
                         const std::string& id, const std::string& data, Direction direction) {
  if (!answer) return;  // no one to answer: no key is made either
  try {
    std::optional<platform::SymmetricKey> key = GateAccess::loadKey(platform, gate);
    if (!key) return answerEmpty(answer, id);
    std::optional<std::size_t> decoded = platform::base64DecodedLength(data);
    if (!decoded) return answerEmpty(answer, id);
    if (direction == Direction::Open && *decoded < platform::kAESGCMOverhead) return answerEmpty(answer, id);

    // Base64 holds no backslash or apostrophe, so the value needs no cleaning
    // and goes straight between the line's head and tail.
    const LineAround around = secureResultAround(id);
    std::size_t outBytes =
        direction == Direction::Seal ? *decoded + platform::kAESGCMOverhead : *decoded - platform::kAESGCMOverhead;
    std::size_t valueSize = platform::base64EncodedLength(outBytes);
    // Built in place: the answer is allocated once, at its final size.
    platform::FramedText line(around.head, valueSize, around.tail);

    platform::Base64Reader reader(data);
    platform::Base64Writer writer(line.value(), outBytes);
    auto source = [&reader](std::span<std::uint8_t> piece) { return reader.read(piece); };
    auto sink = [&writer](std::span<const std::uint8_t> piece) { writer.write(piece); };
    bool ok = direction == Direction::Seal ? platform.aesgcm->sealPieces(*key, *decoded, source, sink)
                                           : platform.aesgcm->openPieces(*key, *decoded, source, sink);
    key.reset();
    if (!ok || !writer.finish()) return answerEmpty(answer, id);
    std::string_view text = line.close();
    answer(line.owner(), text);
  } catch (const std::bad_alloc&) {
    // A payload too large to hold: the request fails like any other.
    answerEmpty(answer, id);
  }
}

}  // namespace

const KestraneSecureBox& KestraneSecureBox::box() {
  static const KestraneSecureBox b{"com.kestrane.platform.offline", "eqpjkjr-bdx-t3"};
  return b;
}

namespace {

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
// `refused` is set when the store refused any of the calls.
std::optional<platform::SymmetricKey> loadOrCreate(platform::Platform& platform, const KestraneSecureBox& box,
                                                   bool& refused) {
  auto seen = [&refused](OSStatus status) {
    if (refusal(status)) refused = true;
    return status;
  };
  {
    std::optional<Bytes> stored;
    OSStatus read = seen(copyKey(platform, box, &stored));
    WipedBytes storedWiped{stored ? std::move(*stored) : Bytes{}};
    if (read == platform::errSecSuccess && stored && storedWiped.bytes.size() == kKeySize)
      return platform::SymmetricKey(storedWiped.bytes);
    if (!replaceable(read, stored)) return std::nullopt;
  }
  std::optional<platform::SymmetricKey> key;
  OSStatus status = seen(platform.keychain->transaction([&] {
    std::optional<Bytes> stored;
    OSStatus read = seen(copyKey(platform, box, &stored));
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
      OSStatus removed = seen(platform.keychain->deleteItems(itemQuery(box)));
      if (removed != platform::errSecSuccess && removed != platform::errSecItemNotFound) return false;
    }
    OSStatus added = seen(addKey(platform, box, fresh.bytes));
    if (added == platform::errSecSuccess) {
      key.emplace(fresh.bytes);
      return true;
    }
    if (added != platform::errSecDuplicateItem) return false;
    // Another user stored a key since the read: that one is the key.
    std::optional<Bytes> theirs;
    OSStatus again = seen(copyKey(platform, box, &theirs));
    WipedBytes theirsWiped{theirs ? std::move(*theirs) : Bytes{}};
    if (again != platform::errSecSuccess || !theirs || theirsWiped.bytes.size() != kKeySize) return false;
    key.emplace(theirsWiped.bytes);
    return true;
  }));
  if (status != platform::errSecSuccess) key.reset();
  return key;
}

OSStatus deleteItem(platform::Keychain& keychain, const KestraneSecureBox& box) {
  return keychain.deleteItems(itemQuery(box));
}

}  // namespace

std::optional<platform::SymmetricKey> KestraneSecureBox::loadOrCreateKey(platform::Platform& platform) const {
  bool refused = false;
  return loadOrCreate(platform, *this, refused);
}

void KestraneSecureBox::deleteKey(platform::Platform& platform) const { deleteItem(*platform.keychain, *this); }

std::optional<platform::SymmetricKey> GateAccess::loadKey(platform::Platform& platform, KeyStoreGate& gate) {
  if (gate.closed_) return std::nullopt;
  bool refused = false;
  auto key = loadOrCreate(platform, KestraneSecureBox::box(), refused);
  if (refused) close(gate, platform.mainQueue, platform.keychain);
  return key;
}

void GateAccess::wipe(platform::Platform& platform, KeyStoreGate& gate) {
  gate.wipePending_ = true;
  if (gate.closed_) return;  // made when the hold-off ends
  if (refusal(deleteItem(*platform.keychain, KestraneSecureBox::box()))) {
    close(gate, platform.mainQueue, platform.keychain);
    return;
  }
  gate.wipePending_ = false;
}

void GateAccess::close(KeyStoreGate& gate, const platform::QueueRef& mainQueue,
                       const std::shared_ptr<platform::Keychain>& keychain) {
  gate.closed_ = true;
  mainQueue->after(KeyStoreGate::holdOffSeconds,
                   [weakGate = gate.weak_from_this(), weakQueue = std::weak_ptr<platform::Queue>(mainQueue),
                    weakKeychain = std::weak_ptr<platform::Keychain>(keychain)] {
                     auto self = weakGate.lock();
                     auto queue = weakQueue.lock();
                     auto store = weakKeychain.lock();
                     if (self && queue && store) reopen(*self, queue, store);
                   });
}

void GateAccess::reopen(KeyStoreGate& gate, const platform::QueueRef& mainQueue,
                        const std::shared_ptr<platform::Keychain>& keychain) {
  if (gate.wipePending_ && refusal(deleteItem(*keychain, KestraneSecureBox::box()))) {
    close(gate, mainQueue, keychain);
    return;
  }
  gate.wipePending_ = false;
  gate.closed_ = false;
}

void handleSecureEncrypt(platform::Platform& platform, KeyStoreGate& gate, const PageAnswer& answer,
                         const std::string& id, const std::string& data) {
  handleSecureRequest(platform, gate, answer, id, data, Direction::Seal);
}

void handleSecureDecrypt(platform::Platform& platform, KeyStoreGate& gate, const PageAnswer& answer,
                         const std::string& id, const std::string& data) {
  handleSecureRequest(platform, gate, answer, id, data, Direction::Open);
}

void handleSecureWipe(platform::Platform& platform, KeyStoreGate& gate) { GateAccess::wipe(platform, gate); }

void handleSecureEncrypt(platform::Platform& platform, const PageAnswer& answer, const std::string& id,
                         const std::string& data) {
  handleSecureEncrypt(platform, *std::make_shared<KeyStoreGate>(), answer, id, data);
}

void handleSecureDecrypt(platform::Platform& platform, const PageAnswer& answer, const std::string& id,
                         const std::string& data) {
  handleSecureDecrypt(platform, *std::make_shared<KeyStoreGate>(), answer, id, data);
}

void handleSecureWipe(platform::Platform& platform) { handleSecureWipe(platform, *std::make_shared<KeyStoreGate>()); }

}  // namespace kestrane
