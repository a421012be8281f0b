// The page-callback lines: the only way the native side answers the page. Each
// is "window.<name> && window.<name>('<arg>'[, '<arg>'])" plus an optional ";".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kestrane {

// Answers the page: hands one finished line to the document it belongs to,
// which the giver of the callback chose. `owner` keeps the line's characters
// alive until it is evaluated (later, on the main queue). Subsystems answer
// through this and never see the bridge.
using PageAnswer = std::function<void(std::shared_ptr<const void> owner, std::string_view line)>;
// Hands `line` to `answer`, which then owns it.
void answerWith(const PageAnswer& answer, std::string line);

// window.__kestraneVersionInfo && window.__kestraneVersionInfo('<version>', '<build>');
std::string versionInfoLine(std::string_view version, std::string_view build);
// window.__kestraneNativePermission && window.__kestraneNativePermission('<state>');
std::string permissionReportLine(std::string_view state);
// window.__kestraneSecureResult && window.__kestraneSecureResult('<id>', '<value>')
// with every backslash and apostrophe removed from id and value.
std::string secureResultLine(std::string_view id, std::string_view value);

// A line cut around its last argument: head + value + tail is the whole line,
// for a value written in place by its maker (the value is then the maker's to
// keep clean of apostrophes and backslashes).
struct LineAround {
  std::string head;
  std::string tail;
};
// The secure-result line for `id` around its value: secureResultLine(id, v) is
// head + v + tail for every v that needs no cleaning.
LineAround secureResultAround(std::string_view id);

}  // namespace kestrane
