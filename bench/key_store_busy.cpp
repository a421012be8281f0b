// What a key store that is busy or does not answer costs the main thread.
//
// BM_KeyLoading: one key loading over the SQLite key store at rest, while
// another process writes to it (it holds the write lock of a transaction, so
// readers still read), and while another process holds it locked whole (as an
// exclusive transaction or a stalled commit does). Each case reports the longest
// single call (max_block_ms) and the share of calls that got a key (with_key).
//
// BM_BusyStoreBurst: a burst of 1, 200 or 1000 secure requests handed to the
// bridge in one go (as the web view hands over what a page posted at once)
// against a store that refuses: the SQLite file locked whole by another process,
// the session keyring's daemon stopped (SIGSTOP: there, but answering nothing),
// and the daemon gone after the folder's key went to it. The time is the longest
// stretch the main thread spent on the burst without returning to its loop
// (stall_ms, the figure a page's frames feel), with the part of it spent inside
// the key store (store_ms), the key-store calls made (store_calls) and the share
// of requests answered once the main queue ran (answered).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "App/secure/KestraneSecureBox.h"
#include "platform/linux/SecretServiceKeychain.h"
#include "platform/linux/SqliteKeychain.h"
#include "platform/linux/SystemRandom.h"
#include "tests/support/BridgeRig.h"
#include "tests/support/Forwarding.h"
#include "tests/support/KeyringDaemon.h"
#include "tests/support/LockedStoreFile.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testsupport::LockedStoreFile;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

enum class Holder { None, Writer, Whole };

void BM_KeyLoading(benchmark::State& state) {
  const auto holder = static_cast<Holder>(state.range(0));
  testsupport::TempDir temp("kestrane-bench-keystore");
  platform::Platform platform;
  platform.keychain = linuxp::makeSqliteKeychain(temp.path());
  platform.random = linuxp::makeSystemRandom();
  const auto& box = kestrane::KestraneSecureBox::box();
  if (!box.loadOrCreateKey(platform)) state.SkipWithError("no key made at rest");
  {
    std::unique_ptr<LockedStoreFile> other;
    if (holder != Holder::None) {
      other = std::make_unique<LockedStoreFile>(temp.path() + "/keychain.sqlite3", holder == Holder::Writer
                                                                                       ? LockedStoreFile::Hold::Writer
                                                                                       : LockedStoreFile::Hold::Whole);
      if (!other->locked()) state.SkipWithError("the other process could not lock the file");
    }
    double longest = 0;
    std::int64_t withKey = 0, calls = 0;
    for (auto _ : state) {
      auto start = Clock::now();
      auto key = box.loadOrCreateKey(platform);
      longest = std::max(longest, msSince(start));
      withKey += key ? 1 : 0;
      ++calls;
      benchmark::DoNotOptimize(key);
    }
    state.counters["max_block_ms"] = longest;
    state.counters["with_key"] = calls ? static_cast<double>(withKey) / static_cast<double>(calls) : 0;
  }
  platform.keychain.reset();
}

BENCHMARK(BM_KeyLoading)
    ->ArgName("holder")
    ->Arg(static_cast<int>(Holder::None))
    ->Arg(static_cast<int>(Holder::Writer))
    ->Unit(benchmark::kMicrosecond);
// Each call waits out the busy limit here, so a fixed, small number of them.
BENCHMARK(BM_KeyLoading)
    ->ArgName("holder")
    ->Arg(static_cast<int>(Holder::Whole))
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// The key store's calls, timed on their way to the real one.
struct TimedKeychain : testsupport::ForwardingKeychain {
  using ForwardingKeychain::ForwardingKeychain;
  template <typename Call>
  platform::OSStatus timed(Call call) {
    auto start = Clock::now();
    platform::OSStatus status = call();
    ms += msSince(start);
    ++calls;
    return status;
  }
  platform::OSStatus copyMatching(const platform::KeychainQuery& query,
                                  std::optional<platform::KeychainValue>* result) override {
    return timed([&] { return ForwardingKeychain::copyMatching(query, result); });
  }
  platform::OSStatus add(const platform::KeychainQuery& attributes) override {
    return timed([&] { return ForwardingKeychain::add(attributes); });
  }
  platform::OSStatus deleteItems(const platform::KeychainQuery& query) override {
    return timed([&] { return ForwardingKeychain::deleteItems(query); });
  }
  platform::OSStatus transaction(const std::function<bool()>& body) override {
    // The body's own calls are timed as they are made.
    ++calls;
    return ForwardingKeychain::transaction(body);
  }
  double ms = 0;
  int calls = 0;
};

// gnome-keyring-daemon on a private session bus of this process (GLib keeps one
// session connection a process, so one bus serves every case), its login
// keyring unlocked with a password of the benchmark's own.
class PrivateKeyring {
 public:
  static PrivateKeyring& get() {
    static PrivateKeyring keyring;
    return keyring;
  }
  bool running() const { return daemon_ > 0; }
  bool ended() const { return ended_; }
  const std::string& dataDir() const { return dataDir_; }
  void pause() { ::kill(daemon_, SIGSTOP); }
  void resume() { ::kill(daemon_, SIGCONT); }
  void end() {
    if (daemon_ <= 0) return;
    ::kill(daemon_, SIGCONT);
    ::kill(daemon_, SIGTERM);
    ::waitpid(daemon_, nullptr, 0);
    daemon_ = -1;
    ended_ = true;
    testsupport::awaitSecretService(false, 5);
  }
  ~PrivateKeyring() { end(); }

