#include "DemoApp.h"

#include <string>

namespace kestrane_demo {

// Embedded at build time from demo/.
extern const std::string_view indexHtml;
extern const std::string_view demoJs;
extern const std::string_view demoCss;

gtkp::WebEngineOptions::Scheme demoScheme() {
  gtkp::WebEngineOptions::Scheme scheme;
  scheme.name = "kestrane-app";
  scheme.resource = [](const std::string& host,
                       const std::string& path) -> std::optional<std::pair<std::string_view, std::string>> {
    if (host != "demo") return std::nullopt;
    if (path == "/" || path == "/index.html") return std::make_pair(indexHtml, std::string("text/html"));
    if (path == "/demo.js") return std::make_pair(demoJs, std::string("text/javascript"));
    if (path == "/demo.css") return std::make_pair(demoCss, std::string("text/css"));
    return std::nullopt;
  };
  return scheme;
}

}  // namespace kestrane_demo
