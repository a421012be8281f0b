// The device calendar over GLib's time-zone database (GTimeZone reads the
// system's zoneinfo, so offsets and daylight-saving rules are the real ones).
#include "GLibCalendar.h"

#include <glib.h>

#include <cmath>

namespace linuxp {

namespace {

// A zone held by reference for the length of one call.
struct ZoneRef {
  GTimeZone* zone;
  ~ZoneRef() {
    if (zone) g_time_zone_unref(zone);
  }
};

class GLibCalendar : public platform::Calendar {
 public:
  // A null zone follows the system's local zone, read afresh at every call so a
  // change of the device's zone while the app runs is seen at once.
  explicit GLibCalendar(GTimeZone* zone) : zone_(zone) {}
  ~GLibCalendar() override {
    if (zone_) g_time_zone_unref(zone_);
  }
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
    ZoneRef zone{current()};
    GDateTime* local = zone.zone ? g_date_time_to_timezone(utc, zone.zone) : nullptr;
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
    ZoneRef zone{current()};
    const char* id = zone.zone ? g_time_zone_get_identifier(zone.zone) : nullptr;
    return id ? id : "UTC";
  }

 private:
  // GLib caches the local zone and drops its cache only when TZ changes, so the
  // zone is resolved here: TZ when set, else the zone /etc/localtime names.
  static GTimeZone* localZone() {
    const char* tz = g_getenv("TZ");
    if (tz && *tz) return g_time_zone_new_identifier(tz[0] == ':' ? tz + 1 : tz);
    if (gchar* target = g_file_read_link("/etc/localtime", nullptr)) {
      const char* marker = g_strrstr(target, "zoneinfo/");
      GTimeZone* zone = marker ? g_time_zone_new_identifier(marker + 9) : nullptr;
      g_free(target);
      if (zone) return zone;
    }
    return g_time_zone_new_local();
  }
  GTimeZone* current() const { return zone_ ? g_time_zone_ref(zone_) : localZone(); }

  GTimeZone* zone_;  // owned; GTimeZone is immutable and safe to share across threads
};

}  // namespace

std::shared_ptr<platform::Calendar> makeGLibCalendar(const std::string& zoneName) {
  if (zoneName.empty()) return std::make_shared<GLibCalendar>(nullptr);
  GTimeZone* zone = g_time_zone_new_identifier(zoneName.c_str());
  if (!zone) return nullptr;
  return std::make_shared<GLibCalendar>(zone);
}

}  // namespace linuxp
