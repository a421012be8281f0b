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
// then has no other effect. "keychain.transaction": the commit fails with that
// status and everything the body changed is rolled back.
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
