// A fresh private folder under the system's temporary folder, removed with
// everything in it when the object goes (modes the test changed are undone
// first, so a read-only folder goes too).
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

class TempDir {
 public:
  // `prefix`: the start of the folder's name, for a reader of /tmp.
  explicit TempDir(const std::string& prefix = "kestrane-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when the folder could not be made.
  const std::string& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return std::filesystem::path(path_) / name; }

 private:
  std::string path_;
};

}  // namespace testsupport
