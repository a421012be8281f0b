// The three SQLite stores (key store, user defaults, notification center) at a
// path where someone has put a symbolic link: each refuses it, keeps nothing,
// and leaves what the link points to as it was, bytes and mode.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>

#include "platform/linux/DesktopNotificationCenter.h"
#include "platform/linux/SqliteKeychain.h"
#include "platform/linux/SqliteUserDefaults.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

using testsupport::TempDir;

std::string fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The permission bits of what `p` names (through a link: its target's).
unsigned mode(const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()); }

// Writes a value through one instance of the store in `dir` and reads it back
// through a second one: true when the value was kept.
using KeepsAValue = std::function<bool(const std::string& dir)>;

bool keychainKeeps(const std::string& dir) {
  const platform::KeychainQuery item{{platform::kSecClass, std::string(platform::kSecClassGenericPassword)},
                                     {platform::kSecAttrService, std::string("service")},
                                     {platform::kSecAttrAccount, std::string("account")}};
  platform::KeychainQuery add = item;
  add.emplace_back(platform::kSecValueData, platform::Bytes{1, 2, 3});
  linuxp::makeSqliteKeychain(dir)->add(add);
  platform::KeychainQuery read = item;
  read.emplace_back(platform::kSecReturnData, true);
  std::optional<platform::KeychainValue> value;
  return linuxp::makeSqliteKeychain(dir)->copyMatching(read, &value) == platform::errSecSuccess && value &&
         *value == platform::KeychainValue(platform::Bytes{1, 2, 3});
}

bool defaultsKeep(const std::string& dir) {
  linuxp::makeSqliteUserDefaults(dir)->setObject("key", std::string("value"));
  return linuxp::makeSqliteUserDefaults(dir)->objectForKey("key") == platform::DefaultsValue(std::string("value"));
}

std::int64_t notificationStatus(const std::string& dir, linuxp::NotificationPermissionPreset preset) {
  linuxp::DesktopNotificationOptions o;
  o.dataDirectory = dir;
  o.preset = preset;
  o.busAddress = "unix:path=" + dir + "/no-bus";
  auto center = linuxp::makeDesktopNotificationCenter(std::move(o));
  std::promise<std::int64_t> status;
  center->getNotificationSettings([&](platform::NotificationSettings s) { status.set_value(s.authorizationStatus); });
  return status.get_future().get();
}

bool notificationsKeep(const std::string& dir) {
  notificationStatus(dir, linuxp::NotificationPermissionPreset::Denied);
  return notificationStatus(dir, linuxp::NotificationPermissionPreset::Kept) == platform::UNAuthorizationStatusDenied;
}

struct StoreCase {
  const char* name;
  const char* file;
  KeepsAValue keeps;
  // Whether a file its owner made read-only is made writable again (the
  // settings stores), or stays read-only and refuses writes (the key store,
  // whose failed writes are reported to the caller).
  bool restoresOwnerWrite;
};

const StoreCase kStores[] = {
    {"key store", "keychain.sqlite3", keychainKeeps, false},
    {"user defaults", "defaults.sqlite3", defaultsKeep, true},
    {"notification center", "notifications.sqlite3", notificationsKeep, true},
};

TEST(PrivateStore, EachStoreKeepsAValueInAPrivateFile) {
  for (const auto& store : kStores) {
    TempDir tmp;
    const fs::path dir = tmp / "state";
    EXPECT_TRUE(store.keeps(dir.string())) << store.name;
    EXPECT_EQ(mode(dir / store.file), 0600u) << store.name;
    EXPECT_EQ(mode(dir), 0700u) << store.name;
  }
}

// An existing file's mode on the next open: one this user's other programs may
// read loses its group and other bits and its contents are served; one its
// owner made read-only is made writable again only by the stores that say so.
TEST(PrivateStore, AnExistingStoreIsMadePrivate) {
  for (const auto& store : kStores) {
    for (unsigned before : {0644u, 0400u}) {
      TempDir tmp;
      const fs::path dir = tmp / "state";
      ASSERT_TRUE(store.keeps(dir.string())) << store.name;
      ::chmod((dir / store.file).c_str(), before);
      const bool kept = store.keeps(dir.string());
      const unsigned after = before == 0400u && !store.restoresOwnerWrite ? 0400u : 0600u;
      EXPECT_TRUE(kept || after == 0400u) << store.name << " from " << std::oct << before;
      EXPECT_EQ(mode(dir / store.file), after) << store.name << " from " << std::oct << before;
    }
  }
}

TEST(PrivateStore, ALinkAtTheStoresPathIsRefusedAndItsTargetUntouched) {
  for (const auto& store : kStores) {
    for (const bool dangling : {false, true}) {
      TempDir tmp;
      const fs::path target = tmp / "elsewhere";
      if (!dangling) {
        std::ofstream(target, std::ios::binary) << "someone else's file";
        ::chmod(target.c_str(), 0644);
      }
      const fs::path dir = tmp / "state";
      fs::create_directories(dir);
      fs::permissions(dir, fs::perms::owner_all);
      fs::create_symlink(target, dir / store.file);
      const std::string what = std::string(store.name) + (dangling ? ", dangling link" : ", link to a file");

      EXPECT_FALSE(store.keeps(dir.string())) << what;
      EXPECT_TRUE(fs::is_symlink(dir / store.file)) << what;
      if (dangling) {
        EXPECT_FALSE(fs::exists(target)) << what;
      } else {
        EXPECT_EQ(fileBytes(target), "someone else's file") << what;
        EXPECT_EQ(mode(target), 0644u) << what;
      }
      // Nothing of the store was made beside the link either (no journal, no log).
      for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename(), store.file) << what << ": " << entry.path();
    }
  }
}

// A folder or a FIFO in the file's place is not a store: refused (a FIFO without
// waiting for a writer) and left as it is.
TEST(PrivateStore, SomethingOtherThanAFileAtTheStoresPathIsRefused) {
  for (const auto& store : kStores) {
    for (const bool fifo : {false, true}) {
      TempDir tmp;
      const fs::path dir = tmp / "state";
      fs::create_directories(dir);
      fs::permissions(dir, fs::perms::owner_all);
      const fs::path at = dir / store.file;
      if (fifo)
        ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
      else
        fs::create_directory(at);
      ::chmod(at.c_str(), fifo ? 0644 : 0755);
      const std::string what = std::string(store.name) + (fifo ? ", FIFO" : ", folder");

      EXPECT_FALSE(store.keeps(dir.string())) << what;
      EXPECT_EQ(fs::status(at).type(), fifo ? fs::file_type::fifo : fs::file_type::directory) << what;
      EXPECT_EQ(mode(at), fifo ? 0644u : 0755u) << what;
    }
  }
}

}  // namespace
