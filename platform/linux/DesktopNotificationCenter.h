// The desktop's user-notification center, over services that need no display:
// the session bus (GDBus), SQLite and GLib time zones.
//
// Contract (platform/UserNotifications.h), and how this center keeps it:
//  - Every call may come from any thread.
//  - The center keeps its authorization status and its pending reminders in
//    <dataDir>/notifications.sqlite3 (mode 0600, in a 0700 folder); a store
//    that cannot be opened leaves the center working in memory for the run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"

namespace linuxp {

// What the center does with its kept authorization status at start.
enum class NotificationPermissionPreset {
  Kept,     // use the kept status
  Granted,  // keep "authorized"
  Denied,   // keep "denied"
  Ask,      // keep "not determined": the next request asks again
};

// "granted", "denied" or "ask"; anything else gives nothing.
std::optional<NotificationPermissionPreset> notificationPermissionPresetFromText(std::string_view text);

struct DesktopNotificationOptions {
  std::string dataDirectory;  // empty: nothing is kept across runs
  // Completions run here; null: a worker queue of the center's own.
  platform::QueueRef queue;
  // Asks the user and hands the answer to `answer`, once, from any thread. Runs
  // on `promptQueue` (the host's main queue, for a dialog). Without a prompt a
  // request that would ask is answered "not granted" and nothing is kept.
  std::function<void(std::function<void(bool granted)> answer)> prompt;
  platform::QueueRef promptQueue;  // null: the center's queue
  NotificationPermissionPreset preset = NotificationPermissionPreset::Kept;

  // org.freedesktop.Notifications: the application's name and icon, and the
  // desktop entry (the application id) given as the "desktop-entry" hint.
  std::string appName = "Kestrane";
  std::string appIcon;
  std::string desktopEntry;
  // The bus the notification service is on; empty: the session bus of the
  // environment (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus; a bus is
  // never launched).
  std::string busAddress;
  // Called after each attempt to show a notification, on a delivery thread of the
  // center, with whether the service took it.
  std::function<void(const platform::NotificationRequest& request, bool shown)> delivered;

  // The wall clock (null: the system's) and the calendar of the current time zone,
  // asked again at each computation of the reminders' times (null: the zone of
  // the system at that moment, TZ or /etc/localtime).
  std::shared_ptr<platform::Clock> clock;
  std::function<std::shared_ptr<platform::Calendar>()> currentCalendar;
  // The longest wait between two computations of the reminders' times: a clock
  // that is set, a change of time zone and a suspended machine are all noticed
  // within this time.
  double recheckSeconds = 30;
};

// The center (platform/UserNotifications.h), and how it keeps the contract:
//  - The authorization status is kept. While it is not determined, a request
//    asks through the prompt and keeps the answer; requests made while a prompt
//    is up wait for its answer. Once determined, requests answer at once from the
//    kept status (granted only when authorized). The options are not looked at.
//  - While not authorized, adding a request fails with UNErrorDomain code 1, as
//    on the platform; nothing is kept or shown.
//  - A request without a trigger is shown at once through the notification
//    service, with the default sound when the content asks for it. A request with
//    a calendar trigger is kept and shown when the wall clock in the current time
//    zone first shows its components (ReminderTime.h), while the center runs, or
//    at the next start when that moment came while it was not running. A trigger
//    without a full date and time is kept but never comes.
//  - A request added under a pending identifier replaces it; a notification shown
//    under the identifier of one still on screen replaces that one. Removing
//    pending requests never touches shown ones.
//  - A notification the service does not take (no bus, no service) is dropped
//    without a word: the outcome of showing is not reported to the adder.
//  - Adding, replacing and removing a request cost O(log n) in the number
//    pending, and the change is in the store when the call returns (a write to
//    a write-ahead log, tens of microseconds). The lock the calls share is never
//    held over store or calendar work, so a settings query never waits on
//    either.
//  - Requests whose settings answer is still queued when the app quits are
//    added and stored by finish().
class DesktopNotificationCenter : public platform::UserNotificationCenter {
 public:
  // For quitting: runs what was posted to the center's queue before the call
  // (settings answers on their way to an add), waiting at most `timeoutSeconds`
  // for it, then writes every change made to the store. Not from the center's
  // own queue.
  virtual void finish(double timeoutSeconds = 5) = 0;
  // The kept status (UNAuthorizationStatus raw value), read synchronously.
  virtual std::int64_t authorizationStatus() = 0;
  // The pending requests, in the order they were added.
  virtual std::vector<platform::NotificationRequest> pendingNotificationRequests() = 0;
  // Works the reminders' times out again now (the host learnt that the clock was
  // set or the zone changed).
  virtual void clockOrTimeZoneChanged() = 0;
};

// Loads the kept state; the reminders that fell due while the center was not
// running are shown right after (on the center's queue).
std::shared_ptr<DesktopNotificationCenter> makeDesktopNotificationCenter(DesktopNotificationOptions options);

}  // namespace linuxp
