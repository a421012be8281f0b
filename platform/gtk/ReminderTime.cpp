#include "ReminderTime.h"

#include <array>
#include <set>

namespace gtkp {

namespace {

using Wall = std::array<int, 6>;  // year, month, day, hour, minute, second

Wall wallAt(gint64 instant, GTimeZone* zone) {
  GDateTime* utc = g_date_time_new_from_unix_utc(instant);
  GDateTime* local = g_date_time_to_timezone(utc, zone);
  Wall w{};
  g_date_time_get_ymd(local, &w[0], &w[1], &w[2]);
  w[3] = g_date_time_get_hour(local);
  w[4] = g_date_time_get_minute(local);
  w[5] = g_date_time_get_second(local);
  g_date_time_unref(local);
  g_date_time_unref(utc);
  return w;
}

gint32 offsetAt(gint64 instant, GTimeZone* zone) {
  int interval = g_time_zone_find_interval(zone, G_TIME_TYPE_UNIVERSAL, instant);
  return interval < 0 ? 0 : g_time_zone_get_offset(zone, interval);
}

}  // namespace

std::optional<double> firstInstantShowing(const platform::DateComponents& c, GTimeZone* zone) {
  if (!c.year || !c.month || !c.day || !c.hour || !c.minute) return std::nullopt;
  const Wall target{*c.year, *c.month, *c.day, *c.hour, *c.minute, c.second.value_or(0)};
  // The components read as UTC: the instant sought lies within a day of it.
  GDateTime* asUtc = g_date_time_new_utc(target[0], target[1], target[2], target[3], target[4], target[5]);
  if (!asUtc || target[0] < 2 || target[0] > 9998) {
    if (asUtc) g_date_time_unref(asUtc);
    return std::nullopt;
  }
  // GLib normalises nothing here: reject 31 February and the like.
  int y = 0, m = 0, d = 0;
  g_date_time_get_ymd(asUtc, &y, &m, &d);
  bool exact = y == target[0] && m == target[1] && d == target[2] && g_date_time_get_hour(asUtc) == target[3] &&
               g_date_time_get_minute(asUtc) == target[4] && g_date_time_get_second(asUtc) == target[5];
  const gint64 t = g_date_time_to_unix(asUtc);
  g_date_time_unref(asUtc);
  if (!exact) return std::nullopt;

  // Every offset in force within a day either side; an instant showing the
  // target exactly is t - offset for one of them.
  std::set<gint32> offsets;
  for (gint64 probe = t - 2 * 86400; probe <= t + 2 * 86400; probe += 3600) offsets.insert(offsetAt(probe, zone));
  std::optional<gint64> best;
  for (gint32 offset : offsets) {
    gint64 candidate = t - offset;
    if (wallAt(candidate, zone) == target && (!best || candidate < *best)) best = candidate;
  }
  if (best) return static_cast<double>(*best);

  // Skipped by a jump forward: the first instant after the jump. Before it the
  // clock shows earlier times, after it later ones.
  gint64 low = t - *offsets.rbegin(), high = t - *offsets.begin();
  if (low > high) std::swap(low, high);
  if (wallAt(high, zone) < target) return std::nullopt;
  while (high - low > 1) {
    gint64 mid = low + (high - low) / 2;
    (wallAt(mid, zone) < target ? low : high) = mid;
  }
  return static_cast<double>(high);
}

}  // namespace gtkp
