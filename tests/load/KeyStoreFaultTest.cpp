// The secure box over the SQLite key store when the store's file is at fault:
// read-only, locked by another process, corrupt, or unable to grow (a full
// disk). Whatever the fault, the request is answered "", no key that was not
// stored is used, and the file is never replaced: its bytes are what they were.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/SqliteStatement.h"
#include "tests/support/BridgeRig.h"
#include "tests/support/Forwarding.h"
#include "tests/support/LockedStoreFile.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BridgeRig;
using testsupport::LockedStoreFile;

constexpr const char* kPlain = "c2VjcmV0IG9mIHRoZSBwYWdl";  // "secret of the page"

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

struct KeyStoreFault : ::testing::Test {
  void SetUp() override { ASSERT_FALSE(temp.path().empty()); }

  sim::DeviceOptions onDisk() const {
    sim::DeviceOptions o;
    o.stateDir = dir.string();
    return o;
  }
  // One request on a device over the folder's stores; nothing when not exactly
  // one answer came.
  std::optional<std::string> request(const std::string& action, const std::string& data) {
    BridgeRig device(onDisk());
    return device.secureRequest(action, "sx1", data);
  }
  // A key stored by a first request, and what it sealed.
  std::string sealWithStoredKey() {
    auto sealed = request("secureEncrypt", kPlain);
    EXPECT_TRUE(sealed && !sealed->empty());
    return sealed.value_or("");
  }
  // File modes hold for the unprivileged user only, so as root the folder and
  // the file are handed to that user (inChild runs as it).
  void makeReadOnly() {
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    }
    ::chmod(file.c_str(), 0400);
    ::chmod(dir.c_str(), 0500);
  }
  void makeWritable() {
    ::chmod(dir.c_str(), 0700);
    ::chmod(file.c_str(), 0600);
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(dir.c_str(), 0, 0), 0);
      ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
    }
  }
  // The lengths of the data of every item in the store, read directly.
  std::vector<int> itemLengths() {
    std::vector<int> lengths;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      linuxp::SqliteStatement st(db, "SELECT length(data) FROM items");
      while (st.step()) lengths.push_back(static_cast<int>(st.integer(0)));
    }
    sqlite3_close(db);
    return lengths;
  }

  testsupport::TempDir temp{"kestrane-keystore"};
  fs::path dir = temp.path();
  fs::path file = dir / "keychain.sqlite3";
};

