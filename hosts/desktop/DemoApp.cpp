#include "DemoApp.h"

#include <gio/gio.h>

#include <string>

namespace kestrane_demo {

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
  std::string name = path.substr(path.rfind('/') + 1);
  std::string type;
  auto ends = [&](const char* suffix) {
    std::string s(suffix);
    return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
  };
  if (ends(".html") || ends(".htm")) type = "text/html";
  else if (ends(".js") || ends(".mjs")) type = "text/javascript";
  else if (ends(".css")) type = "text/css";
  else if (ends(".json") || ends(".webmanifest")) type = "application/json";
  else if (ends(".svg")) type = "image/svg+xml";
  else if (ends(".wasm")) type = "application/wasm";
  else {
    char* guessed = g_content_type_guess(name.c_str(), reinterpret_cast<const guchar*>(body.data()), body.size(), nullptr);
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

}  // namespace kestrane_demo
