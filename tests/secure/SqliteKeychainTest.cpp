#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "SecureTestSupport.h"
#include "platform/linux/SqliteKeychain.h"
#include "platform/linux/SystemRandom.h"

namespace {

namespace fs = std::filesystem;
using platform::Bytes;
using platform::KeychainQuery;
using securetest::hex;
using securetest::kAccount;
using securetest::kService;

const kestrane::KestraneSecureBox& box() { return kestrane::KestraneSecureBox::box(); }

// A fresh folder; `path` is where the store lives.
struct TempDir {
  testsupport::TempDir dir{"kestrane-keychain"};
  fs::path path = dir.path();
};

struct Store {
  platform::Platform platform;
  explicit Store(const fs::path& dir) {
    platform.keychain = linuxp::makeSqliteKeychain(dir.string());
    platform.random = linuxp::makeSystemRandom();
  }
  std::optional<Bytes> key() {
    auto k = box().loadOrCreateKey(platform);
    if (!k) return std::nullopt;
    return Bytes(k->bytes().begin(), k->bytes().end());
  }
};

std::string fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned mode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Rows of a query on the file, each row's columns joined with "|".
std::vector<std::string> rows(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> out;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        db, sql,
        [](void* p, int n, char** values, char**) {
          std::string row;
          for (int i = 0; i < n; ++i) row += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
          static_cast<std::vector<std::string>*>(p)->push_back(row);
          return 0;
        },
        &out, nullptr);
  }
  sqlite3_close(db);
  return out;
}

KeychainQuery itemQuery() {
  return {{platform::kSecClass, std::string(platform::kSecClassGenericPassword)},
          {platform::kSecAttrService, std::string(kService)},
          {platform::kSecAttrAccount, std::string(kAccount)}};
}

KeychainQuery withData(KeychainQuery q, Bytes data) {
  q.emplace_back(platform::kSecValueData, std::move(data));
  return q;
}

KeychainQuery readQuery() {
  KeychainQuery q = itemQuery();
  q.emplace_back(platform::kSecReturnData, true);
  q.emplace_back(platform::kSecMatchLimit, std::string(platform::kSecMatchLimitOne));
  return q;
}

// Runs `check` in a child process without root's power to ignore file modes;
// the child's message on failure, "" on success.
std::string inUnprivilegedChild(const fs::path& dir, const std::function<std::string()>& check) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe";
  if (::geteuid() == 0) {
    ::chown(dir.c_str(), 65534, 65534);
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string message;
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) message = "could not drop root";
    if (message.empty()) message = check();
    ::write(fds[1], message.data(), message.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string message;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) message.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "child crashed";
  return message;
}

TEST(SqliteKeychain, StoresTheKeyAsOnePrivateItemWithPlatformNames) {
  TempDir tmp;
  fs::path dir = tmp.path / "nested" / "kestrane";
  Store store(dir);
  auto key = store.key();
  ASSERT_TRUE(key);
  ASSERT_EQ(key->size(), 32u);
  fs::path file = dir / "keychain.sqlite3";
  EXPECT_EQ(mode(dir), 0700u);
  EXPECT_EQ(mode(file), 0600u);
  EXPECT_EQ(
      rows(file, "SELECT name, pk FROM pragma_table_info('items') ORDER BY cid"),
      (std::vector<std::string>{"class|1", "service|2", "account|3", "accessible|0", "synchronizable|0", "data|0"}));
  EXPECT_EQ(
      rows(file, "SELECT class, service, account, accessible, synchronizable, typeof(data), hex(data) FROM items"),
      (std::vector<std::string>{std::string("kSecClassGenericPassword|") + kService + "|" + kAccount +
                                "|kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly|0|blob|" + [&] {
                                  std::string h = hex(*key);
                                  for (auto& c : h) c = static_cast<char>(std::toupper(c));
                                  return h;
                                }()}));
  // Another process (a new connection) reads the same key.
  EXPECT_EQ(Store(dir).key(), key);
}

TEST(SqliteKeychain, AnswersThePlatformStatuses) {
  TempDir tmp;
  auto keychain = linuxp::makeSqliteKeychain(tmp.path.string());
  std::optional<platform::KeychainValue> result;
  EXPECT_EQ(keychain->copyMatching(readQuery(), &result), platform::errSecItemNotFound);
  EXPECT_FALSE(result);
  EXPECT_EQ(keychain->deleteItems(itemQuery()), platform::errSecItemNotFound);
  EXPECT_EQ(keychain->add(withData(itemQuery(), {1, 2, 3})), platform::errSecSuccess);
  EXPECT_EQ(keychain->add(withData(itemQuery(), {4, 5, 6})), platform::errSecDuplicateItem);
  ASSERT_EQ(keychain->copyMatching(readQuery(), &result), platform::errSecSuccess);
  ASSERT_TRUE(result);
  EXPECT_EQ(std::get<Bytes>(*result), (Bytes{1, 2, 3}));
  KeychainQuery noClass = {{platform::kSecAttrService, std::string(kService)}};
  EXPECT_EQ(keychain->copyMatching(noClass, &result), platform::errSecParam);
  KeychainQuery wrongKind = {{platform::kSecClass, true}};
  EXPECT_EQ(keychain->deleteItems(wrongKind), platform::errSecParam);
  EXPECT_EQ(keychain->deleteItems(itemQuery()), platform::errSecSuccess);
  EXPECT_EQ(keychain->copyMatching(readQuery(), &result), platform::errSecItemNotFound);
}

