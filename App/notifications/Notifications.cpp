#include "Notifications.h"

#include <utility>

#include "Permission.h"
#include "platform/ISO8601.h"

namespace kestrane {

namespace {

bool presentAndNotEmpty(const OptionalText& text) { return text && !text->empty(); }

}  // namespace

void notifyNow(platform::Platform& platform, const OptionalText& title, const OptionalText& body,
               const OptionalText& tag) {
  postNotification(platform, NotificationJob{title, body, tag, std::nullopt});
}

void scheduleNotification(platform::Platform& platform, const OptionalText& id, const OptionalText& title,
                          const OptionalText& body, const OptionalText& at) {
  // A date that cannot be used still posts the reminder, at once.
  postNotification(platform, NotificationJob{title, body, id, parseReminderDate(at)});
}

void cancelScheduledNotification(platform::Platform& platform, const OptionalText& id) {
  if (!presentAndNotEmpty(id)) return;
  // Only pending requests go: a delivered notification stays in the list.
  platform.notificationCenter->removePendingNotificationRequests({*id});
}

// With fractional seconds first, then without; each form takes only its own texts.
std::optional<platform::Date> parseReminderDate(const OptionalText& text) {
  if (!presentAndNotEmpty(text)) return std::nullopt;
  platform::ISO8601DateFormatter formatter;
  formatter.setFormatOptions(platform::ISO8601DateFormatWithInternetDateTime |
                             platform::ISO8601DateFormatWithFractionalSeconds);
  if (auto date = formatter.dateFromString(*text)) return date;
  formatter.setFormatOptions(platform::ISO8601DateFormatWithInternetDateTime);
  return formatter.dateFromString(*text);
}

void postNotification(platform::Platform& platform, NotificationJob job) {
  // The completion runs on the center's queue: it takes the services it needs
  // with it and touches nothing else.
  fetchPermissionState(platform, [job = std::move(job), clock = platform.clock, calendar = platform.calendar,
                                  uuids = platform.uuids, center = platform.notificationCenter](PermissionState state) {
    if (state != PermissionState::Granted) return;

    platform::NotificationRequest request;
    request.content.title = presentAndNotEmpty(job.title) ? *job.title : std::string(defaultNotificationTitle);
    request.content.body = job.body.value_or(std::string());
    request.content.defaultSound = true;
    request.identifier = presentAndNotEmpty(job.identifier) ? *job.identifier : uuids->randomUUIDString();

    // The lead time is measured now, after the settings query, not when the message came.
    if (job.fireDate && job.fireDate->secondsSince1970 - clock->now().secondsSince1970 > minimumLeadTime) {
      const platform::DateComponents all = calendar->components(*job.fireDate);
      platform::CalendarNotificationTrigger trigger;
      trigger.dateComponents.year = all.year;
      trigger.dateComponents.month = all.month;
      trigger.dateComponents.day = all.day;
      trigger.dateComponents.hour = all.hour;
      trigger.dateComponents.minute = all.minute;
      trigger.repeats = false;
      request.trigger = trigger;
    }
    center->addNotificationRequest(request, nullptr);
  });
}

}  // namespace kestrane
