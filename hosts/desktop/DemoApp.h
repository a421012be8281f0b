// The bundled demo web application, served from the binary's resources under
// the secure scheme "kestrane-app" at host "demo".
#pragma once

#include <string_view>

#include "platform/gtk/GtkWebView.h"

namespace kestrane_demo {

inline constexpr const char* demoStartURL = "kestrane-app://demo/index.html";
gtkp::WebEngineOptions::Scheme demoScheme();

}  // namespace kestrane_demo
