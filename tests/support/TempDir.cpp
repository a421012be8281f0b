#include "tests/support/TempDir.h"

#include <stdlib.h>

#include <system_error>

namespace testsupport {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // Each folder is opened up before the walk goes into it.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  // A process still ending (a bus, a sound server) may remove its own socket
  // while the walk is under way, which ends the walk early: walk again.
  for (int walk = 0; walk < 5 && fs::exists(path_, ec); ++walk) fs::remove_all(path_, ec);
}

}  // namespace testsupport
