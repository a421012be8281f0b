#include "PageCallbacks.h"

#include <initializer_list>
#include <utility>

namespace kestrane {

namespace {

// "window.<name> && window.<name>('<a>', '<b>')" followed by `terminator`, cut
// before the last argument's text. The guard makes the line harmless in a page
// that lacks the callback. Arguments go in as given: callers clean them first
// where they could hold an apostrophe.
LineAround callbackAround(std::string_view name, std::initializer_list<std::string_view> leading,
                          std::string_view terminator) {
  LineAround around;
  std::string& head = around.head;
  head.reserve(2 * name.size() + 20);
  head += "window.";
  head += name;
  head += " && window.";
  head += name;
  head += "('";
  for (std::string_view argument : leading) {
    head += argument;
    head += "', '";
  }
  around.tail = "')";
  around.tail += terminator;
  return around;
}

std::string callbackLine(std::string_view name, std::initializer_list<std::string_view> leading, std::string_view last,
                         std::string_view terminator) {
  LineAround around = callbackAround(name, leading, terminator);
  std::string line;
  line.reserve(around.head.size() + last.size() + around.tail.size());
  line += around.head;
  line += last;
  line += around.tail;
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

constexpr std::string_view secureResultName = "__kestraneSecureResult";

}  // namespace

std::string versionInfoLine(std::string_view version, std::string_view build) {
  return callbackLine("__kestraneVersionInfo", {version}, build, ";");
}

std::string permissionReportLine(std::string_view state) {
  return callbackLine("__kestraneNativePermission", {}, state, ";");
}

std::string secureResultLine(std::string_view id, std::string_view value) {
  return callbackLine(secureResultName, {withoutQuoteBreakers(id)}, withoutQuoteBreakers(value), "");
}

LineAround secureResultAround(std::string_view id) {
  return callbackAround(secureResultName, {withoutQuoteBreakers(id)}, "");
}

void answerWith(const PageAnswer& answer, std::string line) {
  if (!answer) return;
  auto owned = std::make_shared<const std::string>(std::move(line));
  answer(owned, *owned);
}

}  // namespace kestrane