TEST(SqliteKeychain, DeclinedTransactionLeavesNothingBehind) {
  TempDir tmp;
  auto keychain = linuxp::makeSqliteKeychain(tmp.path.string());
  ASSERT_EQ(keychain->add(withData(itemQuery(), {1})), platform::errSecSuccess);
  keychain->transaction([&] {
    keychain->deleteItems(itemQuery());
    keychain->add(withData(itemQuery(), {2}));
    return false;
  });
  std::optional<platform::KeychainValue> result;
  ASSERT_EQ(keychain->copyMatching(readQuery(), &result), platform::errSecSuccess);
  EXPECT_EQ(std::get<Bytes>(*result), (Bytes{1}));
}

TEST(SqliteKeychain, ProcessesRacingOnAFreshStoreEndWithOneKey) {
  TempDir tmp;
  // The table exists already, so the children meet only in loadOrCreateKey.
  auto keychain = linuxp::makeSqliteKeychain(tmp.path.string());
  ASSERT_EQ(keychain->deleteItems(itemQuery()), platform::errSecItemNotFound);
  constexpr int kProcesses = 16;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<std::pair<pid_t, int>> children;
  for (int i = 0; i < kProcesses; ++i) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(out[0]);
      ::close(go[1]);
      Store store(tmp.path);
      char c;
      ::read(go[0], &c, 1);  // all start together
      // A store busy with another process's key answers no key for now rather
      // than keep the caller waiting; the caller asks again.
      auto key = store.key();
      for (int attempt = 0; !key && attempt < 200; ++attempt) key = store.key();
      std::string text = key ? hex(*key) : "none";
      ::write(out[1], text.data(), text.size());
      ::_exit(0);
    }
    ::close(out[1]);
    children.emplace_back(pid, out[0]);
  }
  ::close(go[0]);
  ::close(go[1]);  // releases every child at once
  std::set<std::string> keys;
  for (auto [pid, fd] : children) {
    std::string text;
    char buf[128];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(text.size(), 64u) << text;
    keys.insert(text);
  }
  EXPECT_EQ(keys.size(), 1u);
  EXPECT_EQ(rows(tmp.path / "keychain.sqlite3", "SELECT count(*) FROM items"), (std::vector<std::string>{"1"}));
}

TEST(SqliteKeychain, CorruptFileIsNeverReplaced) {
  TempDir tmp;
  fs::path file = tmp.path / "keychain.sqlite3";
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 4096; ++i) out.put(static_cast<char>(i * 31));
  }
  std::string before = fileBytes(file);
  Store store(tmp.path);
  std::optional<platform::KeychainValue> result;
  EXPECT_EQ(store.platform.keychain->copyMatching(readQuery(), &result), platform::errSecNotAvailable);
  EXPECT_FALSE(store.key());
  EXPECT_EQ(store.platform.keychain->add(withData(itemQuery(), {1})), platform::errSecNotAvailable);
  EXPECT_EQ(fileBytes(file), before);
}

TEST(SqliteKeychain, ReadOnlyFileServesItsKeyAndIsNeverWritten) {
  TempDir tmp;
  std::string failure = inUnprivilegedChild(tmp.path, [&]() -> std::string {
    fs::path good = tmp.path / "good", odd = tmp.path / "odd";
    auto key = Store(good).key();
    if (!key) return "no key made";
    {
      Store oddStore(odd);
      oddStore.platform.keychain->add(withData(itemQuery(), Bytes(16, 7)));
    }
    for (const auto& dir : {good, odd}) ::chmod((dir / "keychain.sqlite3").c_str(), 0400);
    std::string goodBefore = fileBytes(good / "keychain.sqlite3");
    std::string oddBefore = fileBytes(odd / "keychain.sqlite3");
    if (Store(good).key() != key) return "read-only store did not serve its key";
    // A wrong-length item would be replaced, but the file refuses the write:
    // no key, and the item stays.
    if (Store(odd).key()) return "a key was handed out that could not be stored";
    if (fileBytes(good / "keychain.sqlite3") != goodBefore) return "read-only file changed";
    if (fileBytes(odd / "keychain.sqlite3") != oddBefore) return "read-only file with odd item changed";
    return "";
  });
  EXPECT_EQ(failure, "");
}

