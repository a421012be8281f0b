// What one secure request's key loading costs the main thread over the SQLite
// key store: at rest, while another process writes to the store (it holds the
// write lock it takes for a transaction, so readers still read), and while
// another process holds the store locked whole (as an exclusive transaction or
// a stalled commit does). Every case reports the longest single call
// (max_block_ms, the figure the main thread's frames care about) and the share
// of calls that got a key (with_key).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "App/secure/KestraneSecureBox.h"
#include "platform/linux/SqliteKeychain.h"
#include "platform/linux/SystemRandom.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

enum class Holder { None, Writer, Exclusive };

// Another process holding the store's file as `holder` says until it ends.
class OtherProcess {
 public:
  OtherProcess(const fs::path& file, Holder holder) {
    if (holder == Holder::None) return;
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      sqlite3* db = nullptr;
      const char* begin = holder == Holder::Writer ? "BEGIN IMMEDIATE" : "BEGIN EXCLUSIVE";
      char state = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
                           sqlite3_exec(db, begin, nullptr, nullptr, nullptr) == SQLITE_OK
                       ? 'L'
                       : 'F';
      if (::write(ready[1], &state, 1) != 1) ::_exit(1);
      char go;
      if (::read(release_[0], &go, 1) < 0) ::_exit(1);
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(db);
      ::_exit(0);
    }
    char state = 0;
    locked_ = ::read(ready[0], &state, 1) == 1 && state == 'L';
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~OtherProcess() {
    if (pid_ <= 0) return;
    char go = 'G';
    if (::write(release_[1], &go, 1) != 1) ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(release_[0]);
    ::close(release_[1]);
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  bool locked_ = false;
};

void BM_KeyLoading(benchmark::State& state) {
  const auto holder = static_cast<Holder>(state.range(0));
  testsupport::TempDir temp("kestrane-bench-keystore");
  fs::path dir = temp.path();
  platform::Platform platform;
  platform.keychain = linuxp::makeSqliteKeychain(dir.string());
  platform.random = linuxp::makeSystemRandom();
  const auto& box = kestrane::KestraneSecureBox::box();
  if (!box.loadOrCreateKey(platform)) state.SkipWithError("no key made at rest");
  {
    OtherProcess other(dir / "keychain.sqlite3", holder);
    if (holder != Holder::None && !other.locked()) state.SkipWithError("the other process could not lock the file");
    double longest = 0;
    std::int64_t withKey = 0, calls = 0;
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      auto key = box.loadOrCreateKey(platform);
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      longest = std::max(longest, ms);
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
// Each call waits out the busy limit here, so a fixed, small number of them
// (a page that finds the store busy makes a few requests, not thousands).
BENCHMARK(BM_KeyLoading)
    ->ArgName("holder")
    ->Arg(static_cast<int>(Holder::Exclusive))
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
