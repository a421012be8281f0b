// Shows notifications through the desktop's notification service,
// org.freedesktop.Notifications on the session bus.
//
// Contract: `show` blocks (call it on a worker thread, not the main thread) and
// is safe from any thread. A notification shown again under the same
// identifier replaces the one on screen. Without a session bus or a service,
// `show` answers false and nothing else happens.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/UserNotifications.h"

namespace gtkp {

class FreedesktopNotifier {
 public:
  FreedesktopNotifier(std::string appName, std::string desktopEntry);
  ~FreedesktopNotifier();
  bool show(const platform::NotificationRequest& request);

 private:
  std::string appName_, desktopEntry_;
  std::mutex mutex_;
  GDBusConnection* bus_ = nullptr;
  std::map<std::string, std::uint32_t> shown_;  // identifier -> the service's id
};

}  // namespace gtkp
