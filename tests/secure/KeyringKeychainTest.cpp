// The desktop's key store over a real Secret Service: gnome-keyring-daemon on a
// private D-Bus session bus started here, its login keyring unlocked with a
// test password. The bus serves the whole test process (GLib keeps one session
// connection per process); each case starts a keyring daemon of its own over a
// fresh folder, and may stop, pause, lock or restart it. The default data
// folder is one of the case's too ($XDG_DATA_HOME points into its folder).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "SecureTestSupport.h"
#include "platform/linux/SecretServiceKeychain.h"
#include "platform/linux/SqliteKeychain.h"
#include "platform/linux/SqliteStatement.h"
#include "platform/linux/SystemRandom.h"
#include "tests/support/KeyringDaemon.h"

namespace {

namespace fs = std::filesystem;
using platform::Bytes;
using platform::KeychainQuery;
using securetest::hex;

const kestrane::KestraneSecureBox& box() { return kestrane::KestraneSecureBox::box(); }

bool have(const char* program) {
  return securetest::run(std::string("command -v ") + program + " >/dev/null").second == 0;
}

// The process's private session bus, made on first use.
testsupport::PrivateSessionBus& privateBus() {
  static testsupport::PrivateSessionBus bus;
  return bus;
}

struct KeyringTest : ::testing::Test {
  void SetUp() override {
    if (!have("dbus-daemon") || !have("gnome-keyring-daemon")) GTEST_SKIP() << "gnome-keyring is not installed";
    ASSERT_TRUE(privateBus().ok()) << "no private session bus";
    dataDir = root / "state";
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg) savedDataHome = xdg;
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    defaultDir = root / "data" / "kestrane";
    fs::create_directories(root / "keyring-data");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    startKeyring();
  }
  void TearDown() override {
    stopKeyring();
    if (savedDataHome)
      ::setenv("XDG_DATA_HOME", savedDataHome->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
  }

  void startKeyring() {
    daemon = testsupport::startKeyringDaemon(root.string(), "kestrane test password");
    ASSERT_GT(daemon, 0) << "gnome-keyring-daemon could not be started";
    // Ready once it owns the Secret Service's name.
    ASSERT_TRUE(testsupport::awaitSecretService(true)) << "gnome-keyring-daemon did not come up";
  }
  void stopKeyring() {
    if (daemon <= 0) return;
    ::kill(daemon, SIGCONT);
    ::kill(daemon, SIGTERM);
    ::waitpid(daemon, nullptr, 0);
    daemon = -1;
    testsupport::awaitSecretService(false, 5);
  }
  void restartKeyring() {
    stopKeyring();
    startKeyring();
  }
  // A keyring with no item, for the next case of a table.
  void freshKeyring() {
    stopKeyring();
    fs::remove_all(root / "keyring-data");
    fs::create_directories(root / "keyring-data");
    startKeyring();
  }
  void lockKeyring() {
    auto [out, status] = securetest::run(
        "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets --method "
        "org.freedesktop.Secret.Service.Lock \"[objectpath '/org/freedesktop/secrets/collection/login']\" 2>&1");
    ASSERT_EQ(status, 0) << out;
  }

  // A launch of the app's key store over a data folder, as the app chooses it.
  // Generous timeouts, so a loaded machine does not turn a case into "busy".
  struct Launch {
    platform::Platform platform;
    Launch(const fs::path& dataDir, int timeoutMs = 5000) {
      platform.keychain = linuxp::makeDesktopKeychain(dataDir.string(), timeoutMs);
      platform.random = linuxp::makeSystemRandom();
    }
    // A launch of a version before data folders had items of their own: one
    // keyring item, without a profile, for every folder.
    struct Earlier {};
    Launch(const fs::path& dataDir, Earlier) {
      platform.keychain =
          linuxp::makeMigratingKeychain(linuxp::makeSecretServiceKeychain(keyringOptions()), dataDir.string(), 5000);
      platform.random = linuxp::makeSystemRandom();
    }
    void wipe() { box().deleteKey(platform); }
    std::optional<Bytes> key() {
      auto k = box().loadOrCreateKey(platform);
      if (!k) return std::nullopt;
      return Bytes(k->bytes().begin(), k->bytes().end());
    }
  };

  static linuxp::SecretServiceOptions keyringOptions(const fs::path& folder = {}) {
    linuxp::SecretServiceOptions options;
    options.timeoutMs = 5000;
    options.dataFolder = folder.string();
    return options;
  }
  // What the keyring itself holds for a folder's key, read with a store of its
  // own; with no folder, the item without a profile.
  std::optional<Bytes> keyringItem(const fs::path& folder) {
    auto keyring = linuxp::makeSecretServiceKeychain(keyringOptions(folder));
    KeychainQuery q = {{platform::kSecClass, std::string(platform::kSecClassGenericPassword)},
                       {platform::kSecAttrService, std::string(securetest::kService)},
                       {platform::kSecAttrAccount, std::string(securetest::kAccount)},
                       {platform::kSecReturnData, true}};
    std::optional<platform::KeychainValue> result;
    if (keyring->copyMatching(q, &result) != platform::errSecSuccess || !result) return std::nullopt;
    return std::get<Bytes>(*result);
  }
  // secret-tool's view: the number of items it finds by the service.
  std::pair<int, std::string> secretToolSearch() {
    auto [out, status] =
        securetest::run(std::string("secret-tool search --all service ") + securetest::kService + " 2>&1");
    int items = 0;
    for (std::size_t at = out.find("\n[/"); at != std::string::npos; at = out.find("\n[/", at + 1)) ++items;
    if (out.rfind("[/", 0) == 0) ++items;
    return {items, out};
  }

  std::optional<Bytes> keyringItem() { return keyringItem(dataDir); }
  // The file store's items, read directly; -1 when there is no file.
  int fileItems() { return fileItems(dataDir); }
  int fileItems(const fs::path& folder) {
    fs::path file = folder / "keychain.sqlite3";
    if (!fs::exists(file)) return -1;
    sqlite3* db = nullptr;
    int count = -2;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      linuxp::SqliteStatement st(db, "SELECT count(*) FROM items");
      if (st.step()) count = static_cast<int>(st.integer(0));
    }
    sqlite3_close(db);
    return count;
  }
  // A key stored in keychain.sqlite3 as an earlier version of the app did.
  Bytes fileKey() {
    platform::Platform p;
    p.keychain = linuxp::makeSqliteKeychain(dataDir.string());
    p.random = linuxp::makeSystemRandom();
    auto k = box().loadOrCreateKey(p);
    return k ? Bytes(k->bytes().begin(), k->bytes().end()) : Bytes{};
  }

