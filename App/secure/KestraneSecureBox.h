// The secure box: the device key in the key store, and the secure handlers.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "App/page/PageCallbacks.h"
#include "platform/Platform.h"

namespace kestrane {

class KestraneSecureBox {
 public:
  const std::string service;
  const std::string account;

  // The one box of the system.
  static const KestraneSecureBox& box();

  std::optional<platform::SymmetricKey> loadOrCreateKey(platform::Platform& platform) const;
  void deleteKey(platform::Platform& platform) const;
};

// What keeps a key store that refuses for now from holding up the main thread.
//
// Every key-store call runs on the main thread, and a store that is busy
// (another process holds it), locked or not answering costs that thread up to
// its own bound on waiting, a few frames (platform/Security.h), before it
// refuses. One such wait is affordable; a burst of them is not: a thousand
// requests against a locked file would add up to half a minute. So once a call
// of the box is refused, the gate closes for `holdOffSeconds`:
//  - encrypt and decrypt answer "" at once and ask the store nothing, which is
//    what a refused read answers, and like it they touch nothing;
//  - a wipe is not lost: it is kept (several in a row are one) and made when
//    the hold-off ends, before any later request can read the key.
// When the hold-off ends, a kept wipe is made; if the store refuses it, the
// gate closes again, otherwise the gate opens and the next request asks the
// store as usual. A wipe that the store refuses while the gate is open is kept
// in the same way. So against a store that keeps refusing, the main thread
// waits on it at most once a hold-off, whatever the number of requests.
//
// Main queue only. The hold-off is a timer on the main queue (monotonic time:
// setting the device clock moves nothing), holding the gate and the key store
// weakly.
class KeyStoreGate : public std::enable_shared_from_this<KeyStoreGate> {
 public:
  static constexpr double holdOffSeconds = 0.25;

  // True while the store is left alone after a refusal.
  bool closed() const { return closed_; }
  // True while a wipe waits for the store.
  bool wipePending() const { return wipePending_; }

 private:
  friend struct GateAccess;
  bool closed_ = false;
  bool wipePending_ = false;
};

// The handlers of "secureEncrypt", "secureDecrypt" and "secureWipe". Each
// encrypt/decrypt answers exactly once, with its secure-result line, through
// `answer` before it returns; without an answer callback it does nothing. The
// gate is the one of the bridge that dispatches them (a gate must be owned by a
// shared_ptr).
void handleSecureEncrypt(platform::Platform& platform, KeyStoreGate& gate, const PageAnswer& answer,
                         const std::string& id, const std::string& data);
void handleSecureDecrypt(platform::Platform& platform, KeyStoreGate& gate, const PageAnswer& answer,
                         const std::string& id, const std::string& data);
void handleSecureWipe(platform::Platform& platform, KeyStoreGate& gate);
// The same for a request served on its own, outside a bridge (a test's, a fuzz
// target's): under a gate of its own, so it asks the store whatever the
// requests before it met.
void handleSecureEncrypt(platform::Platform& platform, const PageAnswer& answer, const std::string& id,
                         const std::string& data);
void handleSecureDecrypt(platform::Platform& platform, const PageAnswer& answer, const std::string& id,
                         const std::string& data);
void handleSecureWipe(platform::Platform& platform);

}  // namespace kestrane
