// Immediate notifications, one-time reminders and their cancellation.
#pragma once

#include <optional>
#include <string>

#include "platform/Platform.h"

namespace kestrane {

using OptionalText = std::optional<std::string>;

struct NotificationJob {
  OptionalText title;
  OptionalText body;
  OptionalText identifier;
  std::optional<platform::Date> fireDate;
};

inline constexpr const char* defaultNotificationTitle = "منصة كسترين";
inline constexpr double minimumLeadTime = 1.0;

void notifyNow(platform::Platform& platform, const OptionalText& title, const OptionalText& body,
               const OptionalText& tag);
void scheduleNotification(platform::Platform& platform, const OptionalText& id, const OptionalText& title,
                          const OptionalText& body, const OptionalText& at);
void cancelScheduledNotification(platform::Platform& platform, const OptionalText& id);
std::optional<platform::Date> parseReminderDate(const OptionalText& text);
void postNotification(platform::Platform& platform, NotificationJob job);

}  // namespace kestrane
