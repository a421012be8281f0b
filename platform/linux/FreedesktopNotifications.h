// Shows notifications through the desktop's notification service,
// org.freedesktop.Notifications, over its own connection to the bus.
//
// Contract: `show` blocks until the service answers (up to a few seconds), so it
// runs on a worker thread; safe from any thread. A notification shown again
// under the identifier of one it showed before replaces that one on screen. The
// body is escaped for services that read markup in it. Without a bus or a service
// `show` answers false; a bus that went away is connected to again next time.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "platform/UserNotifications.h"
#include "platform/foundation/Mutex.h"

namespace linuxp {

class FreedesktopNotifications {
 public:
  struct Options {
    std::string appName, appIcon, desktopEntry;
    std::string busAddress;  // empty: the session bus of the environment
  };
  explicit FreedesktopNotifications(Options options);
  ~FreedesktopNotifications();
  FreedesktopNotifications(const FreedesktopNotifications&) = delete;
  FreedesktopNotifications& operator=(const FreedesktopNotifications&) = delete;

  bool show(const platform::NotificationRequest& request) EXCLUDES(mutex_);

 private:
  bool connect() REQUIRES(mutex_);
  void readCapabilities() REQUIRES(mutex_);

  Options options_;
  // Held over a whole show: one call to the service at a time.
  platform::Mutex mutex_;
  GDBusConnection* bus_ GUARDED_BY(mutex_) = nullptr;
  bool capabilitiesKnown_ GUARDED_BY(mutex_) = false;
  bool bodyMarkup_ GUARDED_BY(mutex_) = false;
  // The service's id of each identifier shown, the oldest forgotten first.
  std::map<std::string, std::uint32_t> shown_ GUARDED_BY(mutex_);
  std::deque<std::string> shownOrder_ GUARDED_BY(mutex_);
};

}  // namespace linuxp
