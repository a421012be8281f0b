// The GLib device calendar and the instant at which a wall-clock time comes, in
// zones with and without daylight-saving time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

#include "platform/linux/GLibCalendar.h"
#include "platform/linux/ReminderTime.h"
#include "platform/sim/SimNotificationCenter.h"

namespace {

using platform::Date;
using platform::DateComponents;

// Checks that a named or local GLib calendar turns an instant in epoch seconds into its zone's
// wall-clock components, and that firstInstantReaching goes the other way, from components to an
// instant no earlier than a given start. The tables pair epoch seconds with components built by
// wall, whose seconds are 0 by default and absent when std::nullopt is passed, as the search
// targets do. One test changes the process-wide TZ variable and has to restore it, because the
// local calendar reads its zone from there.
DateComponents wall(int y, int mo, int d, int h, int mi, std::optional<int> s = 0) {
  DateComponents c;
  c.year = y;
  c.month = mo;
  c.day = d;
  c.hour = h;
  c.minute = mi;
  c.second = s;
  return c;
}

// A missing calendar is recorded as a failure but still returned as null, so the table loops
// assert the pointer before dereferencing it.
std::shared_ptr<platform::Calendar> zone(const std::string& name) {
  auto calendar = linuxp::makeGLibCalendar(name);
  EXPECT_TRUE(calendar) << name;
  return calendar;
}

TEST(GLibCalendar, GivesWallClockComponentsWithTheZonesOffsetAndDaylightSaving) {
  struct Case {
    std::string zone;
    double instant;
    DateComponents expected;
  };
  // The two New York rows an hour apart expect equal components: 05:30Z at UTC-4 and 06:30Z at
  // UTC-5 both read 01:30, so components alone do not name one instant. The last row needs
  // rounding down, not toward zero: -0.5 lies in the second before the epoch.
  const std::vector<Case> cases = {
      {"UTC", 1772357400, wall(2026, 3, 1, 9, 30)},
      {"Asia/Riyadh", 1772357400, wall(2026, 3, 1, 12, 30)},       // 09:30Z at UTC+3
      {"Asia/Riyadh", 1772402400, wall(2026, 3, 2, 1, 0)},         // 22:00Z: the next day there
      {"America/New_York", 1772357400, wall(2026, 3, 1, 4, 30)},   // 09:30Z in EST: previous hours
      {"Asia/Kolkata", 1772357400, wall(2026, 3, 1, 15, 0)},       // half-hour offset
      {"Europe/Berlin", 1774744200, wall(2026, 3, 29, 1, 30)},     // 00:30Z, still CET
      {"Europe/Berlin", 1774747800, wall(2026, 3, 29, 3, 30)},     // 01:30Z, already CEST
      {"America/New_York", 1793511000, wall(2026, 11, 1, 1, 30)},  // 05:30Z, EDT
      {"America/New_York", 1793514600, wall(2026, 11, 1, 1, 30)},  // 06:30Z, EST: the hour again
      {"UTC", 1772357459.9, wall(2026, 3, 1, 9, 30, 59)},          // a fraction never rounds up
      {"UTC", -0.5, wall(1969, 12, 31, 23, 59, 59)},
  };
  for (const auto& c : cases) {
    auto calendar = zone(c.zone);
    ASSERT_TRUE(calendar);
    EXPECT_EQ(calendar->components(Date{c.instant}), c.expected) << c.zone << " " << c.instant;
  }
}

TEST(GLibCalendar, NamesItsZoneAndRefusesUnknownOnes) {
  EXPECT_EQ(zone("Asia/Riyadh")->timeZoneName(), "Asia/Riyadh");
  EXPECT_EQ(linuxp::makeGLibCalendar("Nowhere/Atlantis"), nullptr);
  EXPECT_EQ(linuxp::makeGLibCalendar("Europe/Berlin/"), nullptr);
}

TEST(GLibCalendar, EmptyNameIsTheLocalZone) {
  auto calendar = linuxp::makeGLibCalendar("");
  ASSERT_TRUE(calendar);
  // One instant feeds both localtime_r and the calendar, so the minute cannot turn over between
  // two clock reads.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  auto c = calendar->components(Date{static_cast<double>(now)});
  EXPECT_EQ(c.year, local.tm_year + 1900);
  EXPECT_EQ(c.day, local.tm_mday);
  EXPECT_EQ(c.hour, local.tm_hour);
  EXPECT_EQ(c.minute, local.tm_min);
}

// The local calendar must follow a zone change while the app runs, or reminder
// triggers would be computed in the zone the process started with.
TEST(GLibCalendar, LocalZoneFollowsAChangeOfTheDeviceZone) {
  const char* old = std::getenv("TZ");
  // Copied because a later setenv may invalidate what getenv returned; after that, old only tells
  // an unset TZ from an empty one.
  std::string saved = old ? old : "";
  // Made before TZ changes, so the checks below fail if the zone is fixed at creation.
  auto calendar = linuxp::makeGLibCalendar("");
  ASSERT_TRUE(calendar);
  const Date instant{1772357400};  // 2026-03-01T09:30:00Z
  setenv("TZ", "Asia/Riyadh", 1);
  EXPECT_EQ(calendar->components(instant).hour, 12);
  EXPECT_EQ(calendar->timeZoneName(), "Asia/Riyadh");
  setenv("TZ", "America/New_York", 1);
  EXPECT_EQ(calendar->components(instant).hour, 4);
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
}

TEST(GLibCalendar, InstantsOutsideItsRangeHaveNoComponents) {
  auto calendar = zone("UTC");
  // 1e12 seconds is some 31,700 years, far outside the years 1 to 9999 that GLib's date-time
  // covers, and infinity and NaN name no second at all.
  for (double instant : {-1e12, 1e12, std::numeric_limits<double>::infinity(), std::nan("")})
    EXPECT_EQ(calendar->components(Date{instant}), DateComponents{}) << instant;
}

TEST(FirstInstantReaching, FindsTheMomentTheWallClockShowsATimeAcrossZoneChanges) {
  struct Case {
    const char* what;
    std::string zone;
    DateComponents target;
    double from;
    std::optional<double> expected;
  };
  // The answer is the first instant, at or after from, when the clock shows the target or
  // something later. A target already reached gives from itself, fraction included. In Berlin
  // 02:30 on 29 March does not exist, so the answer is 01:00Z, when the clock jumps from 02:00 to
  // 03:00. In New York a start at 06:10Z reads 01:10 for the second time, so 01:30 is still ahead,
  // at 06:30Z.
  const std::vector<Case> cases = {
      {"ahead, UTC", "UTC", wall(2026, 3, 1, 9, 30, std::nullopt), 1769904000, 1772357400},
      {"ahead, UTC+3", "Asia/Riyadh", wall(2026, 3, 1, 12, 30, std::nullopt), 1769904000, 1772357400},
      {"minute already begun", "UTC", wall(2026, 3, 1, 9, 30, std::nullopt), 1772357420.5, 1772357420.5},
      {"long past", "UTC", wall(2026, 3, 1, 9, 30, std::nullopt), 1793511000, 1793511000},
      {"day after spring-forward, Berlin", "Europe/Berlin", wall(2026, 3, 30, 9, 0, std::nullopt), 1774695600,
       1774854000},  // 07:00Z, not the 08:00Z of the winter offset
      {"skipped by spring-forward: the jump", "Europe/Berlin", wall(2026, 3, 29, 2, 30, std::nullopt), 1774742400,
       1774746000},
      {"repeated by fall-back: first pass", "America/New_York", wall(2026, 11, 1, 1, 30, std::nullopt), 1793505600,
       1793511000},
      {"repeated by fall-back: from within the second hour", "America/New_York", wall(2026, 11, 1, 1, 30, std::nullopt),
       1793513400, 1793514600},
      {"day after fall-back, New York", "America/New_York", wall(2026, 11, 2, 9, 0, std::nullopt), 1793419200,
       1793628000},  // 14:00Z in EST
  };
  for (const auto& c : cases) {
    auto calendar = zone(c.zone);
    ASSERT_TRUE(calendar);
    auto got = linuxp::firstInstantReaching(*calendar, c.target, c.from);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.expected) << c.what;
    }
  }
}

