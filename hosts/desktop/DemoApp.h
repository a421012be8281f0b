// The web files bundled into the binary, served under the app's own secure
// scheme "kestrane-app": the demo web application at host "demo" (always), and
// the folder named by the build setting KESTRANE_WEB_DIR, when one was given, at
// host "app" (kestrane-app://app/ is that folder's index.html).
#pragma once

#include <string_view>

#include "platform/gtk/GtkWebView.h"

namespace desktophost {

inline constexpr const char* demoStartURL = "kestrane-app://demo/index.html";
gtkp::WebEngineOptions::Scheme appScheme();

}  // namespace desktophost
