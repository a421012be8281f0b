// The ISO-8601 formatter and the reminder-date parser against a reference written
// from the formatter's contract: a text is accepted under each option set exactly
// when the reference accepts it, at the same instant; other option sets accept
// nothing; the reminder parse is the fractional form, else the plain form. The
// first input byte picks the option set tried beside the two known ones, and a
// first byte 0 builds a well-formed text from the input's next bytes, so that
// the accepting paths are reached as often as the refusing ones.
#include "platform/ISO8601.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "App/notifications/Notifications.h"
#include "fuzz/support/FuzzCheck.h"

namespace {

constexpr std::uint64_t kPlain = platform::ISO8601DateFormatWithInternetDateTime;
constexpr std::uint64_t kFractional = kPlain | platform::ISO8601DateFormatWithFractionalSeconds;

// Days from 1970-01-01 to the given proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

int daysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

bool digitsAt(std::string_view t, std::size_t at, std::size_t n, int* out) {
  if (at + n > t.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = t[at + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

// YYYY-MM-DDThh:mm:ss[.f...](Z|+hh:mm|-hh:mm|+hhmm|-hhmm), fraction required
// when `fractional` and refused otherwise, kept to whole milliseconds.
std::optional<double> referenceInstant(std::string_view t, bool fractional) {
  int y, mo, d, h, mi, s, ms = 0, oh = 0, om = 0;
  if (!digitsAt(t, 0, 4, &y) || t.size() < 20 || t[4] != '-' || !digitsAt(t, 5, 2, &mo) || t[7] != '-' ||
      !digitsAt(t, 8, 2, &d) || t[10] != 'T' || !digitsAt(t, 11, 2, &h) || t[13] != ':' || !digitsAt(t, 14, 2, &mi) ||
      t[16] != ':' || !digitsAt(t, 17, 2, &s))
    return std::nullopt;
  std::size_t at = 19;
  if (fractional) {
    if (t[at] != '.') return std::nullopt;
    std::size_t n = 0;
    for (++at; at < t.size() && t[at] >= '0' && t[at] <= '9'; ++at, ++n)
      if (n < 3) ms = ms * 10 + (t[at] - '0');
    if (n == 0) return std::nullopt;
    for (; n < 3; ++n) ms *= 10;
  }
  int sign = 0;
  if (at < t.size() && t[at] == 'Z') {
    at += 1;
  } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
    sign = t[at] == '+' ? 1 : -1;
    if (!digitsAt(t, at + 1, 2, &oh)) return std::nullopt;
    at += 3;
    if (at < t.size() && t[at] == ':') ++at;
    if (!digitsAt(t, at, 2, &om)) return std::nullopt;
    at += 2;
  } else {
    return std::nullopt;
  }
  if (at != t.size()) return std::nullopt;
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 || s > 59 || oh > 23 ||
      om > 59)
    return std::nullopt;
  const double local = static_cast<double>(daysFromCivil(y, mo, d)) * 86400 + h * 3600 + mi * 60 + s;
  return local - sign * (oh * 3600 + om * 60) + ms / 1000.0;
}

// A well-formed text made from 12 input bytes.
std::string formText(const std::uint8_t* p) {
  const int year = 1 + (p[0] | (p[1] << 8)) % 9999;
  const int month = 1 + p[2] % 12;
  const int day = 1 + p[3] % daysInMonth(year, month);
  char text[80];
  int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, p[4] % 24, p[5] % 60,
                        p[6] % 60);
  if (p[7] & 1) n += std::snprintf(text + n, sizeof text - n, ".%0*d", 1 + p[8] % 6, p[9] * 3917 % 1000000);
  if (p[7] & 2)
    std::snprintf(text + n, sizeof text - n, (p[7] & 8) ? "%c%02d%02d" : "%c%02d:%02d", (p[7] & 4) ? '-' : '+',
                  p[10] % 24, p[11] % 60);
  else
    std::snprintf(text + n, sizeof text - n, "Z");
  return text;
}

std::optional<double> parse(std::uint64_t options, std::string_view text) {
  platform::ISO8601DateFormatter formatter;
  formatter.setFormatOptions(options);
  const auto date = formatter.dateFromString(text);
  if (!date) return std::nullopt;
  FUZZ_CHECK(std::isfinite(date->secondsSince1970));
  return date->secondsSince1970;
}

bool sameInstant(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || std::fabs(*a - *b) < 1e-4);
}

void checkText(std::uint64_t otherOptions, const std::string& text) {
  const auto fractional = parse(kFractional, text);
  const auto plain = parse(kPlain, text);
  FUZZ_CHECK(sameInstant(fractional, referenceInstant(text, true)));
  FUZZ_CHECK(sameInstant(plain, referenceInstant(text, false)));
  if (otherOptions != kPlain && otherOptions != kFractional) FUZZ_CHECK(!parse(otherOptions, text).has_value());

  const auto reminder = kestrane::parseReminderDate(text);
  const auto expected = text.empty() ? std::nullopt : fractional ? fractional : plain;
  FUZZ_CHECK(sameInstant(reminder ? std::optional<double>(reminder->secondsSince1970) : std::nullopt, expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FUZZ_CHECK(!kestrane::parseReminderDate(std::nullopt).has_value());
  if (size == 0) {
    checkText(0, std::string());
    return 0;
  }
  const std::uint64_t otherOptions = data[0] == 1 ? 0 : data[0] * 977u;
  if (data[0] == 0 && size >= 13) {
    const std::string text = formText(data + 1);
    FUZZ_CHECK(referenceInstant(text, text[19] == '.').has_value());
    checkText(otherOptions, text);
    return 0;
  }
  checkText(otherOptions, std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  return 0;
}