  testsupport::TempDir temp{"kestrane-keyring"};
  fs::path root = temp.path(), dataDir, defaultDir;
  std::optional<std::string> savedDataHome;
  pid_t daemon = -1;
};

TEST_F(KeyringTest, FreshKeyLivesInTheKeyringAndIsKeptAcrossLaunches) {
  auto key = Launch(dataDir).key();
  ASSERT_TRUE(key);
  ASSERT_EQ(key->size(), 32u);
  EXPECT_EQ(keyringItem(), key);
  EXPECT_EQ(fileItems(), -1) << "keychain.sqlite3 was made beside the keyring";
  auto [items, listing] = secretToolSearch();
  EXPECT_EQ(items, 1) << listing;
  for (const char* line :
       {"attribute.class = kSecClassGenericPassword", "attribute.account = eqpjkjr-bdx-t3",
        "attribute.accessible = kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly", "attribute.synchronizable = false",
        "schema = com.kestrane.platform.KeychainItem", "attribute.profile = "})
    EXPECT_NE(listing.find(line), std::string::npos) << line << " in\n" << listing;

  EXPECT_EQ(Launch(dataDir).key(), key) << "a second launch";
  restartKeyring();  // the keyring's own restart: its file, unlocked again at login
  EXPECT_EQ(Launch(dataDir).key(), key) << "after the keyring restarted";
  EXPECT_EQ(secretToolSearch().first, 1);
}

