#include "NavigationPolicy.h"

#include <glib.h>

namespace desktophost {

platform::ApplicationOrigins applicationOrigins(const std::string& startURL,
                                                const std::vector<gtkp::WebEngineOptions::Scheme>& schemes,
                                                const std::vector<std::string>& trustedOrigins) {
  platform::ApplicationOrigins own;
  for (const auto& scheme : schemes) {
    std::string name = scheme.name;
    for (char& c : name) c = static_cast<char>(g_ascii_tolower(c));
    own.schemes.push_back(name);
  }
  auto add = [&own](const char* uri) {
    platform::SecurityOrigin origin = gtkp::GtkWebView::originOf(uri);
    if (!origin.opaque) own.origins.push_back(origin);
  };
  if (!startURL.empty()) add(startURL.c_str());
  for (const auto& origin : trustedOrigins) add(origin.c_str());
  return own;
}

gtkp::NavigationVerdict shellNavigationVerdict(const platform::ApplicationOrigins& own,
                                               const gtkp::NavigationRequest& request,
                                               const std::function<void(const platform::URL&)>& openOutside) {
  if (own.contains(gtkp::GtkWebView::originOf(request.uri.c_str()))) return gtkp::NavigationVerdict::Load;
  if (request.userGesture && !request.redirect && openOutside)
    if (auto url = platform::URL::fromString(request.uri)) openOutside(*url);
  return gtkp::NavigationVerdict::Refuse;
}

}  // namespace desktophost
