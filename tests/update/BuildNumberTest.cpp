// The build-number rules: strict decimal strings, whole numbers, truncated
// fractions, and 0 for everything else.
#include <gtest/gtest.h>

#include "App/update/UpdateCheck.h"

namespace {

using kestrane::manifestBuildNumber;
using kestrane::parseStrictDecimal;
using platform::Json;

TEST(StrictDecimal, AcceptsOnlyOneOptionalSignAndAsciiDigitsInRange) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"58", 58},
      {"+58", 58},
      {"-58", -58},
      {"0", 0},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++58", std::nullopt},
      {"+-58", std::nullopt},
      {"58 ", std::nullopt},
      {" 58", std::nullopt},
      {"5.8", std::nullopt},
      {"58.0", std::nullopt},
      {"5e1", std::nullopt},
      {"0x3A", std::nullopt},
      {"1.2.3", std::nullopt},
      {"12a", std::nullopt},
      {"\xd9\xa5\xd9\xa8", std::nullopt},  // Arabic-Indic digits are not ASCII digits
      {"58\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseStrictDecimal(c.text), c.expected) << '"' << c.text << '"';
  // An embedded NUL is a character like any other, not the end of the text.
  EXPECT_EQ(parseStrictDecimal(std::string("58\0", 3)), std::nullopt);
}

TEST(ManifestBuildNumber, AppliesTheFourRulesInOrder) {
  struct Case {
    const char* json;  // nullptr: absent
    std::int64_t expected;
  };
  const Case cases[] = {
      {"58", 58},
      {"\"58\"", 58},
      {"-3", -3},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"\"58 \"", 0},
      {"\"5.8\"", 0},
      {"\"\"", 0},
      {"\"+58\"", 58},
      {"\"-58\"", -58},
      {"58.9", 58},
      {"-58.9", -58},
      {"58.0", 58},
      {"5.8e1", 58},
      {"0.5", 0},
      {"null", 0},
      {"true", 0},
      {"{\"build\":58}", 0},
      {"[58]", 0},
      {nullptr, 0},
      // Outside the signed 64-bit range: no build the app could be offered.
      {"9223372036854775808", 0},
      {"18446744073709551615", 0},
      {"1e300", 0},
      {"-1e300", 0},
  };
  for (const auto& c : cases) {
    std::optional<Json> value;
    if (c.json) value = Json::parse(c.json);
    EXPECT_EQ(manifestBuildNumber(value), c.expected) << (c.json ? c.json : "(absent)");
  }
}

}  // namespace