TEST(FirstInstantReaching, NeedsAFullDate) {
  auto calendar = zone("UTC");
  DateComponents noYear = wall(2026, 3, 1, 9, 30, std::nullopt);
  // Absent seconds are allowed, as the table above shows; a missing year or minute makes the
  // search give up.
  noYear.year.reset();
  EXPECT_FALSE(linuxp::firstInstantReaching(*calendar, noYear, 1769904000));
  DateComponents noMinute = wall(2026, 3, 1, 9, 30, std::nullopt);
  noMinute.minute.reset();
  EXPECT_FALSE(linuxp::firstInstantReaching(*calendar, noMinute, 1769904000));
}

// A start no clock can show gives no instant, and no arithmetic beyond the range.
TEST(FirstInstantReaching, AStartOutsideTheClocksRangeGivesNone) {
  auto calendar = zone("UTC");
  const DateComponents target = wall(2026, 3, 1, 9, 30, std::nullopt);
  // 0x1p63 is the first double past the largest signed 64-bit integer, so a start has to be
  // range-checked before it is converted to one. NaN compares false with both ends of a range.
  for (double from : {1e300, -1e300, 0x1p63, std::numeric_limits<double>::infinity(),
                      -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
    EXPECT_FALSE(linuxp::firstInstantReaching(*calendar, target, from)) << from;
}

}  // namespace
