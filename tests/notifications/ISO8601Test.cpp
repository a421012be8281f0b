// The two Internet date-time forms: what each accepts, to the millisecond, and
// what each refuses.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "App/notifications/Notifications.h"
#include "platform/ISO8601.h"

namespace {

using platform::ISO8601DateFormatter;

// Runs the formatter over tables of texts, each paired with the epoch seconds it must give or with
// nothing when it must be refused. parse applies the chosen options to one text and expectTable
// compares the outcome, so the table tests mainly supply rows. The plain and the fractional option
// sets both go through the same list of malformed texts, and each also has to refuse well-formed
// texts of the other form. parseReminderDate is then checked for taking both forms, and
// daysInMonth is checked on its own.
constexpr double kE0 = 1772357400;  // 2026-03-01T09:30:00Z
constexpr std::uint64_t kPlain = platform::ISO8601DateFormatWithInternetDateTime;
constexpr std::uint64_t kFractional = kPlain | platform::ISO8601DateFormatWithFractionalSeconds;

// An empty expected value keeps refusal apart from valid instants at or below zero, such as -1 for
// 1969-12-31T23:59:59Z.
struct Case {
  std::string text;
  std::optional<double> expected;  // none: refused
};

// Each call builds its own formatter, so options set for one text cannot carry over to the next.
std::optional<double> parse(std::uint64_t options, const std::string& text) {
  ISO8601DateFormatter formatter;
  formatter.setFormatOptions(options);
  auto date = formatter.dateFromString(text);
  if (!date) return std::nullopt;
  return date->secondsSince1970;
}

void expectTable(std::uint64_t options, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto got = parse(options, c.text);
    if (c.expected) {
      // A wrongly refused text ends this function and skips the rest of the table, because the
      // value is dereferenced next; the calling test goes on.
      ASSERT_TRUE(got.has_value()) << "refused: " << c.text;
      // The comparison allows four units in the last place, about a microsecond near 1.77e9, so an
      // error of one millisecond still fails.
      EXPECT_DOUBLE_EQ(*got, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(got.has_value()) << "accepted: " << c.text << " as " << got.value_or(0);
    }
  }
}

// Texts that neither form takes, whatever the fraction.
const std::vector<std::string> kMalformed = {
    "",
    "2026-03-01",
    "2026-03-01T09:30",
    "2026-03-01T09:30Z",
    "20260301T093000Z",
    "2026-03-01t09:30:00Z",
    "2026-03-01 09:30:00Z",
    "2026-03-01T09:30:00z",
    "2026-03-01T09:30:00",
    "2026-03-01T09:30:00UTC",
    "2026-03-01T24:00:00Z",
    "2026-03-01T09:60:00Z",
    "2016-12-31T23:59:60Z",
    "2026-13-01T09:30:00Z",
    "2026-00-01T09:30:00Z",
    "2026-03-00T09:30:00Z",
    "2026-02-30T09:30:00Z",
    "2025-02-29T09:30:00Z",
    "1900-02-29T09:30:00Z",
    "2026-04-31T09:30:00Z",
    "0000-01-01T00:00:00Z",
    "2026-3-01T09:30:00Z",
    "2026-03-1T09:30:00Z",
    "2026-03-01T9:30:00Z",
    "2026-03-01T09:3:00Z",
    "2026-03-01T09:30:0Z",
    "12026-03-01T09:30:00Z",
    "+2026-03-01T09:30:00Z",
    "-2026-03-01T09:30:00Z",
    " 2026-03-01T09:30:00Z",
    "2026-03-01T09:30:00Z ",
    "2026-03-01T09:30:00Z\n",
    "2026-03-01T09:30:00Zx",
    "2026-03-01T09:30:00ZZ",
    "2026-03-01T09:30:00Z+03:00",
    "2026-03-01T09:30:00+03",
    "2026-03-01T09:30:00+3:00",
    "2026-03-01T09:30:00+03:0",
    "2026-03-01T09:30:00+03:",
    "2026-03-01T09:30:00+24:00",
    "2026-03-01T09:30:00+03:60",
    "2026-03-01T09:30:00+03:00:00",
    "2026-03-01T09:30:00 +03:00",
    "2026-03-01T09:30:00\xE2\x88\x92"
    "03:00",                                             // U+2212 minus sign
    "\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA6-03-01T09:30:00Z",  // Arabic-Indic digits
    "2026/03/01T09:30:00Z",
    "2026-03-01T09.30.00Z",
    std::string("2026-03-01T09:30:00Z\0", 21),
};

// Each month's length, and the Gregorian leap rule in all three of its steps:
// every fourth year, but not every hundredth, yet every four hundredth.
TEST(GregorianCalendar, DaysInEachMonthFollowTheLeapRule) {
  // Indexed by month - 1. The 28 for February holds for 2026 but not for the leap year 2024, so
  // that month is left to the table of years below.
  const int common[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int month = 1; month <= 12; ++month) {
    EXPECT_EQ(platform::daysInMonth(2026, month), common[month - 1]) << "2026-" << month;
    if (month != 2) {
      EXPECT_EQ(platform::daysInMonth(2024, month), common[month - 1]) << "2024-" << month;
    }
  }
  struct Case {
    int year, february;
  };
  // 1900 divides by 100 but not by 400, so February has 28 days; 2000 divides by 400, so it has
  // 29.
  const Case years[] = {{2024, 29}, {2023, 28}, {1900, 28}, {2000, 29}, {1, 28}, {9996, 29}};
  for (const auto& c : years) EXPECT_EQ(platform::daysInMonth(c.year, 2), c.february) << c.year;
}

TEST(ISO8601PlainForm, AcceptsFullDateTimeWithEveryZoneSpelling) {
  // The offset is subtracted to reach UTC: 09:30 at +03:00 is 06:30Z, 10800 seconds before kE0,
  // while 09:30 at -05:30 is 15:00Z, 19800 seconds after it. The last two rows are the first
  // second of year 1 and the last of year 9999; year 0000 is among the refused texts.
  expectTable(kPlain, {
                          {"2026-03-01T09:30:00Z", kE0},
                          {"2026-03-01T09:30:00+03:00", kE0 - 3 * 3600},
                          {"2026-03-01T09:30:00+0300", kE0 - 3 * 3600},
                          {"2026-03-01T09:30:00-05:30", kE0 + 5.5 * 3600},
                          {"2026-03-01T09:30:00-0530", kE0 + 5.5 * 3600},
                          {"2026-03-01T09:30:00-00:00", kE0},
                          {"2026-03-01T09:30:00+23:59", kE0 - (23 * 3600 + 59 * 60)},
                          {"2026-03-01T09:30:45Z", kE0 + 45},
                          {"2024-02-29T23:59:59Z", 1709251199},
                          {"2000-02-29T00:00:00Z", 951782400},
                          {"1969-12-31T23:59:59Z", -1},
                          {"0001-01-01T00:00:00Z", -62135596800},
                          {"9999-12-31T23:59:59Z", 253402300799},
                      });
}

TEST(ISO8601PlainForm, RefusesFractionsAndMalformedTexts) {
  std::vector<Case> cases = {{"2026-03-01T09:30:00.250Z", std::nullopt}, {"2026-03-01T09:30:00.2Z", std::nullopt}};
  for (const auto& text : kMalformed) cases.push_back({text, std::nullopt});
  expectTable(kPlain, cases);
}

TEST(ISO8601FractionalForm, AcceptsAnyDigitCountKeepingWholeMilliseconds) {
  // Digits count by place, so .2 is 200 ms. Those past the third are cut, not rounded: .123456789
  // gives .123, and 59.9999 gives 59.999 instead of running over into 09:31.
  expectTable(kFractional, {
                               {"2026-03-01T09:30:00.250Z", kE0 + 0.25},
                               {"2026-03-01T09:30:00.2Z", kE0 + 0.2},
                               {"2026-03-01T09:30:00.25+03:00", kE0 - 3 * 3600 + 0.25},
                               {"2026-03-01T09:30:00.250-0130", kE0 + 1.5 * 3600 + 0.25},
                               {"2026-03-01T09:30:00.000Z", kE0},
                               {"2026-03-01T09:30:00.123456789Z", kE0 + 0.123},
                               {"2026-03-01T09:30:59.9999Z", kE0 + 59.999},
                           });
}

TEST(ISO8601FractionalForm, RequiresTheFractionWithAFullStopAndDigits) {
  // The plain form accepts the first two rows, so a caller that takes either spelling has to try
  // both option sets.
  std::vector<Case> cases = {
      {"2026-03-01T09:30:00Z", std::nullopt},      {"2026-03-01T09:30:00+03:00", std::nullopt},
      {"2026-03-01T09:30:00.Z", std::nullopt},     {"2026-03-01T09:30:00,250Z", std::nullopt},
      {"2026-03-01T09:30:00.250", std::nullopt},   {"2026-03-01T09:30:00.25a0Z", std::nullopt},
      {"2026-03-01T09:30.250Z", std::nullopt},     {"2026-03-01T09:30:00.250z", std::nullopt},
      {"2026-03-01T24:00:00.000Z", std::nullopt},  {"2026-02-30T09:30:00.250Z", std::nullopt},
      {"2026-03-01T09:30:00.250 Z", std::nullopt}, {"2026-03-01T09:30:00.-250Z", std::nullopt},
  };
  for (const auto& text : kMalformed) cases.push_back({text, std::nullopt});
  expectTable(kFractional, cases);
}

TEST(ISO8601Formatter, DefaultsToThePlainFormAndTakesNoOtherOptionSet) {
  ISO8601DateFormatter formatter;
  EXPECT_EQ(formatter.formatOptions(), kPlain);
  EXPECT_TRUE(formatter.dateFromString("2026-03-01T09:30:00Z"));
  // The options have to match one of the two forms exactly: as kPlain | 128 shows, one bit more
  // than the plain set is enough for a well-formed text to give no date.
  for (std::uint64_t options : {std::uint64_t{0}, std::uint64_t{2048}, kPlain | 128, std::uint64_t{275}}) {
    EXPECT_FALSE(parse(options, "2026-03-01T09:30:00Z")) << options;
    EXPECT_FALSE(parse(options, "2026-03-01T09:30:00.250Z")) << options;
  }
}

TEST(ParseReminderDate, TriesTheFractionalFormThenThePlainOne) {
  struct ReminderCase {
    kestrane::OptionalText text;
    std::optional<double> expected;
  };
  // A missing text gives no date, just as an empty or unreadable one does. With a comma before the
  // fraction both attempts fail; the plain one does not rescue the text by ignoring the fraction.
  const std::vector<ReminderCase> cases = {
      {"2026-03-01T09:30:00.250Z", kE0 + 0.25},
      {"2026-03-01T09:30:00+03:00", kE0 - 3 * 3600},
      {"2026-03-01T09:30:00+0300", kE0 - 3 * 3600},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"2026-03-01", std::nullopt},
      {"tomorrow", std::nullopt},
      {"2026-03-01T09:30:00,250Z", std::nullopt},
      {"2026-03-01T09:30:00", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = kestrane::parseReminderDate(c.text);
    if (c.expected) {
      ASSERT_TRUE(got) << c.text.value_or("<absent>");
      EXPECT_DOUBLE_EQ(got->secondsSince1970, *c.expected);
    } else {
      EXPECT_FALSE(got) << c.text.value_or("<absent>");
    }
  }
}

}  // namespace
