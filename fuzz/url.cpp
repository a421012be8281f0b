// The URL parser, its components and the origin of arbitrary text: every trust
// verdict (which frame is heard, which document is the web application's) is
// taken against these. The input up to the first NUL is the URL text; what
// follows, split at NULs, is a list of query items (a name, then its value).
//
// Checked for every input:
//  - the text parses exactly when it is not empty and holds only characters a
//    URL may carry unescaped, and then reads back unchanged, its scheme in
//    lower case;
//  - the components of a parsed URL reassemble into a URL whose components are
//    the same again;
//  - the origin of the text names the same scheme, host and port as its
//    components; an origin reads back from its own text as the same origin, and
//    an opaque one is the same origin as none;
//  - query items set on the components come back, item for item, from the
//    reassembled URL's query.
#include "platform/URL.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/FuzzCheck.h"

namespace {

bool allowedInURL(unsigned char c) {
  return c > 0x20 && c < 0x7f && std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) == std::string_view::npos;
}

// The scheme by RFC 3986 (ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"), in
// lower case, or empty.
std::string schemeOf(std::string_view text) {
  std::string scheme;
  for (char c : text) {
    if (c == ':') return scheme;
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool more = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && !(more && !scheme.empty())) return {};
    scheme.push_back(alpha ? static_cast<char>(c | 0x20) : c);
  }
  return {};
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  return text;
}

bool sameComponents(const platform::URLComponents& a, const platform::URLComponents& b) {
  return a.scheme == b.scheme && a.user == b.user && a.password == b.password && a.host == b.host && a.path == b.path &&
         a.port == b.port && a.hasAuthority == b.hasAuthority && a.percentEncodedQuery == b.percentEncodedQuery &&
         a.fragment == b.fragment;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

// A query of "name[=value]" items joined by '&', read back as a form would be.
std::optional<std::vector<platform::URLQueryItem>> queryItems(std::string_view query) {
  std::vector<platform::URLQueryItem> items;
  if (query.empty()) return items;
  for (;;) {
    const std::size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    const std::size_t eq = item.find('=');
    auto name = percentDecode(item.substr(0, eq));
    if (!name) return std::nullopt;
    std::optional<std::string> value;
    if (eq != std::string_view::npos) {
      value = percentDecode(item.substr(eq + 1));
      if (!value) return std::nullopt;
    }
    items.push_back({*name, value});
    if (amp == std::string_view::npos) return items;
    query.remove_prefix(amp + 1);
  }
}

void checkOrigin(std::string_view text, const std::optional<platform::URLComponents>& parts) {
  const platform::SecurityOrigin origin = platform::SecurityOrigin::fromString(text);
  FUZZ_CHECK(!origin.sameOriginAs(platform::SecurityOrigin::fromString("null")));
  if (origin.opaque) {
    FUZZ_CHECK(origin.toString() == "null");
    FUZZ_CHECK(!origin.sameOriginAs(origin));
    return;
  }
  FUZZ_CHECK(origin.sameOriginAs(origin));
  FUZZ_CHECK(origin.port >= 0 && origin.port <= 65535);
  // Its own text names the same origin, and that text names it again unchanged.
  const std::string spelled = origin.toString();
  const platform::SecurityOrigin again = platform::SecurityOrigin::fromString(spelled);
  FUZZ_CHECK(again.sameOriginAs(origin));
  FUZZ_CHECK(again.toString() == spelled);
  FUZZ_CHECK(platform::SecurityOrigin::fromString(spelled + "/path?q#f").sameOriginAs(origin));
  // The same scheme, host and port as the URL's components.
  if (parts) {
    FUZZ_CHECK(lower(parts->scheme) == origin.protocol);
    FUZZ_CHECK(lower(parts->host) == origin.host);
    const int defaultPort = origin.protocol == "https" || origin.protocol == "wss" ? 443
                            : origin.protocol == "http" || origin.protocol == "ws" ? 80
                                                                                   : 0;
    FUZZ_CHECK((parts->port && *parts->port != defaultPort ? *parts->port : 0) == origin.port);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t end = input.find('\0');
  const std::string_view text = input.substr(0, end);

  bool allowed = !text.empty();
  for (unsigned char c : text) allowed = allowed && allowedInURL(c);
  const auto url = platform::URL::fromString(text);
  FUZZ_CHECK(url.has_value() == allowed);

  std::optional<platform::URLComponents> parts;
  if (url) {
    FUZZ_CHECK(url->absoluteString() == text);
    FUZZ_CHECK(url->scheme() == schemeOf(text));
    parts = platform::URLComponents::fromURL(*url);
    if (parts) {
      FUZZ_CHECK(lower(parts->scheme) == url->scheme());
      const auto rebuilt = parts->url();
      FUZZ_CHECK(rebuilt.has_value());
      const auto reparsed = platform::URLComponents::fromURL(*rebuilt);
      FUZZ_CHECK(reparsed.has_value() && sameComponents(*reparsed, *parts));
    }
  }
  // Text the URL parser refuses still has an origin (perhaps opaque); only that
  // of a URL whose authority parses is compared with its components.
  checkOrigin(text, parts && parts->hasAuthority && !parts->scheme.empty() ? parts : std::nullopt);

  if (!parts || end == std::string_view::npos) return 0;
  std::vector<platform::URLQueryItem> items;
  std::string_view rest = input.substr(end + 1);
  while (!rest.empty()) {
    const std::size_t nameEnd = rest.find('\0');
    platform::URLQueryItem item{std::string(rest.substr(0, nameEnd)), std::nullopt};
    rest = nameEnd == std::string_view::npos ? std::string_view() : rest.substr(nameEnd + 1);
    if (!rest.empty()) {
      const std::size_t valueEnd = rest.find('\0');
      item.value = std::string(rest.substr(0, valueEnd));
      rest = valueEnd == std::string_view::npos ? std::string_view() : rest.substr(valueEnd + 1);
    }
    items.push_back(std::move(item));
  }
  // One item with neither name nor value is the empty query, read back as none.
  if (items.size() == 1 && items[0].name.empty() && !items[0].value) return 0;
  platform::URLComponents withQuery = *parts;
  withQuery.setQueryItems(items);
  const auto rebuilt = withQuery.url();
  FUZZ_CHECK(rebuilt.has_value());
  const auto reread = platform::URLComponents::fromURL(*rebuilt);
  FUZZ_CHECK(reread.has_value() && reread->percentEncodedQuery.has_value());
  const auto back = queryItems(*reread->percentEncodedQuery);
  FUZZ_CHECK(back.has_value() && back->size() == items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    FUZZ_CHECK((*back)[i].name == items[i].name && (*back)[i].value == items[i].value);
  return 0;
}
