// A burst of 30,000 reminders into the desktop's notification center with its
// SQLite store, each added as the app adds one (the settings query, then the
// add in its answer on the center's queue), while another thread asks for the
// authorization status as the main thread does for every settings query.
// Reported: the time until all were accepted and until all were stored (the
// store is then read back), the rate of each tenth of the burst (steady: the
// last tenth as fast as the first), and the longest wait of a status query
// (on a loaded machine mostly the thread's own preemption).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/linux/DesktopNotificationCenter.h"
#include "platform/linux/GLibCalendar.h"
#include "platform/linux/SqliteStatement.h"
#include "tests/support/Clocks.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kReminders = 30000;
constexpr int kTenth = kReminders / 10;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::int64_t storedRows(const std::string& file) {
  sqlite3* db = nullptr;
  std::int64_t n = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    linuxp::SqliteStatement s(db, "SELECT count(*) FROM pending");
    if (s.step()) n = s.integer(0);
  }
  sqlite3_close(db);
  return n;
}

void BM_ThirtyThousandReminders(benchmark::State& state) {
  for (auto _ : state) {
    testsupport::TempDir dir("kestrane-bench-reminders");
    linuxp::DesktopNotificationOptions o;
    o.dataDirectory = dir.path();
    o.preset = linuxp::NotificationPermissionPreset::Granted;
    o.busAddress = "unix:path=" + dir.path() + "/no-bus";
    o.clock = std::make_shared<testsupport::FixedClock>(1772355600);  // 2026-03-01T09:00:00Z
    o.currentCalendar = [] { return linuxp::makeGLibCalendar("Europe/Berlin"); };
    auto center = linuxp::makeDesktopNotificationCenter(o);

    // The settings queries of the main thread, all through the burst.
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> longestQueryNs{0};
    std::thread queries([&] {
      while (!stop.load()) {
        const auto t = Clock::now();
        benchmark::DoNotOptimize(center->authorizationStatus());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t).count();
        if (ns > longestQueryNs.load()) longestQueryNs.store(ns);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });

    std::mutex mutex;
    std::condition_variable accepted;
    int done = 0;
    std::vector<Clock::time_point> tenths;
    const auto start = Clock::now();
    for (int i = 0; i < kReminders; ++i) {
      platform::NotificationRequest r;
      r.identifier = "reminder-" + std::to_string(i);
      r.content.title = "Reminder";
      r.content.body = "number " + std::to_string(i);
      r.content.defaultSound = true;
      // Spread over a year, in no order: each add lands somewhere in the middle.
      const int day = 1 + (i * 7919) % 365;
      r.trigger = platform::CalendarNotificationTrigger{{2027, 1, day, 9 + i % 12, i % 60, std::nullopt}, false};
      center->getNotificationSettings([&, center = center.get(), r](platform::NotificationSettings) {
        center->addNotificationRequest(r, nullptr);
        std::lock_guard lock(mutex);
        if (++done % kTenth == 0) tenths.push_back(Clock::now());
        accepted.notify_all();
      });
    }
    {
      std::unique_lock lock(mutex);
      accepted.wait(lock, [&] { return done == kReminders; });
    }
    const auto allAccepted = Clock::now();
    center->finish();
    const auto allStored = Clock::now();
    stop = true;
    queries.join();
    center.reset();

    std::vector<double> rates;
    auto previous = start;
    for (std::size_t k = 0; k < tenths.size(); ++k) {
      rates.push_back(kTenth / seconds(tenths[k] - previous));
      state.counters["tenth_" + std::to_string(k + 1) + "_per_s"] = rates.back();
      previous = tenths[k];
    }
    state.counters["reminders"] = kReminders;
    state.counters["accepted_s"] = seconds(allAccepted - start);
    state.counters["stored_s"] = seconds(allStored - start);
    state.counters["stored_per_s"] = kReminders / seconds(allStored - start);
    // Steady: the last tenth (29,999 pending) as fast as the first (none).
    state.counters["last_over_first_tenth"] = rates.size() == 10 ? rates.back() / rates.front() : 0;
    state.counters["longest_status_query_ms"] = static_cast<double>(longestQueryNs.load()) / 1e6;
    state.counters["rows_in_store"] = static_cast<double>(storedRows(dir.path() + "/notifications.sqlite3"));
  }
}
BENCHMARK(BM_ThirtyThousandReminders)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