// Runs `body` in a child process and returns what it wrote to its pipe; the
// child runs as the unprivileged user when this process is root, for whom file
// modes would not hold.
std::optional<std::string> inChild(const std::function<std::string()>& body, bool unprivileged) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    const std::string out = body();
    if (::write(fds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) ::_exit(4);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// The answer's value as the child reports it: "none" when not one answer came.
std::string describe(const std::optional<std::string>& answer) { return answer ? "answer:" + *answer : "none"; }

// Read-only: a stored key can still be read and serves the request; a key that
// would have to be stored first (none there, or one of the wrong length) is not
// used, and the request is answered "". The file is never written either way.
TEST_F(KeyStoreFault, ReadOnlyStoreIsNeverWrittenAndServesOnlyAKeyItAlreadyHolds) {
  const std::string sealed = sealWithStoredKey();
  makeReadOnly();
  const std::string withKey = readFile(file);
  EXPECT_EQ(inChild([&] { return describe(request("secureDecrypt", sealed)); }, true), std::string("answer:") + kPlain);
  EXPECT_EQ(readFile(file), withKey);

  makeWritable();
  ASSERT_EQ(request("secureWipe", ""), std::nullopt);
  makeReadOnly();
  const std::string withoutKey = readFile(file);
  EXPECT_EQ(inChild([&] { return describe(request("secureEncrypt", kPlain)); }, true), "answer:");
  EXPECT_EQ(readFile(file), withoutKey);
  makeWritable();
  EXPECT_TRUE(itemLengths().empty()) << "a key was stored in a read-only store";
}

// The store locked whole by another process for as long as the page runs: every
// request is answered "" (no key, nothing touched) rather than after a wait,
// the answers come in the order of the requests, and the page's own work (a
// timer) goes on between them. Once the lock is gone, the kept key opens what
// it sealed before.
TEST_F(KeyStoreFault, LockedStoreAnswersEveryRequestEmptyInOrderWhileThePageRuns) {
  const std::string sealed = sealWithStoredKey();
  const std::string before = readFile(file);
  LockedStoreFile other(file, LockedStoreFile::Hold::Whole);
  ASSERT_TRUE(other.locked());

  BridgeRig device(onDisk());
  std::vector<std::string> events;
  std::function<void()> tick = [&] {
    events.push_back("tick");
    if (events.size() < 60) device.platform.mainQueue->after(0.05, tick);
  };
  device.platform.mainQueue->async(tick);
  constexpr int kRequests = 10;
  for (int i = 1; i <= kRequests; ++i) {
    device.platform.mainQueue->after(0.1 * i, [&, i] {
      const std::string id = "sx" + std::to_string(i);
      device.bridge->handleMessage(device.message(
          {{"action", i % 2 ? "secureEncrypt" : "secureDecrypt"}, {"id", id}, {"data", i % 2 ? kPlain : sealed}}));
      events.push_back("asked " + id);
    });
  }
  device.runFor(2);
  std::vector<std::string> answers;
  for (std::size_t i = 0; i < device.webView->lines.size(); ++i) {
    const std::string id = "sx" + std::to_string(i + 1);
    auto value = testsupport::secureValue(device.webView->lines[i], id);
    answers.push_back(value ? id + "=" + *value : "other line: " + device.webView->lines[i]);
  }
  std::vector<std::string> expected;
  for (int i = 1; i <= kRequests; ++i) expected.push_back("sx" + std::to_string(i) + "=");
  EXPECT_EQ(answers, expected);
  // The page's timer kept its pace through the requests and past the last one.
  EXPECT_EQ(std::count(events.begin(), events.end(), "tick"), 41);
  auto lastAsk = std::find(events.rbegin(), events.rend(), "asked sx10");
  ASSERT_NE(lastAsk, events.rend());
  EXPECT_GE(std::distance(events.rbegin(), lastAsk), 15) << "the page stopped after the requests";

  ASSERT_TRUE(other.release());
  EXPECT_EQ(readFile(file), before);
  EXPECT_EQ(request("secureDecrypt", sealed), kPlain) << "the stored key was lost";
}

// The key store's calls, counted on their way to the real one.
struct CountedKeychain : testsupport::ForwardingKeychain {
  using ForwardingKeychain::ForwardingKeychain;
  platform::OSStatus copyMatching(const platform::KeychainQuery& query,
                                  std::optional<platform::KeychainValue>* result) override {
    ++calls;
    return ForwardingKeychain::copyMatching(query, result);
  }
  platform::OSStatus add(const platform::KeychainQuery& attributes) override {
    ++calls;
    return ForwardingKeychain::add(attributes);
  }
  platform::OSStatus deleteItems(const platform::KeychainQuery& query) override {
    ++calls;
    ++deletes;
    return ForwardingKeychain::deleteItems(query);
  }
  platform::OSStatus transaction(const std::function<bool()>& body) override {
    ++calls;
    return ForwardingKeychain::transaction(body);
  }
  int calls = 0, deletes = 0;
};

// A burst against the store locked whole by another process, delivered in one
// go as the web view hands over what the page posted at once. Every refused call
// costs the main thread the store's wait, so the burst must not ask the store
// once a request: one refusal, and the rest are answered "" at once, in order.
// A wipe among them is not lost, whether the store refused it or it came while
// the store was left alone: it is made once the store is free again, before
// any later request reads the key. Without the wipe, the kept key still opens
// what it sealed.
TEST_F(KeyStoreFault, BurstAgainstALockedStoreWaitsOnTheStoreOnceAndAnswersEveryRequestInOrder) {
  const struct {
    int requests;
    int wipeAt;   // the request that is a wipe instead, or 0
    int deletes;  // the deletes the store is asked for, the refused ones included
  } cases[] = {{200, 0, 0}, {1000, 0, 0}, {200, 120, 1}, {200, 1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.requests) + " requests, wipe at " + std::to_string(c.wipeAt));
    ASSERT_EQ(request("secureWipe", ""), std::nullopt);
    const std::string sealed = sealWithStoredKey();
    LockedStoreFile other(file, LockedStoreFile::Hold::Whole);
    ASSERT_TRUE(other.locked());

    BridgeRig device(onDisk());
    auto counted = std::make_shared<CountedKeychain>(device.platform.keychain);
    device.platform.keychain = counted;
    std::vector<std::string> expected;
    device.platform.mainQueue->async([&] {
      for (int i = 1; i <= c.requests; ++i) {
        const std::string id = "sx" + std::to_string(i);
        if (i == c.wipeAt) {
          device.bridge->handleMessage(device.message({{"action", "secureWipe"}}));
          continue;
        }
        device.bridge->handleMessage(device.message(
            {{"action", i % 2 ? "secureEncrypt" : "secureDecrypt"}, {"id", id}, {"data", i % 2 ? kPlain : sealed}}));
        expected.push_back(id + "=");
      }
    });
    device.drain();
    std::vector<std::string> answers;
    for (std::size_t i = 0; i < device.webView->lines.size(); ++i) {
      const std::string& line = device.webView->lines[i];
      const std::string id = i < expected.size() ? expected[i].substr(0, expected[i].size() - 1) : "";
      auto value = testsupport::secureValue(line, id);
      answers.push_back(value ? id + "=" + *value : "other line: " + line);
    }
    EXPECT_EQ(answers, expected);
    EXPECT_EQ(counted->calls, 1) << "the store was asked again after it refused";

    // The lock goes; once the store has been left alone a while, requests are
    // served again, and the kept wipe has been made first.
    ASSERT_TRUE(other.release());
    device.runFor(1);
    EXPECT_EQ(counted->deletes, c.deletes);
    EXPECT_EQ(itemLengths(), c.wipeAt ? std::vector<int>{} : std::vector<int>{32});
    device.webView->lines.clear();
    EXPECT_EQ(device.secureRequest("secureDecrypt", "sxafter", sealed), c.wipeAt ? "" : kPlain);
  }
}

