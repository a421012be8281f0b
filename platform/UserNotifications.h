// UserNotifications: settings, authorization, notification requests with
// calendar triggers.
//
// Contract:
//  - Calls may come from any thread. Completions run on the center's own queue,
//    never inside the call, and never on the main thread unless the host's
//    center queue happens to be it. Completions run in no promised order, neither
//    among themselves nor in the order of the calls that asked for them. An add
//    is in effect (pending, replacing another, or delivered) once its
//    completion runs, not before: it may take effect after calls made later (a
//    remove made before the completion may find nothing to remove). An add's
//    completion, when given, runs exactly once. The desktop center applies
//    every call before it returns.
//  - Pending requests are keyed by identifier: adding a request under an
//    identifier that is pending replaces it. A request without a trigger is
//    delivered at once; one with a calendar trigger when the wall clock in the
//    device's current time zone, read in the device's current calendar (the one
//    `Calendar` reads components in, not a fixed Gregorian one), reaches its
//    components. The trigger's components carry no calendar and no time zone of
//    their own, so they are matched in the calendar and time zone current when
//    they are matched (a user who changes either meanwhile moves the reminder).
//    Delivered notifications are kept apart from pending ones: removing pending
//    requests never touches a delivered one.
//  - A center may keep a limited number of pending requests. The phone keeps at
//    most 64 per app, the 64 that fire soonest, and drops the rest without a word
//    (the add's completion reports no error); the desktop center keeps them all.
//    The system promises no more than its center does: on the phone a reminder
//    beyond the 64 soonest is lost.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Foundation.h"

namespace platform {

// UNAuthorizationStatus raw values.
enum : std::int64_t {
  UNAuthorizationStatusNotDetermined = 0,
  UNAuthorizationStatusDenied = 1,
  UNAuthorizationStatusAuthorized = 2,
  UNAuthorizationStatusProvisional = 3,
  UNAuthorizationStatusEphemeral = 4,
};

// UNAuthorizationOptions bits.
enum : std::uint64_t {
  UNAuthorizationOptionBadge = 1,
  UNAuthorizationOptionSound = 2,
  UNAuthorizationOptionAlert = 4,
};

struct NotificationSettings {
  std::int64_t authorizationStatus = UNAuthorizationStatusNotDetermined;  // raw, may be out of range
};

struct NotificationContent {
  std::string title;
  std::string body;
  bool defaultSound = false;  // UNNotificationSound defaultSound
};

struct CalendarNotificationTrigger {
  DateComponents dateComponents;  // only the components that were set; no calendar of their own
  bool repeats = false;
};

struct NotificationRequest {
  std::string identifier;
  NotificationContent content;
  std::optional<CalendarNotificationTrigger> trigger;  // none: deliver at once
};

class UserNotificationCenter {
 public:
  virtual ~UserNotificationCenter() = default;
  virtual void getNotificationSettings(std::function<void(NotificationSettings)> completion) = 0;
  // The completion gets the granted flag and an error, if any.
  virtual void requestAuthorization(std::uint64_t options,
                                    std::function<void(bool granted, std::optional<Error> error)> completion) = 0;
  // `completion` may be empty; when given, it runs on the center's queue.
  virtual void addNotificationRequest(const NotificationRequest& request,
                                      std::function<void(std::optional<Error>)> completion) = 0;
  virtual void removePendingNotificationRequests(const std::vector<std::string>& identifiers) = 0;
};

}  // namespace platform