// Locked: no key is answered, none is made, and a wipe deletes nothing; once
// unlocked again (here: the login of a restarted keyring) the same key serves.
TEST_F(KeyringTest, LockedKeyringAnswersNoKeyAndChangesNothing) {
  auto key = Launch(dataDir).key();
  ASSERT_TRUE(key);
  lockKeyring();
  Launch locked(dataDir);
  EXPECT_FALSE(locked.key());
  box().deleteKey(locked.platform);
  EXPECT_FALSE(locked.key());
  EXPECT_EQ(fileItems(), -1);
  restartKeyring();
  EXPECT_EQ(Launch(dataDir).key(), key);
  EXPECT_EQ(secretToolSearch().first, 1);

  // With no key yet, a locked keyring gets none made.
  Launch(dataDir).wipe();
  ASSERT_FALSE(keyringItem());
  lockKeyring();
  EXPECT_FALSE(Launch(dataDir).key());
  restartKeyring();
  EXPECT_FALSE(keyringItem());
  EXPECT_EQ(secretToolSearch().first, 0);
}

// A keyring that does not answer (here: its daemon stopped) costs one timeout
// per call, not D-Bus's own 25 s, and changes nothing.
TEST_F(KeyringTest, KeyringThatDoesNotAnswerGivesNoKeyAfterItsTimeout) {
  auto key = Launch(dataDir).key();
  ASSERT_TRUE(key);
  Launch launch(dataDir, 100);
  ASSERT_EQ(launch.key(), key);  // connected while it answered
  ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(launch.key());
  EXPECT_FALSE(Launch(dataDir, 100).key());  // a launch that meets it stalled, and ends
  Launch late(dataDir, 100);                 // one that meets it stalled, and stays
  EXPECT_FALSE(late.key());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "waited for D-Bus's own timeout";
  ASSERT_EQ(::kill(daemon, SIGCONT), 0);
  EXPECT_EQ(launch.key(), key);
  // The connection begun while stalled completes over the next calls (each
  // waits its 100 ms for it), as a page asking again would see.
  std::optional<Bytes> lateKey;
  for (int attempt = 0; attempt < 50 && !lateKey; ++attempt) lateKey = late.key();
  EXPECT_EQ(lateKey, key);
  EXPECT_EQ(keyringItem(), key);
  EXPECT_EQ(fileItems(), -1);
}

// The keyring goes away while the app runs: no key, and no key made in the file
// either (that would split the app's data between two keys); when it comes back
// the same store connects again and reads the same key.
TEST_F(KeyringTest, KeyringGoingAwayMidRunAnswersNoKeyUntilItIsBack) {
  Launch launch(dataDir);
  auto key = launch.key();
  ASSERT_TRUE(key);
  stopKeyring();
  EXPECT_FALSE(launch.key());
  box().deleteKey(launch.platform);
  EXPECT_EQ(fileItems(), -1);
  startKeyring();
  EXPECT_EQ(launch.key(), key);
  EXPECT_EQ(secretToolSearch().first, 1);
}

TEST_F(KeyringTest, KeyInTheFileMovesIntoTheKeyring) {
  Bytes key = fileKey();
  ASSERT_EQ(key.size(), 32u);
  ASSERT_EQ(fileItems(), 1);
  EXPECT_EQ(Launch(dataDir).key(), key);
  EXPECT_EQ(keyringItem(), key);
  EXPECT_EQ(fileItems(), 0) << "the file still holds the key";
  EXPECT_EQ(Launch(dataDir).key(), key);
  EXPECT_EQ(secretToolSearch().first, 1);
}

