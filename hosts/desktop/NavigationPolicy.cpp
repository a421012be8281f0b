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
  using Target = gtkp::NavigationRequest::Target;
  using gtkp::NavigationVerdict;
  std::string scheme;
  if (char* parsed = g_uri_parse_scheme(request.uri.c_str())) {
    scheme = parsed;
    g_free(parsed);
    for (char& c : scheme) c = g_ascii_tolower(c);
  }
  // Documents of no origin, which a page makes or which show nothing: never
  // the app's document, and nothing for another program.
  const bool opaqueDocument = scheme == "about" || scheme == "data" || scheme == "blob";
  // The user's own navigation in the web application: a gesture in a frame of
  // its origins (or in a script the shell ran in its main frame) under a main
  // frame of its origins.
  const bool applicationsGesture = request.userGesture && !request.redirect && own.contains(request.mainFrameOrigin) &&
                                   (!request.actedIn || own.contains(request.actedIn->securityOrigin));
  auto outside = [&] {
    if (!applicationsGesture || opaqueDocument || scheme == "file" || scheme == "javascript" || !openOutside) return;
    if (auto url = platform::URL::fromString(request.uri)) openOutside(*url);
  };
  const bool applicationsOwn = own.contains(gtkp::GtkWebView::originOf(request.uri.c_str()));
  switch (request.target) {
    case Target::AnyFrame:
      // Frames load about:, data: and blob: documents, but not for a gesture
      // outside the application; a scheme no frame loads (mailto: and the
      // like) goes outside for the application's gesture only.
      if (opaqueDocument) return applicationsGesture ? NavigationVerdict::Load : NavigationVerdict::Refuse;
      outside();
      return NavigationVerdict::Refuse;
    case Target::NewWindow:
      if (!applicationsGesture) return NavigationVerdict::Refuse;
      if (applicationsOwn) return NavigationVerdict::Load;
      outside();
      return NavigationVerdict::Refuse;
    case Target::MainFrame:
      if (applicationsOwn) return NavigationVerdict::Load;
      outside();
      return NavigationVerdict::Refuse;
  }
  return NavigationVerdict::Refuse;
}

}  // namespace desktophost
