// Every key store reads a query the same way: the simulated device's and the
// desktop's file store refuse the same queries with errSecParam and take the
// same ones.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/SqliteKeychain.h"
#include "platform/sim/SimDevice.h"

namespace {

using platform::KeychainQuery;
using platform::OSStatus;

enum class Call { CopyMatching, Add, Delete };

struct Case {
  const char* what;
  Call call;
  KeychainQuery query;
  bool refused;
};

std::string cls() { return platform::kSecClassGenericPassword; }

std::vector<Case> cases() {
  using namespace platform;
  const Bytes key(32, 7);
  return {
      {"search by service and account",
       Call::CopyMatching,
       {{kSecClass, cls()},
        {kSecAttrService, std::string("s")},
        {kSecAttrAccount, std::string("a")},
        {kSecReturnData, true},
        {kSecMatchLimit, std::string(kSecMatchLimitOne)}},
       false},
      {"search without a class", Call::CopyMatching, {{kSecAttrService, std::string("s")}}, true},
      {"search by accessibility",
       Call::CopyMatching,
       {{kSecClass, cls()}, {kSecAttrAccessible, std::string(kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly)}},
       true},
      {"search by the synchronizable flag",
       Call::CopyMatching,
       {{kSecClass, cls()}, {kSecAttrSynchronizable, false}},
       true},
      {"search holding data", Call::CopyMatching, {{kSecClass, cls()}, {kSecValueData, key}}, true},
      {"search for every match",
       Call::CopyMatching,
       {{kSecClass, cls()}, {kSecMatchLimit, std::string("kSecMatchLimitAll")}},
       true},
      {"search with a service of another kind",
       Call::CopyMatching,
       {{kSecClass, cls()}, {kSecAttrService, true}},
       true},
      {"search with an attribute no store knows",
       Call::CopyMatching,
       {{kSecClass, cls()}, {"kSecAttrLabel", std::string("x")}},
       true},
      {"add of a whole item",
       Call::Add,
       {{kSecClass, cls()},
        {kSecAttrService, std::string("s2")},
        {kSecAttrAccount, std::string("a2")},
        {kSecAttrAccessible, std::string(kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly)},
        {kSecAttrSynchronizable, false},
        {kSecValueData, key}},
       false},
      {"add without an account", Call::Add, {{kSecClass, cls()}, {kSecAttrService, std::string("s3")}}, true},
      {"add asking for data back",
       Call::Add,
       {{kSecClass, cls()},
        {kSecAttrService, std::string("s4")},
        {kSecAttrAccount, std::string("a4")},
        {kSecReturnData, true}},
       true},
      {"add with a match limit",
       Call::Add,
       {{kSecClass, cls()},
        {kSecAttrService, std::string("s5")},
        {kSecAttrAccount, std::string("a5")},
        {kSecMatchLimit, std::string(kSecMatchLimitOne)}},
       true},
      {"delete by attributes",
       Call::Delete,
       {{kSecClass, cls()}, {kSecAttrService, std::string("s2")}, {kSecAttrSynchronizable, false}},
       false},
      {"delete holding data", Call::Delete, {{kSecClass, cls()}, {kSecValueData, key}}, true},
      {"delete asking for data", Call::Delete, {{kSecClass, cls()}, {kSecReturnData, true}}, true},
      {"delete with a match limit",
       Call::Delete,
       {{kSecClass, cls()}, {kSecMatchLimit, std::string(kSecMatchLimitOne)}},
       true},
      {"delete of a data value", Call::Delete, {{kSecClass, cls()}, {kSecAttrAccount, platform::Bytes{1}}}, true},
  };
}

OSStatus callStore(platform::Keychain& store, const Case& c) {
  std::optional<platform::KeychainValue> result;
  switch (c.call) {
    case Call::CopyMatching:
      return store.copyMatching(c.query, &result);
    case Call::Add:
      return store.add(c.query);
    case Call::Delete:
      return store.deleteItems(c.query);
  }
  return platform::errSecSuccess;
}

TEST(KeychainQueries, EveryStoreRefusesTheSameQueries) {
  std::string folder = (std::filesystem::temp_directory_path() / "kestrane-queries-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  struct Remove {
    std::string path;
    ~Remove() { std::filesystem::remove_all(path); }
  } remove{folder};

  sim::DeviceOptions options;
  options.echoLog = false;
  sim::Device device(options);
  const std::vector<std::pair<std::string, std::shared_ptr<platform::Keychain>>> stores = {
      {"simulated", std::shared_ptr<platform::Keychain>(device.platformRef(), &device.keychain())},
      {"file", linuxp::makeSqliteKeychain(folder)},
  };
  for (const auto& [name, store] : stores) {
    for (const Case& c : cases()) {
      const OSStatus status = callStore(*store, c);
      if (c.refused)
        EXPECT_EQ(status, platform::errSecParam) << name << " store: " << c.what;
      else
        EXPECT_NE(status, platform::errSecParam) << name << " store: " << c.what;
    }
  }
}

}  // namespace
