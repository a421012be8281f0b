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
#include <mutex>
#include <string>

#include "platform/UserNotifications.h"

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

  bool show(const platform::NotificationRequest& request);

 private:
  // With mutex_ held.
  bool connect();
  void readCapabilities();

  Options options_;
  std::mutex mutex_;
  GDBusConnection* bus_ = nullptr;
  bool capabilitiesKnown_ = false, bodyMarkup_ = false;
  // The service's id of each identifier shown, the oldest forgotten first.
  std::map<std::string, std::uint32_t> shown_;
  std::deque<std::string> shownOrder_;
};

}  // namespace linuxp
