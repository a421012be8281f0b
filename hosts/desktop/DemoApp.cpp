#include "DemoApp.h"

#include <gio/gio.h>

#include <string>

namespace desktophost {

// Embedded at build time from demo/.
extern const std::string_view indexHtml;
extern const std::string_view demoJs;
extern const std::string_view demoCss;

namespace {

constexpr const char* kWebDirPrefix = "/com/kestrane/Platform/app";

// A file of the bundled web folder (a GResource compiled into the binary), or
// none. A folder's path serves its index.html.
std::optional<std::pair<std::string_view, std::string>> webDirFile(std::string path) {
  if (path.empty() || path.front() != '/') path.insert(0, "/");
  if (path.back() == '/') path += "index.html";
  if (path.find("/../") != std::string::npos || path.find("/./") != std::string::npos) return std::nullopt;
  GBytes* bytes = g_resources_lookup_data((kWebDirPrefix + path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // The resource is the binary's own static data: it outlives the bytes object.
  std::string_view body(data ? data : "", size);
  g_bytes_unref(bytes);
  const std::string name = path.substr(path.rfind('/') + 1);
  // The types a page needs exactly (a module script needs a script type); the
  // rest as the system's content types tell by name and bytes.
  static const std::pair<const char*, const char*> kTypes[] = {{".html", "text/html"},
                                                               {".htm", "text/html"},
                                                               {".js", "text/javascript"},
                                                               {".mjs", "text/javascript"},
                                                               {".css", "text/css"},
                                                               {".json", "application/json"},
                                                               {".webmanifest", "application/manifest+json"},
                                                               {".svg", "image/svg+xml"},
                                                               {".wasm", "application/wasm"}};
  std::string type;
  for (const auto& [suffix, known] : kTypes) {
    const std::size_t n = std::char_traits<char>::length(suffix);
    if (name.size() >= n && name.compare(name.size() - n, n, suffix) == 0) {
      type = known;
      break;
    }
  }
  if (type.empty()) {
    char* guessed =
        g_content_type_guess(name.c_str(), reinterpret_cast<const guchar*>(body.data()), body.size(), nullptr);
    char* mime = guessed ? g_content_type_get_mime_type(guessed) : nullptr;
    type = mime ? mime : "application/octet-stream";
    g_free(mime);
    g_free(guessed);
  }
  return std::make_pair(body, type);
}

}  // namespace

gtkp::WebEngineOptions::Scheme appScheme() {
  gtkp::WebEngineOptions::Scheme scheme;
  scheme.name = "kestrane-app";
  scheme.resource = [](const std::string& host,
                       const std::string& path) -> std::optional<std::pair<std::string_view, std::string>> {
    if (host == "app") return webDirFile(path);
    if (host != "demo") return std::nullopt;
    if (path == "/" || path == "/index.html") return std::make_pair(indexHtml, std::string("text/html"));
    if (path == "/demo.js") return std::make_pair(demoJs, std::string("text/javascript"));
    if (path == "/demo.css") return std::make_pair(demoCss, std::string("text/css"));
    return std::nullopt;
  };
  return scheme;
}

}  // namespace desktophost
