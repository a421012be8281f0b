// Watches a web folder on disk, every folder in it included, with GIO's file
// monitors, and reports a change once the files have been quiet for a moment
// (an editor's save is several events; a build writes many files). Hidden
// files and folders (".git", an editor's ".swp") and backups ("page.html~")
// are not the page's and are left out.
//
// Main thread only: the monitors report on the main context.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

namespace desktophost {

class WebFolderWatch {
 public:
  // `changed` gets the path, relative to the folder, of the last file that changed.
  WebFolderWatch(const std::string& folder, double quietSeconds, std::function<void(const std::string&)> changed);
  ~WebFolderWatch();
  WebFolderWatch(const WebFolderWatch&) = delete;
  WebFolderWatch& operator=(const WebFolderWatch&) = delete;

  // How many folders are watched (a folder holds at most kMaxFolders).
  std::size_t folders() const { return monitors_.size(); }
  static constexpr std::size_t kMaxFolders = 2000;

 private:
  void watch(GFile* folder, int depth);
  void onEvent(GFile* file, GFile* other, GFileMonitorEvent event);

  GFile* root_ = nullptr;
  unsigned quietMs_;
  std::function<void(const std::string&)> changed_;
  std::vector<GFileMonitor*> monitors_;
  guint timer_ = 0;
  std::string lastChanged_;
};

}  // namespace desktophost
