#include "PageCallbacks.h"

#include <initializer_list>
#include <utility>

namespace kestrane {

namespace {

// "window.<name> && window.<name>('<a>', '<b>')" followed by `terminator`. The
// guard makes the line harmless in a page that lacks the callback. Arguments go
// in as given: callers clean them first where they could hold an apostrophe.
std::string callbackLine(std::string_view name, std::initializer_list<std::string_view> arguments,
                         std::string_view terminator) {
  std::string line;
  line.reserve(2 * name.size() + 24 + terminator.size());
  line += "window.";
  line += name;
  line += " && window.";
  line += name;
  line += "('";
  bool first = true;
  for (std::string_view argument : arguments) {
    if (!first) line += "', '";
    first = false;
    line += argument;
  }
  line += "')";
  line += terminator;
  return line;
}

// Removes every backslash and every apostrophe: the characters that could end
// the quoted argument or escape its closing quote.
std::string withoutQuoteBreakers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\\' && c != '\'') out.push_back(c);
  return out;
}

}  // namespace

std::string versionInfoLine(std::string_view version, std::string_view build) {
  return callbackLine("__kestraneVersionInfo", {version, build}, ";");
}

std::string permissionReportLine(std::string_view state) {
  return callbackLine("__kestraneNativePermission", {state}, ";");
}

std::string secureResultLine(std::string_view id, std::string_view value) {
  return callbackLine("__kestraneSecureResult", {withoutQuoteBreakers(id), withoutQuoteBreakers(value)}, "");
}

void answerWith(const PageAnswer& answer, std::string line) {
  if (!answer) return;
  auto owned = std::make_shared<const std::string>(std::move(line));
  answer(owned, *owned);
}

}  // namespace kestrane