// A keyring that refuses the move at some step: the file's key stays where it
// is and in use, and the keyring keeps no copy that differs from it.
class FaultyKeyring : public testsupport::ForwardingKeychain {
 public:
  enum class Fault { None, AddFails, ReadBackDiffers };
  FaultyKeyring(std::shared_ptr<platform::Keychain> inner, Fault fault)
      : ForwardingKeychain(std::move(inner)), fault_(fault) {}
  platform::OSStatus copyMatching(const KeychainQuery& q, std::optional<platform::KeychainValue>* r) override {
    platform::OSStatus s = ForwardingKeychain::copyMatching(q, r);
    if (added_ && fault_ == Fault::ReadBackDiffers && s == platform::errSecSuccess && *r)
      std::get<Bytes>(**r)[0] ^= 0xFF;
    return s;
  }
  platform::OSStatus add(const KeychainQuery& a) override {
    if (fault_ == Fault::AddFails) return platform::errSecNotAvailable;
    added_ = true;
    return ForwardingKeychain::add(a);
  }

 private:
  Fault fault_;
  bool added_ = false;
};

TEST_F(KeyringTest, FailedMoveKeepsTheFileKeyInUse) {
  Bytes key = fileKey();
  ASSERT_EQ(key.size(), 32u);
  for (auto fault : {FaultyKeyring::Fault::AddFails, FaultyKeyring::Fault::ReadBackDiffers}) {
    platform::Platform p;
    p.keychain = linuxp::makeMigratingKeychain(
        std::make_shared<FaultyKeyring>(linuxp::makeSecretServiceKeychain(keyringOptions(dataDir)), fault), dataDir,
        5000);
    p.random = linuxp::makeSystemRandom();
    auto served = box().loadOrCreateKey(p);
    ASSERT_TRUE(served) << static_cast<int>(fault);
    EXPECT_EQ(Bytes(served->bytes().begin(), served->bytes().end()), key) << static_cast<int>(fault);
    EXPECT_EQ(fileItems(), 1) << static_cast<int>(fault);
    EXPECT_FALSE(keyringItem()) << static_cast<int>(fault);
  }
  // A locked keyring: the same.
  lockKeyring();
  EXPECT_EQ(Launch(dataDir).key(), key);
  EXPECT_EQ(fileItems(), 1);
  // Unlocked again, the next launch moves it.
  restartKeyring();
  EXPECT_EQ(Launch(dataDir).key(), key);
  EXPECT_EQ(fileItems(), 0);
  EXPECT_EQ(keyringItem(), key);
}

// Processes starting at once, on a fresh keyring and on a key still in the
// file, end with one key that all of them use.
TEST_F(KeyringTest, ProcessesStartingAtOnceEndWithOneKey) {
  for (bool withFileKey : {false, true}) {
    if (withFileKey) {
      Launch(dataDir).wipe();
      ASSERT_FALSE(keyringItem());
    }
    Bytes inFile = withFileKey ? fileKey() : Bytes{};
    std::vector<FILE*> probes;
    for (int i = 0; i < 4; ++i)
      probes.push_back(
          ::popen((std::string(KEY_STORE_PROBE) + " " + dataDir.string() + " 200 2>/dev/null").c_str(), "r"));
    std::set<std::string> keys;
    for (FILE* probe : probes) {
      ASSERT_NE(probe, nullptr);
      char line[128] = {};
      std::string text = std::fgets(line, sizeof line, probe) ? line : "";
      ::pclose(probe);
      keys.insert(text.substr(0, text.find('\n')));
    }
    ASSERT_EQ(keys.size(), 1u) << withFileKey;
    EXPECT_EQ(keys.begin()->size(), 64u) << *keys.begin();
    auto stored = keyringItem();
    ASSERT_TRUE(stored);
    EXPECT_EQ(hex(*stored), *keys.begin());
    if (withFileKey) {
      EXPECT_EQ(*stored, inFile);
      EXPECT_EQ(fileItems(), 0);
    }
    EXPECT_EQ(secretToolSearch().first, 1) << withFileKey;
  }
}

