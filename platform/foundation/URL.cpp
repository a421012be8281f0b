#include "../URL.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace platform {

namespace {

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

char toLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), toLowerAscii);
  return out;
}

// Characters a URL string may never hold unescaped: controls, space, the
// delimiters RFC 3986 excludes, and everything outside ASCII.
bool isForbiddenInURL(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return true;
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return true;
    default:
      return false;
  }
}

// Length of the scheme at the start of `text` (ALPHA *( ALPHA / DIGIT / "+" /
// "-" / "." ) followed by ':'), or 0 when the text has none.
std::size_t schemeLength(std::string_view text) {
  if (text.empty() || !isAsciiAlpha(text[0])) return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') return i;
    if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

std::optional<int> parsePort(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || value < 0 || value > 65535) return std::nullopt;
  return value;
}

bool isAsciiHexDigit(char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A dotted quad ending an IPv6 address: four decimal parts of at most 255,
// none with a leading zero.
bool isIPv4Tail(std::string_view text) {
  int parts = 0;
  while (true) {
    std::size_t n = 0;
    while (n < text.size() && isAsciiDigit(text[n])) ++n;
    if (n == 0 || n > 3 || (n > 1 && text[0] == '0')) return false;
    int value = 0;
    std::from_chars(text.data(), text.data() + n, value);
    if (value > 255) return false;
    ++parts;
    text.remove_prefix(n);
    if (text.empty()) return parts == 4;
    if (text[0] != '.' || parts == 4) return false;
    text.remove_prefix(1);
  }
}

// The text between an IPv6 literal's brackets (RFC 4291 section 2.2): eight
// groups of one to four hex digits, or fewer with one "::" standing for the
// rest, the last two groups perhaps written as a dotted quad.
bool isIPv6Address(std::string_view text) {
  int groups = 0;
  bool compressed = false;
  if (text.substr(0, 2) == "::") {
    compressed = true;
    text.remove_prefix(2);
  } else if (text.empty() || text[0] == ':') {
    return false;
  }
  while (!text.empty()) {
    std::size_t n = 0;
    while (n < text.size() && n < 5 && isAsciiHexDigit(text[n])) ++n;
    if (n < text.size() && text[n] == '.') {
      if (groups > 6 || !isIPv4Tail(text)) return false;
      groups += 2;
      break;
    }
    if (n == 0 || n > 4) return false;
    ++groups;
    text.remove_prefix(n);
    if (text.empty()) break;
    if (text[0] != ':' || text.size() == 1) return false;
    text.remove_prefix(1);
    if (text[0] == ':') {
      if (compressed) return false;
      compressed = true;
      text.remove_prefix(1);
    }
  }
  return compressed ? groups <= 7 : groups == 8;
}

// Splits "host[:port]" (host may be a bracketed IPv6 literal). An empty port
// after ':' counts as no port, as RFC 3986 allows. A ':' left in a host that is
// not bracketed ("a::80", "a:b:80") makes no host: written back out, it would
// read as another host and port. Nor does a bracket outside an IPv6 literal, or
// a literal that is no IPv6 address: a web engine gives such text no origin.
bool splitHostPort(std::string_view hostPort, std::string& host, std::optional<int>& port) {
  std::size_t colon = std::string_view::npos;
  if (!hostPort.empty() && hostPort.front() == '[') {
    std::size_t close = hostPort.find(']');
    if (close == std::string_view::npos || !isIPv6Address(hostPort.substr(1, close - 1))) return false;
    if (close + 1 < hostPort.size()) {
      if (hostPort[close + 1] != ':') return false;
      colon = close + 1;
    }
  } else {
    colon = hostPort.rfind(':');
  }
  const bool bracketed = !hostPort.empty() && hostPort.front() == '[';
  if (!bracketed && hostPort.substr(0, colon).find_first_of(":[]") != std::string_view::npos) return false;
  if (colon == std::string_view::npos) {
    host = std::string(hostPort);
    port.reset();
    return true;
  }
  host = std::string(hostPort.substr(0, colon));
  std::string_view digits = hostPort.substr(colon + 1);
  if (digits.empty()) {
    port.reset();
    return true;
  }
  port = parsePort(digits);
  return port.has_value();
}

int defaultPort(std::string_view protocol) {
  if (protocol == "http" || protocol == "ws") return 80;
  if (protocol == "https" || protocol == "wss") return 443;
  return 0;
}

bool isQueryItemSafe(unsigned char c) {
  if (isAsciiAlpha(static_cast<char>(c)) || isAsciiDigit(static_cast<char>(c))) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '\'':
    case '(':
    case ')':
    case '*':
    case ',':
    case ';':
    case ':':
    case '@':
    case '/':
    case '?':
      return true;
    default:
      return false;  // '&', '=', '+', '#', '%', space and the rest are delimiters or unsafe
  }
}

