// The web files the app serves under its own secure scheme "kestrane-app": the
// demo web application at host "demo" (in a build that bundles no web folder of
// its own), and at host "app" either the folder named by the build setting
// KESTRANE_WEB_DIR, bundled into the binary, or a folder on disk given at run
// time (kestrane-app://app/ is that folder's index.html).
#pragma once

#include <string>
#include <string_view>

#include "platform/gtk/GtkWebView.h"

namespace desktophost {

inline constexpr const char* demoStartURL = "kestrane-app://demo/index.html";
inline constexpr const char* webFolderStartURL = "kestrane-app://app/index.html";
// Whether this build serves the demo (a build with its own web folder does not).
bool demoBundled();
// The scheme; with `webFolder`, host "app" serves that folder's files as they
// are on disk at each request, and nothing outside it (no "..", no symbolic
// link that leads out of it).
gtkp::WebEngineOptions::Scheme appScheme(const std::string& webFolder = {});

}  // namespace desktophost
