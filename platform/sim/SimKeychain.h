// The simulated key store and secure random source.
//
// Effects: "keychain.copyMatching" {query, status}, "keychain.add" {attributes,
// status}, "keychain.delete" {query, status}, "keychain.transaction" {committed,
// status} (recorded when the transaction ends), "random.copyBytes" {count,
// status}. A query or item is recorded as [[name, value], ...] in the caller's
// order; data values appear only as their length ({"bytes": n}); key bytes are
// never recorded.
// Failures: "keychain.copyMatching", "keychain.add", "keychain.delete",
// "random.copyBytes": the detail is the OSStatus to return, in decimal; the call
// then has no other effect. "keychain.transaction": the transaction answers that
// status when it ends; whether what the body changed is undone then depends on
// the mode.
// Modes (setRollsBack): by default a transaction that fails or whose body
// declines is rolled back whole, as the desktop's SQLite store does. Without
// rollback, as on the phone's keychain, every call inside takes effect as it is
// made and stays; the key loading must keep its outcomes either way.
// As the phone's keychain:
//  - An item is keyed by class, service, account, access group and the
//    synchronizable flag. The app has one access group, kAppAccessGroup: its
//    adds go there, and its searches and deletes see only that group's items.
//    A search or a delete without kSecAttrSynchronizable sees only items that
//    do not synchronize (the phone's default); a delete with it, those of that
//    value. So an item of another group, or one that synchronizes, may sit
//    beside the app's under the same service and account.
//  - Before the first unlock after a restart (setLocked(true)), every call
//    answers errSecInteractionNotAllowed and changes nothing: the items are
//    readable after first unlock only.
//  - A call may take time (setCallTime): the main thread is held that long, so
//    virtual time moves on inside the call and nothing else runs meanwhile.
//  - Another writer (raceNextAdd) stores its own item under the same name just
//    before the app's next add, as another process of the app's group may.
// Effects also: "keychain.race" {service, account} when the other writer stores.
// Without a failure, SimRandom's bytes are real random bytes.
#pragma once

#include <map>
#include <tuple>

#include "SimCore.h"

namespace sim {

class SimKeychain : public platform::Keychain {
 public:
  explicit SimKeychain(SimContext& context);
  platform::OSStatus copyMatching(const platform::KeychainQuery& query,
                                  std::optional<platform::KeychainValue>* result) override;
  platform::OSStatus add(const platform::KeychainQuery& attributes) override;
  platform::OSStatus deleteItems(const platform::KeychainQuery& query) override;
  platform::OSStatus transaction(const std::function<bool()>& body) override;

  // Test side.
  static constexpr const char* kAppAccessGroup = "K3STRANE42.com.kestrane.platform";
  void setRollsBack(bool rollsBack) { rollsBack_ = rollsBack; }
  void setLocked(bool locked) { locked_ = locked; }
  bool locked() const { return locked_; }
  void setCallTime(double seconds) { callTime_ = seconds > 0 ? seconds : 0; }
  // Before the app's next add, another writer adds this item (the data given,
  // the app's group, accessible after first unlock, not synchronizable).
  void raceNextAdd(platform::Bytes data) { race_ = std::move(data); }
  struct Item {
    std::string accessible;
    bool synchronizable = false;
    platform::Bytes data;
    std::string accessGroup = kAppAccessGroup;
  };
  // The app's item (its group, not synchronizable).
  std::optional<Item> item(const std::string& service, const std::string& account) const;
  // Puts an item in place, replacing the one of the same key.
  void setItem(const std::string& service, const std::string& account, Item item);
  // Every item under that service and account, of any group or flag.
  std::vector<Item> itemsNamed(const std::string& service, const std::string& account) const;

 private:
  // (class, service, account, access group, synchronizable)
  using Key = std::tuple<std::string, std::string, std::string, std::string, bool>;
  // The status to answer instead of doing the call: an armed failure of
  // `operation`, or the locked device's refusal; success when the call goes on.
  platform::OSStatus before(const char* operation);

  SimContext& context_;
  bool inTransaction_ = false;
  bool rollsBack_ = true;
  bool locked_ = false;
  double callTime_ = 0;
  std::optional<platform::Bytes> race_;
  std::map<Key, Item> items_;
};

class SimRandom : public platform::RandomSource {
 public:
  explicit SimRandom(SimContext& context) : context_(context) {}
  platform::OSStatus copyBytes(std::size_t count, std::uint8_t* bytes) override;

 private:
  SimContext& context_;
};

}  // namespace sim
