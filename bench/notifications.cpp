// Reminder-date parsing (both forms and a refusal) and the calendar work behind
// a reminder: components in a zone, and the instant its minute comes.
#include "App/notifications/Notifications.h"

#include <benchmark/benchmark.h>

#include "platform/linux/GLibCalendar.h"
#include "platform/linux/ReminderTime.h"
#include "platform/sim/SimNotificationCenter.h"

namespace {

void BM_ParseReminderDate(benchmark::State& state, const char* text) {
  const kestrane::OptionalText at = text;
  for (auto _ : state) benchmark::DoNotOptimize(kestrane::parseReminderDate(at));
}
BENCHMARK_CAPTURE(BM_ParseReminderDate, fractional, "2026-03-01T09:30:00.250Z");
BENCHMARK_CAPTURE(BM_ParseReminderDate, plain_offset, "2026-03-01T09:30:00+03:00");
BENCHMARK_CAPTURE(BM_ParseReminderDate, refused, "2026-03-01 09:30");

void BM_CalendarComponents(benchmark::State& state) {
  auto calendar = linuxp::makeGLibCalendar("Europe/Berlin");
  double t = 1774854000;
  for (auto _ : state) benchmark::DoNotOptimize(calendar->components(platform::Date{t += 61}));
}
BENCHMARK(BM_CalendarComponents);

void BM_FirstInstantReaching(benchmark::State& state) {
  auto calendar = linuxp::makeGLibCalendar("Europe/Berlin");
  platform::DateComponents target;
  target.year = 2026;
  target.month = 3;
  target.day = 30;
  target.hour = 9;
  target.minute = 0;
  for (auto _ : state) benchmark::DoNotOptimize(linuxp::firstInstantReaching(*calendar, target, 1774695600));
}
BENCHMARK(BM_FirstInstantReaching);

}  // namespace

BENCHMARK_MAIN();
