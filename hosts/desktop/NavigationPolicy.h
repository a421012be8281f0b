// The shell's navigation policy: the main frame shows only the web
// application's origins.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/gtk/GtkWebView.h"

namespace desktophost {

// The web application's own origins: the start URL's, the trusted ones
// ("https://app.example") and every document of the app's own schemes.
platform::ApplicationOrigins applicationOrigins(const std::string& startURL,
                                                const std::vector<gtkp::WebEngineOptions::Scheme>& schemes,
                                                const std::vector<std::string>& trustedOrigins);

// A navigation of the main frame to one of `own` loads; an about:, data: or
// blob: document never does. One elsewhere that the user started in a frame
// of the application (a link clicked, a form sent, a window opened) goes to
// `openOutside`, as "open" does, unless it is to such a document or a file:
// one; one without the user's action (a frame's script moving the top, a
// redirect), or from the user's gesture in a frame of another origin, does not
// happen. A new window of an application origin loads in the app's own view.
gtkp::NavigationVerdict shellNavigationVerdict(const platform::ApplicationOrigins& own,
                                               const gtkp::NavigationRequest& request,
                                               const std::function<void(const platform::URL&)>& openOutside);

}  // namespace desktophost
