// ISO8601DateFormatter: the platform's ISO-8601 parser in its two Internet
// date-time forms.
//
// Contract:
//  - Options are the platform's raw NSISO8601DateFormatOptions values. Two sets
//    are understood: `ISO8601DateFormatWithInternetDateTime` (1907, the default)
//    and that set plus `ISO8601DateFormatWithFractionalSeconds` (3955). Under any
//    other set `dateFromString` gives nothing.
//  - The whole text must be one date, with nothing before or after it:
//      YYYY-MM-DDThh:mm:ss[.f...]Z   or with the zone as +hh:mm, -hh:mm, +hhmm, -hhmm
//    ASCII digits, every field at its full width, upper-case T and Z. 1907 takes no
//    fraction; 3955 requires one: a full stop and at least one digit.
//  - Fields are range-checked, never rolled over: month 01-12, day within its
//    month (Gregorian leap years), hour 00-23 (no 24:00), minute and second 00-59
//    (no leap second), year 0001-9999, zone hours 00-23 and minutes 00-59.
//  - Fractions are kept to whole milliseconds, extra digits truncated, as the
//    platform formatter does.
//  - Pure: a formatter may be used from any thread that owns it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "Foundation.h"

namespace platform {

// NSISO8601DateFormatOptions raw values.
enum : std::uint64_t {
  ISO8601DateFormatWithInternetDateTime = 1907,
  ISO8601DateFormatWithFractionalSeconds = 2048,
};

// Days from 1970-01-01 to year-month-day in the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day);
// The days in `month` (1-12) of `year` in that calendar: 28 to 31.
int daysInMonth(int year, int month);

class ISO8601DateFormatter {
 public:
  void setFormatOptions(std::uint64_t options) { options_ = options; }
  std::uint64_t formatOptions() const { return options_; }
  std::optional<Date> dateFromString(std::string_view text) const;

 private:
  std::uint64_t options_ = ISO8601DateFormatWithInternetDateTime;
};

}  // namespace platform