// Another process in the middle of a write transaction: the key is read past it
// under the ordinary shared lock, so requests are served, not refused.
TEST_F(KeyStoreFault, StoreBeingWrittenByAnotherProcessStillServesItsKey) {
  const std::string sealed = sealWithStoredKey();
  LockedStoreFile other(file, LockedStoreFile::Hold::Writer);
  ASSERT_TRUE(other.locked());
  EXPECT_EQ(request("secureDecrypt", sealed), kPlain);
  auto again = request("secureEncrypt", kPlain);
  ASSERT_TRUE(again && !again->empty());
  ASSERT_TRUE(other.release());
  EXPECT_EQ(request("secureDecrypt", *again), kPlain);
}

TEST_F(KeyStoreFault, CorruptStoreIsKeptAsItIsAndAnswersEmpty) {
  sealWithStoredKey();
  const std::string valid = readFile(file);
  ASSERT_GE(valid.size(), 8192u);
  std::string damagedPage = valid;
  for (std::size_t i = 4096; i < damagedPage.size(); ++i) damagedPage[i] = static_cast<char>(i * 7 + 3);
  const std::pair<const char*, std::string> cases[] = {
      {"not a database", std::string(5000, 'k')},
      {"a table page overwritten", damagedPage},
      {"cut after its header", valid.substr(0, 100)},
  };
  for (const auto& [what, bytes] : cases) {
    writeFile(file, bytes);
    EXPECT_EQ(request("secureEncrypt", kPlain), "") << what;
    EXPECT_EQ(request("secureDecrypt", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), "") << what;
    EXPECT_EQ(readFile(file), bytes) << what << ": the file was changed";
  }
}

// A file-size limit of zero stands in for a full disk: SQLite can neither grow
// the store nor write its journal.
struct FullDisk {
  FullDisk() {
    ::getrlimit(RLIMIT_FSIZE, &saved);
    previous = ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    rlimit none = saved;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  ~FullDisk() {
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);
  }
  rlimit saved{};
  sighandler_t previous;
};

TEST_F(KeyStoreFault, FullDiskWhenAddingTheFirstKeyUsesNoKey) {
  ASSERT_EQ(request("secureWipe", ""), std::nullopt);  // lays out the empty store; no answer
  const std::string before = readFile(file);
  {
    FullDisk full;
    EXPECT_EQ(request("secureEncrypt", kPlain), "");
  }
  EXPECT_EQ(readFile(file), before);
  EXPECT_TRUE(itemLengths().empty()) << "a key was stored after all";
  // With room again, the next request makes and stores its key.
  const std::string sealed = sealWithStoredKey();
  EXPECT_EQ(itemLengths(), std::vector<int>{32});
  EXPECT_EQ(request("secureDecrypt", sealed), kPlain);
}

TEST_F(KeyStoreFault, FullDiskWhenReplacingAWrongLengthItemKeepsThatItem) {
  ASSERT_EQ(request("secureWipe", ""), std::nullopt);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO items(class, service, account, accessible, synchronizable, data) VALUES "
                           "('kSecClassGenericPassword', 'com.kestrane.platform.offline', 'eqpjkjr-bdx-t3', "
                           "'kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly', 0, zeroblob(16))",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  const std::string before = readFile(file);
  {
    FullDisk full;
    EXPECT_EQ(request("secureEncrypt", kPlain), "");
  }
  EXPECT_EQ(readFile(file), before);
  EXPECT_EQ(itemLengths(), std::vector<int>{16});
}

}  // namespace
