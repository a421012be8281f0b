// The desktop platform: the system's Platform over the real services, its
// stores in one data folder. The app and the tests of the desktop host build it
// here, so both run the system over the same services.
//
// Main thread only: build it on the GLib main loop's thread, before the bridge.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Platform.h"
#include "platform/gtk/GtkUI.h"
#include "platform/linux/DesktopNotificationCenter.h"

namespace desktophost {

struct DesktopPlatformOptions {
  std::string dataDirectory;  // the stores: user defaults, notifications, the key store's file
  std::string bundleVersion, bundleBuild;
  // The device calendar's time zone ("UTC", "Asia/Riyadh"); empty: the system's.
  std::string timeZone;
  // Where the key store keeps the device key: the desktop's choice (the session
  // keyring where one runs, else the data folder), or always the data folder
  // (tests, which must never write to the user's keyring).
  enum class KeyStore { Desktop, DataFolder } keyStore = KeyStore::Desktop;
  std::optional<std::string> caFile;            // an extra trusted authority for HTTPS
  std::optional<std::string> updateSiteOrigin;  // none: the build's
  // Opens a URL outside the app (UIApplication's openURL); null: nothing opens.
  std::function<void(const platform::URL&)> openOutside;
  // What the application delegate hands on; null: nothing is handed on.
  std::shared_ptr<platform::ApplicationDelegateForwarder> forwarder;
  // The notification permission prompt (on the main queue); null: refused.
  std::function<void(std::function<void(bool)> answer)> askPermission;
  linuxp::NotificationPermissionPreset notificationPermission = linuxp::NotificationPermissionPreset::Kept;
  std::string desktopEntry;  // the application id the notification service is told
  // Each notification shown (or, `shown` false, that no service took), on the main queue.
  std::function<void(const platform::NotificationRequest& request, bool shown)> delivered;
};

struct DesktopPlatform {
  std::shared_ptr<platform::Platform> platform;
  // The same services as in `platform`, with the desktop's own calls.
  std::shared_ptr<gtkp::ShellApplication> application;
  std::shared_ptr<linuxp::DesktopNotificationCenter> notifications;
};

DesktopPlatform makeDesktopPlatform(DesktopPlatformOptions options);

}  // namespace desktophost
