// The simulated key store and secure random source.
//
// Effects: "keychain.copyMatching" {query, status}, "keychain.add" {attributes,
// status}, "keychain.delete" {query, status}, "random.copyBytes" {count, status}.
// Data values appear in effects only as their length ({"bytes": n}); key bytes are
// never recorded.
// Failures: "keychain.copyMatching", "keychain.add", "keychain.delete",
// "random.copyBytes": the detail is the OSStatus to return, in decimal.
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
