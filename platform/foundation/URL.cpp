#include "../URL.h"

namespace platform {
// Placeholder bodies until the dispatcher work lands.
std::optional<URL> URL::fromString(std::string_view) { return std::nullopt; }
std::string URL::scheme() const { return {}; }
std::optional<URLComponents> URLComponents::fromURL(const URL&) { return std::nullopt; }
void URLComponents::setQueryItems(const std::vector<URLQueryItem>&) {}
std::optional<URL> URLComponents::url() const { return std::nullopt; }
SecurityOrigin SecurityOrigin::fromString(std::string_view) { return SecurityOrigin{"", "", 0, true}; }
std::string SecurityOrigin::toString() const { return "null"; }
}  // namespace platform
