// Foundation URLs: parsing a URL from a string, and URL components.
//
// Contract (pure values, thread-safe):
//  - URL::fromString refuses the empty string and any string holding a character
//    a URL may not carry unescaped (space, '"', '<', '>', '\\', '^', '`', '{', '|',
//    '}', control characters, anything outside ASCII). Everything else parses; a
//    string without a scheme is a relative URL (scheme() is empty).
//  - URLComponents::fromURL splits a URL without resolving it against a base.
//    Setting query items replaces the whole query; `url()` reassembles.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class URL {
 public:
  static std::optional<URL> fromString(std::string_view text);
  const std::string& absoluteString() const { return text_; }
  // The scheme in lower case, or empty for a relative URL.
  std::string scheme() const;
  friend bool operator==(const URL&, const URL&) = default;

 private:
  explicit URL(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

struct URLQueryItem {
  std::string name;
  std::optional<std::string> value;
};

class URLComponents {
 public:
  static std::optional<URLComponents> fromURL(const URL& url);
  std::string scheme, user, password, host, path;
  std::optional<int> port;
  bool hasAuthority = false;
  std::optional<std::string> percentEncodedQuery;  // without the '?'
  std::optional<std::string> fragment;             // without the '#'; absent: no '#' at all

  // Replaces the query by these items, percent-encoding names and values.
  void setQueryItems(const std::vector<URLQueryItem>& items);
  std::optional<URL> url() const;
};

// The origin of a document or frame (scheme, host, port), as a web engine
// computes it. An opaque origin ("null": data: URLs, sandboxed frames) is equal
// to no other origin, itself included.
struct SecurityOrigin {
  std::string protocol;  // "https"
  std::string host;      // "app.example"
  int port = 0;          // 0 for the scheme's default port
  bool opaque = false;

  // Parses "https://app.example", "http://localhost:8080", or "null".
  static SecurityOrigin fromString(std::string_view text);
  std::string toString() const;
  bool sameOriginAs(const SecurityOrigin& other) const {
    return !opaque && !other.opaque && protocol == other.protocol && host == other.host && port == other.port;
  }
};

// The web application's own origins. An opaque origin is never among them.
struct ApplicationOrigins {
  std::vector<SecurityOrigin> origins;
  // Schemes (lower case) whose every origin is the app's: content it serves itself.
  std::vector<std::string> schemes;

  bool contains(const SecurityOrigin& origin) const {
    if (origin.opaque) return false;
    for (const auto& scheme : schemes)
      if (origin.protocol == scheme) return true;
    for (const auto& own : origins)
      if (origin.sameOriginAs(own)) return true;
    return false;
  }
};

}  // namespace platform
