// The device calendar over GLib's time-zone database (GTimeZone reads the
// system's zoneinfo, so offsets and daylight-saving rules are the real ones).
#include <glib.h>

#include <cmath>

#include "LinuxServices.h"

namespace linuxp {

namespace {

class GLibCalendar : public platform::Calendar {
 public:
  explicit GLibCalendar(GTimeZone* zone) : zone_(zone) {}
  ~GLibCalendar() override { g_time_zone_unref(zone_); }
  GLibCalendar(const GLibCalendar&) = delete;
  GLibCalendar& operator=(const GLibCalendar&) = delete;

  // Whole seconds toward the past: 09:30:59.9 is still minute 30.
  platform::DateComponents components(platform::Date date) override {
    platform::DateComponents out;
    if (!std::isfinite(date.secondsSince1970)) return out;
    double whole = std::floor(date.secondsSince1970);
    // GDateTime covers years 1..9999; anything outside has no components.
    if (whole < -62135596800.0 || whole > 253402300799.0) return out;
    GDateTime* utc = g_date_time_new_from_unix_utc(static_cast<gint64>(whole));
    if (!utc) return out;
    GDateTime* local = g_date_time_to_timezone(utc, zone_);
    g_date_time_unref(utc);
    if (!local) return out;
    int year = 0, month = 0, day = 0;
    g_date_time_get_ymd(local, &year, &month, &day);
    out.year = year;
    out.month = month;
    out.day = day;
    out.hour = g_date_time_get_hour(local);
    out.minute = g_date_time_get_minute(local);
    out.second = g_date_time_get_second(local);
    g_date_time_unref(local);
    return out;
  }

  std::string timeZoneName() override {
    const char* id = g_time_zone_get_identifier(zone_);
    return id ? id : "UTC";
  }

 private:
  GTimeZone* zone_;  // owned; GTimeZone is immutable and safe to share across threads
};

}  // namespace

std::shared_ptr<platform::Calendar> makeGLibCalendar(const std::string& zoneName) {
  GTimeZone* zone = zoneName.empty() ? g_time_zone_new_local() : g_time_zone_new_identifier(zoneName.c_str());
  if (!zone) return nullptr;
  return std::make_shared<GLibCalendar>(zone);
}

}  // namespace linuxp
