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
  void setRollsBack(bool rollsBack) { rollsBack_ = rollsBack; }
  struct Item {
    std::string accessible;
    bool synchronizable = false;
    platform::Bytes data;
  };
  std::optional<Item> item(const std::string& service, const std::string& account) const;
  void setItem(const std::string& service, const std::string& account, Item item);

 private:
  SimContext& context_;
  bool inTransaction_ = false;
  bool rollsBack_ = true;
  // (class, service, account) -> item
  std::map<std::tuple<std::string, std::string, std::string>, Item> items_;
};

class SimRandom : public platform::RandomSource {
 public:
  explicit SimRandom(SimContext& context) : context_(context) {}
  platform::OSStatus copyBytes(std::size_t count, std::uint8_t* bytes) override;

 private:
  SimContext& context_;
};

}  // namespace sim