void percentEncodeAppend(std::string_view text, std::string& out) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (isQueryItemSafe(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xf]);
    }
  }
}

}  // namespace

std::optional<URL> URL::fromString(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (unsigned char c : text)
    if (isForbiddenInURL(c)) return std::nullopt;
  return URL(std::string(text));
}

std::string URL::scheme() const {
  std::size_t n = schemeLength(text_);
  return n ? lowerAscii(std::string_view(text_).substr(0, n)) : std::string();
}

std::optional<URLComponents> URLComponents::fromURL(const URL& url) {
  std::string_view rest = url.absoluteString();
  URLComponents c;
  if (std::size_t n = schemeLength(rest)) {
    c.scheme = std::string(rest.substr(0, n));
    rest.remove_prefix(n + 1);
  }
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    c.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (std::size_t question = rest.find('?'); question != std::string_view::npos) {
    c.percentEncodedQuery = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    c.hasAuthority = true;
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userInfo = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      std::size_t colon = userInfo.find(':');
      c.user = std::string(userInfo.substr(0, colon));
      if (colon != std::string_view::npos) c.password = std::string(userInfo.substr(colon + 1));
    }
    if (!splitHostPort(authority, c.host, c.port)) return std::nullopt;
  }
  c.path = std::string(rest);
  return c;
}

void URLComponents::setQueryItems(const std::vector<URLQueryItem>& items) {
  std::string query;
  bool first = true;
  for (const auto& item : items) {
    if (!first) query.push_back('&');
    first = false;
    percentEncodeAppend(item.name, query);
    if (item.value) {
      query.push_back('=');
      percentEncodeAppend(*item.value, query);
    }
  }
  percentEncodedQuery = std::move(query);
}

std::optional<URL> URLComponents::url() const {
  std::string text;
  if (!scheme.empty()) {
    if (schemeLength(scheme + ":") != scheme.size()) return std::nullopt;
    text += scheme;
    text += ':';
  }
  bool authority = hasAuthority || !host.empty() || port || !user.empty() || !password.empty();
  if (authority) {
    // With an authority the path must be empty or absolute; without one it must
    // not start with "//", or it would read back as an authority.
    if (!path.empty() && path.front() != '/') return std::nullopt;
    text += "//";
    if (!user.empty() || !password.empty()) {
      text += user;
      if (!password.empty()) text += ':' + password;
      text += '@';
    }
    text += host;
    if (port) {
      if (*port < 0 || *port > 65535) return std::nullopt;
      text += ':' + std::to_string(*port);
    }
  } else if (path.substr(0, 2) == "//") {
    return std::nullopt;
  }
  text += path;
  if (percentEncodedQuery) text += '?' + *percentEncodedQuery;
  if (fragment) text += '#' + *fragment;
  if (text.empty()) return std::nullopt;
  return URL::fromString(text);
}

SecurityOrigin SecurityOrigin::fromString(std::string_view text) {
  SecurityOrigin opaqueOrigin{"", "", 0, true};
  std::size_t n = schemeLength(text);
  if (n == 0 || text.substr(n, 3) != "://") return opaqueOrigin;
  SecurityOrigin origin;
  origin.protocol = lowerAscii(text.substr(0, n));
  // A full URL gives its origin: the path, query, fragment and user info go.
  std::string_view hostPort = text.substr(n + 3);
  hostPort = hostPort.substr(0, hostPort.find_first_of("/?#"));
  if (std::size_t at = hostPort.rfind('@'); at != std::string_view::npos) hostPort.remove_prefix(at + 1);
  if (hostPort.empty()) return opaqueOrigin;
  std::string host;
  std::optional<int> port;
  // No host ("https://:8080") is no origin either: its text would name none.
  if (!splitHostPort(hostPort, host, port) || host.empty()) return opaqueOrigin;
  for (unsigned char c : host)
    if (isForbiddenInURL(c)) return opaqueOrigin;
  // Port 0 stands for the scheme's default here, so an explicit port 0 (another
  // origin to a web engine) would read as the default one: it gives none.
  if (port == 0) return opaqueOrigin;
  origin.host = lowerAscii(host);
  origin.port = port && *port != defaultPort(origin.protocol) ? *port : 0;
  return origin;
}

std::string SecurityOrigin::toString() const {
  if (opaque) return "null";
  std::string out = protocol + "://" + host;
  if (port != 0) out += ':' + std::to_string(port);
  return out;
}

}  // namespace platform
