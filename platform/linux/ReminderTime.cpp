#include "ReminderTime.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/ISO8601.h"

namespace linuxp {

namespace {

constexpr std::int64_t kHour = 3600;
// No zone is further than this from UTC, so the instant sought lies within it of
// the components read as UTC.
constexpr std::int64_t kWidestOffset = 26 * kHour;

// A wall-clock time as seconds since 1970 read as UTC; none when out of range.
std::optional<std::int64_t> naiveSeconds(const platform::DateComponents& c, bool secondRequired) {
  if (!c.year || !c.month || !c.day || !c.hour || !c.minute || (secondRequired && !c.second)) return std::nullopt;
  const int second = c.second.value_or(0);
  if (*c.year < 1 || *c.year > 9999 || *c.month < 1 || *c.month > 12 || *c.day < 1 ||
      *c.day > platform::daysInMonth(*c.year, *c.month) || *c.hour < 0 || *c.hour > 23 || *c.minute < 0 ||
      *c.minute > 59 || second < 0 || second > 59)
    return std::nullopt;
  return platform::daysFromCivil(*c.year, *c.month, *c.day) * 86400 + *c.hour * kHour + *c.minute * 60 + second;
}

}  // namespace

std::optional<double> firstInstantReaching(platform::Calendar& calendar, const platform::DateComponents& components,
                                           double from) {
  const auto target = naiveSeconds(components, false);
  // A start beyond the 64-bit range (infinities and NaN included) is no instant.
  const auto whole = platform::truncatedToInt64(std::floor(from));
  if (!target || !whole) return std::nullopt;
  auto wall = [&](std::int64_t instant) {
    return naiveSeconds(calendar.components(platform::Date{static_cast<double>(instant)}), true);
  };
  const std::int64_t start = *whole;
  const auto startWall = wall(start);
  if (!startWall) return std::nullopt;
  if (*startWall >= *target) return from;

  // Walk hour by hour. Within a step without an offset change the wall clock runs
  // with the instant; a step with one holds a single change, before which the
  // clock runs at the old offset and after which at the new one.
  const std::int64_t end = *target + kWidestOffset;
  std::int64_t a = std::max(start, *target - kWidestOffset);
  auto aWall = wall(a);
  if (!aWall) return std::nullopt;
  while (a < end) {
    const std::int64_t b = std::min(a + kHour, end);
    const auto bWall = wall(b);
    if (!bWall) return std::nullopt;
    const std::int64_t aOffset = *aWall - a, bOffset = *bWall - b;
    if (aOffset == bOffset) {
      if (*bWall >= *target) return static_cast<double>(a + (*target - *aWall));
    } else {
      // Shown before the change (also a time the fall-back then repeats)?
      const std::int64_t exact = *target - aOffset;
      if (exact > a && exact <= b && wall(exact) == *target) return static_cast<double>(exact);
      if (*bWall >= *target) {
        // Reached only after the change: skipped by a jump, or shown just after.
        std::int64_t lo = a, hi = b;
        while (hi - lo > 1) {
          const std::int64_t mid = lo + (hi - lo) / 2;
          const auto midWall = wall(mid);
          (midWall && *midWall >= *target ? hi : lo) = mid;
        }
        return static_cast<double>(hi);
      }
    }
    a = b;
    aWall = bWall;
  }
  return std::nullopt;
}

}  // namespace linuxp