TEST(SqliteKeychain, LockedFileAnswersNoKeyAndKeepsTheOneItHas) {
  TempDir tmp;
  auto key = Store(tmp.path).key();
  ASSERT_TRUE(key);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((tmp.path / "keychain.sqlite3").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  Store store(tmp.path);
  EXPECT_FALSE(store.key());  // after the busy timeout
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(store.key(), key);
}

}  // namespace

namespace {

// A link at the store's place is refused: no key is made or served through it,
// and what it points to keeps its bytes and its mode.
TEST(SqliteKeychain, LinkAtTheStoresPlaceIsRefusedAndItsTargetUntouched) {
  TempDir tmp;
  fs::path target = tmp.path / "elsewhere";
  {
    std::ofstream out(target, std::ios::binary);
    out << "someone else's file";
  }
  ::chmod(target.c_str(), 0644);
  fs::path dir = tmp.path / "state";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
  const fs::path links[] = {target, fs::path("elsewhere-missing")};  // to a file; dangling
  for (const auto& to : links) {
    fs::remove(dir / "keychain.sqlite3");
    fs::create_symlink(to == target ? target : tmp.path / to, dir / "keychain.sqlite3");
    Store store(dir);
    EXPECT_FALSE(store.key()) << to;
    std::optional<platform::KeychainValue> result;
    EXPECT_EQ(store.platform.keychain->copyMatching(readQuery(), &result), platform::errSecNotAvailable) << to;
    EXPECT_EQ(fileBytes(target), "someone else's file") << to;
    EXPECT_EQ(mode(target), 0644u) << to;
    EXPECT_TRUE(fs::is_symlink(dir / "keychain.sqlite3")) << to;
    EXPECT_FALSE(fs::exists(tmp.path / "elsewhere-missing")) << to;
  }
}

// Stands in for an SQLite built without secure delete by default (upstream's
// default; Debian's build turns it on): every connection opened in this process
// starts with secure_delete off.
int secureDeleteOff(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_exec(db, "PRAGMA secure_delete = OFF", nullptr, nullptr, nullptr);
  return SQLITE_OK;
}

struct SecureDeleteOffByDefault {
  SecureDeleteOffByDefault() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&secureDeleteOff)); }
  ~SecureDeleteOffByDefault() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&secureDeleteOff)); }
};

// Every file in the folder, whole, with the name of each.
std::vector<std::pair<std::string, std::string>> folderFiles(const fs::path& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) out.emplace_back(entry.path().filename().string(), fileBytes(entry.path()));
  return out;
}

// True when any 8 bytes in a row of `key` (its first or last eight) are in a
// file of the folder; names the file in `where`.
bool remnantIn(const fs::path& dir, const Bytes& key, std::string* where) {
  std::string head(key.begin(), key.begin() + 8), tail(key.end() - 8, key.end());
  for (const auto& [name, bytes] : folderFiles(dir)) {
    if (bytes.find(head) != std::string::npos || bytes.find(tail) != std::string::npos) {
      *where = name;
      return true;
    }
  }
  return false;
}

// After a wipe, and after a wrong-length item is replaced, nothing of the old
// key is left in any file of the state folder: not in the store's free space,
// not in a journal.
TEST(SqliteKeychain, NoOldKeyBytesRemainInTheFolderAfterAWipe) {
  SecureDeleteOffByDefault upstreamDefault;
  ASSERT_EQ(rows(":memory:", "PRAGMA secure_delete"), std::vector<std::string>{"0"});
  TempDir tmp;
  Store store(tmp.path);
  std::string where;
  for (int round = 0; round < 3; ++round) {
    auto key = store.key();
    ASSERT_TRUE(key);
    ASSERT_TRUE(remnantIn(tmp.path, *key, &where)) << "the check cannot see a stored key";
    box().deleteKey(store.platform);
    EXPECT_FALSE(remnantIn(tmp.path, *key, &where)) << where << " holds the wiped key " << hex(*key);
  }
  // A wrong-length item replaced by a fresh key.
  Bytes odd(24);
  for (std::size_t i = 0; i < odd.size(); ++i) odd[i] = static_cast<std::uint8_t>(0xA0 + i);
  ASSERT_EQ(store.platform.keychain->add(withData(itemQuery(), odd)), platform::errSecSuccess);
  ASSERT_TRUE(store.key());
  EXPECT_FALSE(remnantIn(tmp.path, odd, &where)) << where << " holds the replaced item";
  EXPECT_EQ(rows(tmp.path / "keychain.sqlite3", "PRAGMA journal_mode"), std::vector<std::string>{"delete"});
}

}  // namespace
