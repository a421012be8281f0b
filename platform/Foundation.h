// Foundation: values, dates, the bundle, user defaults, the notification center,
// UUIDs, the clock and calendar, and the line sink for log lines.
//
// Contract:
//  - Every service here is safe to call from any thread unless stated otherwise.
//  - Failures are values (an empty optional, a default), never exceptions.
//  - A `Date` is an absolute instant, seconds since 1970-01-01T00:00:00Z. In the
//    user defaults a date is its own type and is never confused with a number.
//  - `Calendar` is the device's current calendar, whichever the user chose (it
//    need not be Gregorian), and `DateComponents` are in it. The notification
//    center matches a calendar trigger's components in that same calendar; the
//    system only copies components from one to the other and assumes no
//    Gregorian value or range.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Dispatch.h"

namespace platform {

// JSON-like values: message bodies, manifests, info dictionaries, user info.
using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

struct Date {
  double secondsSince1970 = 0;
  friend bool operator==(const Date&, const Date&) = default;
};

// A platform error (NSError-like): domain, code and user information. Its
// `description()` is the platform's full text form, for example
//   Error Domain=NSOSStatusErrorDomain Code=-50 "(null)"
//   Error Domain=NSOSStatusErrorDomain Code=561017449 "Session activation failed"
//   UserInfo={NSLocalizedDescription=Session activation failed}
// A host that receives the text form from elsewhere (a test) keeps it verbatim.
struct Error {
  std::string domain;
  std::int64_t code = 0;
  // User information entries in their order; "NSLocalizedDescription" is the
  // quoted text of the description when present.
  std::vector<std::pair<std::string, std::string>> userInfo;
  // When set, the full text form as given; `description()` returns it unchanged.
  std::optional<std::string> verbatim;

  std::string description() const;
};

// The wall clock. Monotonicity is not promised: the user may set the clock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Date now() = 0;
};

// Calendar components of an instant, in the device's current calendar (below).
// Unset components are empty. The values are that calendar's own: on a phone set
// to the Islamic calendar a year is 1447 and a month runs 1-12 by the moon, on one
// set to the Buddhist calendar 2026 is 2569. The system never reads meaning into
// them (no Gregorian range, no arithmetic): it copies them from `Calendar` into a
// calendar trigger, which the notification center matches in the same calendar.
struct DateComponents {
  std::optional<int> year, month, day, hour, minute, second;
  friend bool operator==(const DateComponents&, const DateComponents&) = default;
};

// The device's current calendar in its current time zone: whichever calendar the
// user chose (Gregorian, Islamic, Buddhist, Japanese, ...), the same one the
// notification center matches calendar triggers in (UserNotifications.h). An iOS
// host reads `NSCalendar.currentCalendar` for both and never a fixed Gregorian
// calendar. Dates given as ISO-8601 text (ISO8601.h) are Gregorian by that
// standard's definition and are parsed to an instant first; only the instant
// meets this calendar.
class Calendar {
 public:
  virtual ~Calendar() = default;
  // All six components of `date` in the current calendar and time zone.
  virtual DateComponents components(Date date) = 0;
  // The IANA name of the current time zone, e.g. "Asia/Riyadh".
  virtual std::string timeZoneName() = 0;
};

// The main bundle.
class Bundle {
 public:
  virtual ~Bundle() = default;
  // The info dictionary (a JSON object), or empty when the bundle has none.
  virtual std::optional<Json> infoDictionary() = 0;
};

// A double's integer part, truncated toward zero, when it lies in the signed
// 64-bit range [-2^63, 2^63); nothing for anything else (2^63 itself, infinities,
// NaN). The one rule wherever a number that may carry a fraction becomes an
// integer.
std::optional<std::int64_t> truncatedToInt64(double value);

// A typed user-defaults value. A date is not a number.
using DefaultsValue = std::variant<Date, std::int64_t, std::string, Bytes, bool, double>;

// The standard user defaults: persistent, thread-safe, last write wins.
class UserDefaults {
 public:
  virtual ~UserDefaults() = default;
  virtual std::optional<DefaultsValue> objectForKey(const std::string& key) = 0;
  virtual void setObject(const std::string& key, const DefaultsValue& value) = 0;
  virtual void removeObjectForKey(const std::string& key) = 0;

  // integerForKey: an integer as is, a double truncated (0 outside the 64-bit
  // range), a bool as 0/1, a string holding a decimal integer parsed; anything
  // else, or nothing, is 0.
  std::int64_t integerForKey(const std::string& key);
  void setInteger(std::int64_t value, const std::string& key) { setObject(key, value); }
};

// A notification of the (NSNotificationCenter-like) default notification center.
struct Notification {
  std::string name;
  // The user information: a JSON object, or empty when the poster gave none.
  std::optional<Json> userInfo;
};

using NotificationBlock = std::function<void(const Notification&)>;

// The default notification center. Observers are never removed. A post may come
// from any thread; an observer registered without a queue runs synchronously on
// the posting thread, one with a queue runs asynchronously on that queue.
class NotificationCenter {
 public:
  virtual ~NotificationCenter() = default;
  virtual void addObserver(const std::string& name, QueueRef queue, NotificationBlock block) = 0;
  virtual void post(const Notification& notification) = 0;
};

// Random UUIDs in canonical 36-character upper-case text form.
class UUIDSource {
 public:
  virtual ~UUIDSource() = default;
  virtual std::string randomUUIDString() = 0;
};

// The standard output, one line per call (the sink adds the newline).
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void writeLine(const std::string& line) = 0;
};

}  // namespace platform