// Each data folder has a key of its own: one folder's wipe, or its first key,
// never touches another's. The default folder reached by another path is the
// same folder.
TEST_F(KeyringTest, DataFoldersNeverReadOrWipeEachOthersKey) {
  fs::create_directories(defaultDir);
  fs::create_directory_symlink(defaultDir, root / "default-link");
  const struct {
    const char* name;
    fs::path first, second;
    bool same;
  } cases[] = {
      {"default, then --state", defaultDir, root / "state-a", false},
      {"--state, then default", root / "state-b", defaultDir, false},
      {"two --state folders", root / "state-c", root / "state-d", false},
      {"the default by another path", defaultDir, root / "default-link", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = Launch(c.first).key();
    ASSERT_TRUE(first);
    // The second folder's first act is a wipe, as a page's could be.
    Launch(c.second).wipe();
    EXPECT_EQ(keyringItem(c.first), c.same ? std::nullopt : first);
    if (c.same) continue;
    auto second = Launch(c.second).key();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(keyringItem(c.first), first);
    EXPECT_EQ(keyringItem(c.second), second);
    auto [items, listing] = secretToolSearch();
    EXPECT_EQ(items, 2) << listing;
    Launch(c.first).wipe();
    EXPECT_FALSE(keyringItem(c.first));
    EXPECT_EQ(Launch(c.second).key(), second);
    Launch(c.second).wipe();
    EXPECT_EQ(secretToolSearch().first, 0);
  }
}

// A folder's id that cannot be read: no key is answered or made, and the id
// (which the folder's items may carry) is left as it is.
TEST_F(KeyringTest, UnreadableFolderIdGivesNoKeyAndStaysAsItIs) {
  auto key = Launch(dataDir).key();
  ASSERT_TRUE(key);
  const fs::path id = dataDir / "keychain.id";
  auto contents = [](const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string kept = contents(id);
  ASSERT_EQ(kept.size(), 33u) << kept;
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"not hex", "not an id at all, not an id at"},
      {"a digit short", kept.substr(0, 31)},
      {"a digit long", kept.substr(0, 32) + "0\n"},
      {"upper case", "0123456789ABCDEF0123456789ABCDEF\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(id, std::ios::trunc) << c.text;
    Launch broken(dataDir);
    EXPECT_FALSE(broken.key());
    broken.wipe();
    EXPECT_EQ(contents(id), c.text);
    EXPECT_EQ(secretToolSearch().first, 1);
  }
  // A link, even to the right id, is not followed.
  fs::remove(id);
  std::ofstream(root / "elsewhere.id") << kept;
  fs::create_symlink(root / "elsewhere.id", id);
  EXPECT_FALSE(Launch(dataDir).key());
  fs::remove(id);
  std::ofstream(id) << kept;
  EXPECT_EQ(Launch(dataDir).key(), key);
}

// The one item of an earlier version (no profile) stays the default folder's
// key: adopted in place, never copied, never seen by another folder; a wipe
// destroys it; a locked keyring delays the adoption and loses nothing.
TEST_F(KeyringTest, AnEarlierVersionsKeyStaysTheDefaultFoldersKey) {
  enum class Then { DefaultReads, StateFolderFirst, DefaultWipes, LockedFirst };
  const struct {
    const char* name;
    Then then;
  } cases[] = {
      {"the default folder reads it", Then::DefaultReads},
      {"a --state folder comes first", Then::StateFolderFirst},
      {"the default folder wipes first", Then::DefaultWipes},
      {"the keyring is locked at first", Then::LockedFirst},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshKeyring();
    ASSERT_EQ(secretToolSearch().first, 0);
    fs::remove_all(root / "data");
    fs::remove_all(dataDir);
    auto earlier = Launch(defaultDir, Launch::Earlier{}).key();
    ASSERT_TRUE(earlier);
    ASSERT_EQ(keyringItem({}), earlier);
    switch (c.then) {
      case Then::DefaultReads:
        break;
      case Then::StateFolderFirst: {
        auto own = Launch(dataDir).key();
        ASSERT_TRUE(own);
        EXPECT_NE(own, earlier);
        Launch(dataDir).wipe();
        EXPECT_EQ(keyringItem({}), earlier) << "a --state folder touched the default folder's key";
        break;
      }
      case Then::DefaultWipes:
        Launch(defaultDir).wipe();
        EXPECT_FALSE(keyringItem({}));
        EXPECT_FALSE(keyringItem(defaultDir));
        EXPECT_EQ(secretToolSearch().first, 0) << "the old key outlived a wipe";
        continue;
      case Then::LockedFirst:
        lockKeyring();
        EXPECT_FALSE(Launch(defaultDir).key());
        Launch(defaultDir).wipe();
        restartKeyring();
        EXPECT_EQ(keyringItem({}), earlier);
        break;
    }
    EXPECT_EQ(Launch(defaultDir).key(), earlier);
    EXPECT_FALSE(keyringItem({})) << "still there without a profile";
    EXPECT_EQ(keyringItem(defaultDir), earlier);
    auto [items, listing] = secretToolSearch();
    EXPECT_EQ(items, 1) << "copied rather than adopted:\n" << listing;
    EXPECT_EQ(Launch(defaultDir).key(), earlier) << "a later launch";
    auto other = Launch(root / "state-late").key();
    ASSERT_TRUE(other);
    EXPECT_NE(other, earlier) << "a new --state folder read the default folder's key";
  }
}

// Launched while no Secret Service runs: a folder whose key is in the keyring
// (kept there by this version, or by an earlier one) gets no key and makes
// none, in the file or anywhere, and says so once; when the keyring is back,
// the same key serves, in that launch and the next. A folder whose key never
// went there takes the file.
TEST_F(KeyringTest, WithoutTheKeyringAFolderWhoseKeyIsThereGetsNoKey) {
  const struct {
    const char* name;
    std::function<std::optional<Bytes>(const fs::path&)> before;
    bool refused;
  } cases[] = {
      {"kept there by this version", [](const fs::path& folder) { return Launch(folder).key(); }, true},
      {"kept there by this version, no lock file",
       [](const fs::path& folder) {
         auto key = Launch(folder).key();
         fs::remove(folder / "keychain.lock");
         return key;
       },
       true},
      {"kept there by an earlier version",
       [](const fs::path& folder) { return Launch(folder, Launch::Earlier{}).key(); }, true},
      {"never there", [](const fs::path&) { return std::optional<Bytes>(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshKeyring();
    fs::remove_all(root / "data");
    auto key = c.before(defaultDir);
    ASSERT_EQ(static_cast<bool>(key), c.refused);
    stopKeyring();
    ::testing::internal::CaptureStderr();
    Launch away(defaultDir);
    auto during = away.key();
    away.wipe();
    auto again = away.key();
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    if (!c.refused) {
      EXPECT_TRUE(during);
      EXPECT_EQ(fileItems(defaultDir), 1);
      EXPECT_NE(said.find("keychain.sqlite3"), std::string::npos) << said;
      continue;
    }
    EXPECT_FALSE(during);
    EXPECT_FALSE(again);
    EXPECT_EQ(fileItems(defaultDir), -1) << "a key store was made in the file";
    EXPECT_NE(said.find("until the keyring is back"), std::string::npos) << said;
    startKeyring();
    // The launch looks for the keyring again at most once a second (a
    // readiness wait, not a timing assertion).
    std::optional<Bytes> back;
    for (int attempt = 0; attempt < 100 && !back; ++attempt) {
      back = away.key();
      if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(back, key);
    EXPECT_EQ(Launch(defaultDir).key(), key);
    EXPECT_EQ(secretToolSearch().first, 1);
    EXPECT_EQ(fileItems(defaultDir), -1);
  }
}

// No Secret Service on the bus: the file store, as on a headless machine, and
// the choice said once on the standard error.
TEST_F(KeyringTest, WithoutASecretServiceTheFileStoreServes) {
  stopKeyring();
  ::testing::internal::CaptureStderr();
  platform::Platform p;
  p.keychain = linuxp::makeDesktopKeychain(dataDir.string());
  p.random = linuxp::makeSystemRandom();
  auto key = box().loadOrCreateKey(p);
  box().loadOrCreateKey(p);
  std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(key);
  EXPECT_EQ(fileItems(), 1);
  EXPECT_NE(said.find("no Secret Service"), std::string::npos) << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << "said more than once: " << said;
}

}  // namespace