 private:
  PrivateKeyring() {
    fs::create_directories(root_ + "/keyring-data");
    fs::create_directories(root_ + "/run");
    fs::permissions(root_ + "/run", fs::perms::owner_all);
    if (!bus_.ok()) return;
    daemon_ = testsupport::startKeyringDaemon(root_, "kestrane bench password");
    if (daemon_ <= 0 || !testsupport::awaitSecretService(true)) end();
  }

  testsupport::PrivateSessionBus bus_;
  testsupport::TempDir temp_{"kestrane-bench-keyring"};
  std::string root_ = temp_.path();
  std::string dataDir_ = root_ + "/state";
  pid_t daemon_ = -1;
  bool ended_ = false;
};

enum class Busy { LockedFile, StoppedKeyring, GoneKeyring };

// The store of a case, refusing for as long as it lives; its key made at rest.
struct BusyStore {
  explicit BusyStore(Busy busy) : busy(busy) {
    platform::Platform rest;
    rest.random = linuxp::makeSystemRandom();
    if (busy == Busy::LockedFile) {
      keychain = linuxp::makeSqliteKeychain(temp.path());
    } else {
      // Gone: the daemon stays gone once a case has ended it, and the folder's
      // key is in the keyring from the cases before.
      const bool gone = busy == Busy::GoneKeyring && PrivateKeyring::get().ended();
      if (!gone && !PrivateKeyring::get().running()) {
        error = "gnome-keyring-daemon could not be started";
        return;
      }
      keychain = linuxp::makeDesktopKeychain(PrivateKeyring::get().dataDir());
      if (gone) return;
    }
    rest.keychain = keychain;
    // A daemon just woken from the case before may still be answering the calls
    // that timed out meanwhile.
    bool made = false;
    for (int attempt = 0; attempt < 50 && !made; ++attempt) {
      made = kestrane::KestraneSecureBox::box().loadOrCreateKey(rest).has_value();
      if (!made) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!made) {
      error = "no key made at rest";
      return;
    }
    switch (busy) {
      case Busy::LockedFile:
        lock = std::make_unique<LockedStoreFile>(temp.path() + "/keychain.sqlite3", LockedStoreFile::Hold::Whole);
        if (!lock->locked()) error = "the other process could not lock the file";
        break;
      case Busy::StoppedKeyring:
        PrivateKeyring::get().pause();
        break;
      case Busy::GoneKeyring:
        PrivateKeyring::get().end();
        break;
    }
  }
  ~BusyStore() {
    if (busy == Busy::StoppedKeyring) PrivateKeyring::get().resume();
  }
  Busy busy;
  testsupport::TempDir temp{"kestrane-bench-busy"};
  std::shared_ptr<platform::Keychain> keychain;
  std::unique_ptr<LockedStoreFile> lock;
  const char* error = nullptr;
};

constexpr const char* kPlain = "c2VjcmV0IG9mIHRoZSBwYWdl";
constexpr const char* kSealed = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

void BM_BusyStoreBurst(benchmark::State& state) {
  const auto busy = static_cast<Busy>(state.range(0));
  const auto requests = static_cast<int>(state.range(1));
  BusyStore store(busy);
  if (store.error) {
    state.SkipWithError(store.error);
    return;
  }
  double stall = 0, inStore = 0, answered = 1;
  int storeCalls = 0;
  for (auto _ : state) {
    // A bridge of its own each time, as a fresh launch meets the store.
    testsupport::BridgeRig device;
    auto timed = std::make_shared<TimedKeychain>(store.keychain);
    device.platform.keychain = timed;
    std::vector<platform::ScriptMessage> burst;
    for (int i = 0; i < requests; ++i)
      burst.push_back(device.message({{"action", i % 2 ? "secureDecrypt" : "secureEncrypt"},
                                      {"id", "sx" + std::to_string(i)},
                                      {"data", i % 2 ? kSealed : kPlain}}));
    auto start = Clock::now();
    for (const auto& message : burst) device.bridge->handleMessage(message);
    const double ms = msSince(start);
    state.SetIterationTime(ms / 1000);
    device.drain();
    stall = std::max(stall, ms);
    inStore = std::max(inStore, timed->ms);
    storeCalls = std::max(storeCalls, timed->calls);
    answered = std::min(answered, static_cast<double>(device.webView->lines.size()) / requests);
  }
  state.counters["stall_ms"] = stall;
  state.counters["store_ms"] = inStore;
  state.counters["store_calls"] = storeCalls;
  state.counters["answered"] = answered;
}

// In this order: the keyring's daemon, once gone, stays gone.
void busyStoreCases(benchmark::internal::Benchmark* b) {
  for (Busy busy : {Busy::LockedFile, Busy::StoppedKeyring, Busy::GoneKeyring})
    for (int requests : {1, 200, 1000}) b->Args({static_cast<int>(busy), requests});
}
BENCHMARK(BM_BusyStoreBurst)
    ->ArgNames({"store", "requests"})
    ->Apply(busyStoreCases)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
