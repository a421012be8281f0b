#include <gtest/gtest.h>

#include "App/page/PageCallbacks.h"

namespace kestrane {
namespace {

TEST(PageCallbackLines, LinesAreByteExactAndValuesOfVersionAndPermissionGoInUnchanged) {
  struct Case {
    std::string line, expected;
  };
  const Case cases[] = {
      {versionInfoLine("1.4.0", "57"), "window.__kestraneVersionInfo && window.__kestraneVersionInfo('1.4.0', '57');"},
      {versionInfoLine("", ""), "window.__kestraneVersionInfo && window.__kestraneVersionInfo('', '');"},
      // Version values are inserted exactly as read, without escaping.
      {versionInfoLine("1'2", "a\\b"), "window.__kestraneVersionInfo && window.__kestraneVersionInfo('1'2', 'a\\b');"},
      {permissionReportLine("granted"),
       "window.__kestraneNativePermission && window.__kestraneNativePermission('granted');"},
      {permissionReportLine("default"),
       "window.__kestraneNativePermission && window.__kestraneNativePermission('default');"},
      {secureResultLine("sx1a2b", "AAAA+/=="),
       "window.__kestraneSecureResult && window.__kestraneSecureResult('sx1a2b', 'AAAA+/==')"},
      {secureResultLine("", ""), "window.__kestraneSecureResult && window.__kestraneSecureResult('', '')"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.line, c.expected);
}

TEST(PageCallbackLines, SecureResultCannotBreakOutOfItsQuotes) {
  // An apostrophe would end the argument and a backslash would escape the closing
  // quote: both are removed (not escaped) from id and value.
  EXPECT_EQ(secureResultLine("sx'); alert(1); ('", "v\\'x\\\\"),
            "window.__kestraneSecureResult && window.__kestraneSecureResult('sx); alert(1); (', 'vx')");
  EXPECT_EQ(secureResultLine("\\'\\'", "'''"),
            "window.__kestraneSecureResult && window.__kestraneSecureResult('', '')");
  // Other characters, quotes of the other kind and non-ASCII text included, stay.
  EXPECT_EQ(secureResultLine("a\"b", "منصة"),
            "window.__kestraneSecureResult && window.__kestraneSecureResult('a\"b', 'منصة')");
}

// The secure box writes a long value in place between the line's two ends: the
// ends and the whole line agree for every id, cleaned or not, and any clean value.
TEST(PageCallbackLines, SecureResultAroundAValueIsTheLineOfThatValue) {
  const std::pair<const char*, const char*> cases[] = {
      {"sx1a2b", "AAAA+/=="}, {"", ""}, {"sx'); alert(1); ('", "QUJD"}, {"\\'\\'", ""}, {"a\"b", "منصة"}};
  for (const auto& [id, value] : cases) {
    const LineAround around = secureResultAround(id);
    EXPECT_EQ(around.head + value + around.tail, secureResultLine(id, value)) << id;
  }
  const LineAround around = secureResultAround("sx'1\\");
  EXPECT_EQ(around.head, "window.__kestraneSecureResult && window.__kestraneSecureResult('sx1', '");
  EXPECT_EQ(around.tail, "')");
}

TEST(PageCallbackLines, SecureResultPrefixIsSixtyFourCharacters) {
  const std::string line = secureResultLine("I", "V");
  EXPECT_EQ(line.find('I'), 64u);
  EXPECT_EQ(line.substr(64), "I', 'V')");
}

}  // namespace
}  // namespace kestrane
