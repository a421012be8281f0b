#include "DataFolder.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/DataDirectory.h"

namespace desktophost {

std::string dataFolder(const std::string& stateDirectory) {
  return stateDirectory.empty() ? linuxp::defaultDataDirectory() : stateDirectory;
}

std::string cacheFolder(const std::string& stateDirectory) {
  if (!stateDirectory.empty()) return stateDirectory + "/web-cache";
  return std::string(g_get_user_cache_dir()) + "/kestrane";
}

namespace {
// Why `path` cannot be a folder of the app, or "" when it is one now.
std::string folderProblem(const std::string& path, bool isPrivate) {
  errno = 0;
  bool made = isPrivate ? linuxp::ensurePrivateDirectory(path) : g_mkdir_with_parents(path.c_str(), 0700) == 0;
  int error = errno;
  if (made && g_file_test(path.c_str(), G_FILE_TEST_IS_DIR) && ::access(path.c_str(), R_OK | W_OK | X_OK) == 0)
    return "";
  if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS) && !g_file_test(path.c_str(), G_FILE_TEST_IS_DIR))
    return "it exists and is not a folder";
  for (std::string up = path; up.find('/') != std::string::npos;) {
    up = up.substr(0, up.find_last_of('/'));
    if (up.empty()) break;
    if (g_file_test(up.c_str(), G_FILE_TEST_EXISTS) && !g_file_test(up.c_str(), G_FILE_TEST_IS_DIR))
      return up + " is not a folder";
    if (g_file_test(up.c_str(), G_FILE_TEST_IS_DIR)) break;
  }
  if (made) error = ::access(path.c_str(), R_OK | W_OK | X_OK) == 0 ? 0 : errno;
  return error ? std::string(g_strerror(error)) : std::string("it cannot be made");
}
}  // namespace

bool prepareDataFolder(const std::string& stateDirectory, std::string* problem) {
  const std::string data = dataFolder(stateDirectory);
  // Every folder the app uses, in the order they are made: the stores', the
  // web view's website data (WebKit aborts on one it cannot use) and its cache.
  const struct {
    const char* what;
    std::string path;
    bool isPrivate;
  } folders[] = {{"data folder", data, true},
                 {"website data folder", data + "/web", true},
                 {"cache folder", cacheFolder(stateDirectory), false}};
  std::string why;
  for (const auto& folder : folders) {
    why = folderProblem(folder.path, folder.isPrivate);
    if (!why.empty()) {
      why = std::string("cannot use the ") + folder.what + " " + folder.path + ": " + why;
      break;
    }
  }
  if (problem) *problem = why;
  return why.empty();
}

}  // namespace desktophost
