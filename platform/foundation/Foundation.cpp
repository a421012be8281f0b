#include "../Foundation.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace platform {

std::string Error::description() const {
  if (verbatim) return *verbatim;
  std::string localized = "(null)";
  for (const auto& [k, v] : userInfo)
    if (k == "NSLocalizedDescription") localized = v;
  std::string out = "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + localized + "\"";
  if (!userInfo.empty()) {
    out += " UserInfo={";
    bool first = true;
    for (const auto& [k, v] : userInfo) {
      if (!first) out += ", ";
      first = false;
      out += k + "=" + v;
    }
    out += "}";
  }
  return out;
}

std::optional<std::int64_t> truncatedToInt64(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double whole = std::trunc(value);
  // -2^63 and 2^63 are exact doubles; every double in between converts.
  if (whole < -0x1p63 || whole >= 0x1p63) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

std::int64_t UserDefaults::integerForKey(const std::string& key) {
  auto v = objectForKey(key);
  if (!v) return 0;
  if (auto* i = std::get_if<std::int64_t>(&*v)) return *i;
  if (auto* d = std::get_if<double>(&*v)) return truncatedToInt64(*d).value_or(0);
  if (auto* b = std::get_if<bool>(&*v)) return *b ? 1 : 0;
  if (auto* s = std::get_if<std::string>(&*v)) {
    std::int64_t out = 0;
    const char* first = s->data();
    const char* last = s->data() + s->size();
    if (first != last && *first == '+') ++first;
    auto [p, ec] = std::from_chars(first, last, out);
    if (ec == std::errc() && p == last && first != last) return out;
    return 0;
  }
  return 0;
}

}  // namespace platform
