#include "WebFolderWatch.h"

namespace desktophost {

namespace {

constexpr int kMaxDepth = 32;

bool ignoredName(const char* name) {
  if (!name || !*name) return true;
  const std::size_t n = std::char_traits<char>::length(name);
  return name[0] == '.' || name[n - 1] == '~';
}

}  // namespace

WebFolderWatch::WebFolderWatch(const std::string& folder, double quietSeconds,
                               std::function<void(const std::string&)> changed)
    : root_(g_file_new_for_path(folder.c_str())),
      quietMs_(static_cast<unsigned>(quietSeconds * 1000)),
      changed_(std::move(changed)) {
  watch(root_, 0);
}

WebFolderWatch::~WebFolderWatch() {
  if (timer_) g_source_remove(timer_);
  for (GFileMonitor* monitor : monitors_) {
    g_signal_handlers_disconnect_by_data(monitor, this);
    g_file_monitor_cancel(monitor);
    g_object_unref(monitor);
  }
  g_object_unref(root_);
}

void WebFolderWatch::watch(GFile* folder, int depth) {
  if (depth > kMaxDepth || monitors_.size() >= kMaxFolders) return;
  GFileMonitor* monitor = g_file_monitor_directory(folder, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
  if (!monitor) return;
  monitors_.push_back(monitor);
  g_signal_connect(monitor, "changed",
                   G_CALLBACK(+[](GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer self) {
                     static_cast<WebFolderWatch*>(self)->onEvent(file, other, event);
                   }),
                   this);
  // Its folders, not following links (a link to a folder above would loop).
  g_autoptr(GFileEnumerator) children =
      g_file_enumerate_children(folder, G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
                                G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
  while (children) {
    GFileInfo* info = nullptr;
    GFile* child = nullptr;
    if (!g_file_enumerator_iterate(children, &info, &child, nullptr, nullptr) || !info) break;
    if (g_file_info_get_file_type(info) == G_FILE_TYPE_DIRECTORY && !ignoredName(g_file_info_get_name(info)))
      watch(child, depth + 1);
  }
}

void WebFolderWatch::onEvent(GFile* file, GFile* other, GFileMonitorEvent event) {
  switch (event) {
    case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
    case G_FILE_MONITOR_EVENT_CREATED:
    case G_FILE_MONITOR_EVENT_DELETED:
    case G_FILE_MONITOR_EVENT_MOVED_IN:
    case G_FILE_MONITOR_EVENT_MOVED_OUT:
    case G_FILE_MONITOR_EVENT_RENAMED:
      break;
    default:
      return;  // CHANGED comes with CHANGES_DONE_HINT once the write ends; attributes are not content
  }
  // A renamed file is reported under its old name: the new one is what the page loads.
  GFile* named = (event == G_FILE_MONITOR_EVENT_RENAMED && other) ? other : file;
  g_autofree char* relative = g_file_get_relative_path(root_, named);
  g_autofree char* base = g_file_get_basename(named);
  if (!relative || ignoredName(base)) return;
  for (const char* p = relative; *p; ++p)
    if (*p == '/' && ignoredName(p + 1)) return;  // inside a hidden folder
  // A folder made (or moved in) after the start is watched from now on.
  if ((event == G_FILE_MONITOR_EVENT_CREATED || event == G_FILE_MONITOR_EVENT_MOVED_IN ||
       event == G_FILE_MONITOR_EVENT_RENAMED) &&
      g_file_query_file_type(named, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr) == G_FILE_TYPE_DIRECTORY) {
    int depth = 0;
    for (const char* p = relative; *p; ++p) depth += *p == '/';
    watch(named, depth + 1);
  }
  lastChanged_ = relative;
  if (timer_) g_source_remove(timer_);
  timer_ = g_timeout_add(
      quietMs_,
      +[](gpointer self) -> gboolean {
        auto* watch = static_cast<WebFolderWatch*>(self);
        watch->timer_ = 0;
        watch->changed_(watch->lastChanged_);
        return G_SOURCE_REMOVE;
      },
      this);
}

}  // namespace desktophost
