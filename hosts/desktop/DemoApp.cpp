#include "DemoApp.h"

#include <gio/gio.h>
#include <stdlib.h>

#include <memory>
#include <string>

namespace desktophost {

#ifdef KESTRANE_BUNDLED_DEMO
// Embedded at build time from demo/.
extern const std::string_view indexHtml;
extern const std::string_view demoJs;
extern const std::string_view demoCss;
#endif

namespace {

using Resource = gtkp::WebEngineOptions::Resource;

constexpr const char* kWebDirPrefix = "/com/kestrane/Platform/app";

// The types a page needs exactly (a module script needs a script type); the
// rest as the system's content types tell by name and bytes.
std::string contentType(const std::string& name, std::string_view body) {
  static const std::pair<const char*, const char*> kTypes[] = {{".html", "text/html"},
                                                               {".htm", "text/html"},
                                                               {".js", "text/javascript"},
                                                               {".mjs", "text/javascript"},
                                                               {".css", "text/css"},
                                                               {".json", "application/json"},
                                                               {".webmanifest", "application/manifest+json"},
                                                               {".svg", "image/svg+xml"},
                                                               {".wasm", "application/wasm"}};
  for (const auto& [suffix, known] : kTypes) {
    const std::size_t n = std::char_traits<char>::length(suffix);
    if (name.size() >= n && name.compare(name.size() - n, n, suffix) == 0) return known;
  }
  g_autofree char* guessed =
      g_content_type_guess(name.c_str(), reinterpret_cast<const guchar*>(body.data()), body.size(), nullptr);
  g_autofree char* mime = guessed ? g_content_type_get_mime_type(guessed) : nullptr;
  return mime ? mime : "application/octet-stream";
}

// The path of a request as a relative file path ("" when it names nothing a
// folder may serve): a folder's path serves its index.html; "." and ".."
// segments, empty segments and NUL bytes name nothing.
std::string relativeFilePath(std::string path) {
  if (path.empty() || path.front() != '/') path.insert(0, "/");
  if (path.back() == '/') path += "index.html";
  if (path.find('\0') != std::string::npos) return {};
  std::string relative = path.substr(1);
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string segment = relative.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return {};
    start = end + 1;
  }
  return relative;
}

// A file of the bundled web folder (a GResource compiled into the binary), or none.
std::optional<Resource> bundledFile(const std::string& path) {
  const std::string relative = relativeFilePath(path);
  if (relative.empty()) return std::nullopt;
  GBytes* bytes = g_resources_lookup_data((std::string(kWebDirPrefix) + "/" + relative).c_str(),
                                          G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // The resource is the binary's own static data: it outlives the bytes object.
  std::string_view body(data ? data : "", size);
  g_bytes_unref(bytes);
  return Resource{body, contentType(relative, body), nullptr};
}

// The real path of `path` ("" when it does not exist).
std::string realPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return {};
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// A regular file under `root` (a real path), as it is on disk now, or none.
std::optional<Resource> folderFile(const std::string& root, const std::string& path) {
  const std::string relative = relativeFilePath(path);
  if (relative.empty()) return std::nullopt;
  // The file's real path, every symbolic link followed, must still be in the folder.
  const std::string real = realPath(root + "/" + relative);
  if (real.size() <= root.size() || real.compare(0, root.size(), root) != 0 || real[root.size()] != '/')
    return std::nullopt;
  if (!g_file_test(real.c_str(), G_FILE_TEST_IS_REGULAR)) return std::nullopt;
  gchar* contents = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(real.c_str(), &contents, &size, nullptr)) return std::nullopt;
  auto owner = std::make_shared<const std::string>(contents, size);
  g_free(contents);
  return Resource{*owner, contentType(relative, *owner), owner};
}

}  // namespace

bool demoBundled() {
#ifdef KESTRANE_BUNDLED_DEMO
  return true;
#else
  return false;
#endif
}

gtkp::WebEngineOptions::Scheme appScheme(const std::string& webFolder) {
  gtkp::WebEngineOptions::Scheme scheme;
  scheme.name = "kestrane-app";
  // The folder's own real path: a folder reached through a link is served as that folder.
  const bool fromDisk = !webFolder.empty();
  const std::string root = fromDisk ? realPath(webFolder) : std::string();
  scheme.resource = [fromDisk, root](const std::string& host, const std::string& path) -> std::optional<Resource> {
    if (host == "app") {
      if (!fromDisk) return bundledFile(path);
      // A folder that is gone (or never was) serves nothing.
      return root.empty() ? std::nullopt : folderFile(root, path);
    }
#ifdef KESTRANE_BUNDLED_DEMO
    if (host != "demo") return std::nullopt;
    if (path == "/" || path == "/index.html") return Resource{indexHtml, "text/html", nullptr};
    if (path == "/demo.js") return Resource{demoJs, "text/javascript", nullptr};
    if (path == "/demo.css") return Resource{demoCss, "text/css", nullptr};
#endif
    return std::nullopt;
  };
  return scheme;
}

}  // namespace desktophost
