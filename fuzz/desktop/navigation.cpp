// The shell's navigation verdict over arbitrary URIs and request flags, and
// the origins WebKit gives those URIs read through our own origin parser. The
// first byte holds the flags (user gesture, redirect, navigation type); the
// rest up to a NUL is the URI, and what follows is one more trusted origin as
// a build could be configured with.
//
// Checked for every input:
//  - the verdict depends on the URI alone, never on the flags: a main-frame
//    document of the app's origins loads however it was reached, any other
//    never does;
//  - a refused navigation the user started (no redirect) in the app's main
//    frame is opened outside exactly once, with the URI unchanged, when the URL
//    parser accepts it and it is no about:, data:, blob:, file: or javascript:
//    URL; any other navigation opens nothing;
//  - every origin WebKit writes reads back through our parser as itself, or
//    as opaque (a host with characters a URL may not carry unescaped, which
//    WebKit keeps in hosts of other schemes): never as another origin, so a
//    frame's or document's origin is never taken for one it is not;
//  - a URI whose origin by our parser is one of the app's is one by WebKit too:
//    our parser never trusts what the engine would not.
#include <webkit/webkit.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/support/FuzzCheck.h"
#include "hosts/desktop/NavigationPolicy.h"

namespace {

// WebKit's origin of `uri` as it writes it; empty when it gives none.
std::optional<std::string> webKitOrigin(const std::string& uri) {
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri.c_str());
  if (!origin) return std::nullopt;
  std::optional<std::string> text;
  const char* host = webkit_security_origin_get_host(origin);
  if (char* spelled = webkit_security_origin_to_string(origin)) {
    // Origins without a host (file:, an opaque one) are opaque to the app.
    if (host && *host) text = spelled;
    g_free(spelled);
  }
  webkit_security_origin_unref(origin);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t end = rest.find('\0');
  const std::string uri = rest.substr(0, end);
  if (uri.find('\0') != std::string::npos) return 0;
  const std::vector<std::string> trusted = {"https://app.example", "http://localhost:8080",
                                            end == std::string::npos ? "" : rest.substr(end + 1)};
  if (trusted.back().find('\0') != std::string::npos) return 0;
  std::vector<gtkp::WebEngineOptions::Scheme> schemes(1);
  schemes[0].name = "Kestrane-App";
  const platform::ApplicationOrigins own =
      desktophost::applicationOrigins("kestrane-app://demo/index.html", schemes, trusted);

  gtkp::NavigationRequest request;
  request.uri = uri;
  request.mainFrameOrigin = platform::SecurityOrigin::fromString("kestrane-app://demo");
  request.userGesture = data[0] & 1;
  request.redirect = data[0] & 2;
  request.type = static_cast<WebKitNavigationType>((data[0] >> 2) % (WEBKIT_NAVIGATION_TYPE_OTHER + 1));
  std::vector<std::string> opened;
  const auto verdict = desktophost::shellNavigationVerdict(
      own, request, [&opened](const platform::URL& url) { opened.push_back(url.absoluteString()); });

  // The same URI reached any other way gets the same verdict.
  for (int other = 0; other < 4; ++other) {
    gtkp::NavigationRequest again = request;
    again.userGesture = other & 1;
    again.redirect = other & 2;
    FUZZ_CHECK(desktophost::shellNavigationVerdict(own, again, nullptr) == verdict);
  }
  std::string scheme;
  if (g_autofree char* parsed = g_uri_parse_scheme(uri.c_str())) {
    g_autofree char* lower = g_ascii_strdown(parsed, -1);
    scheme = lower;
  }
  const bool neverOutside =
      scheme == "about" || scheme == "data" || scheme == "blob" || scheme == "file" || scheme == "javascript";
  const bool opensOutside = verdict == gtkp::NavigationVerdict::Refuse && request.userGesture && !request.redirect &&
                            !neverOutside && platform::URL::fromString(uri).has_value();
  FUZZ_CHECK(opened == (opensOutside ? std::vector<std::string>{uri} : std::vector<std::string>{}));

  const auto spelled = webKitOrigin(uri);
  if (spelled) {
    const platform::SecurityOrigin ours = platform::SecurityOrigin::fromString(*spelled);
    FUZZ_CHECK(ours.opaque || ours.toString() == *spelled);
  }
  const bool loads = verdict == gtkp::NavigationVerdict::Load;
  FUZZ_CHECK(loads == (spelled && own.contains(platform::SecurityOrigin::fromString(*spelled))));
  if (platform::URL::fromString(uri) && own.contains(platform::SecurityOrigin::fromString(uri))) FUZZ_CHECK(loads);
  return 0;
}
