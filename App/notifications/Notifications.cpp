#include "Notifications.h"

namespace kestrane {
// Placeholder bodies until the notifications work lands.
void notifyNow(platform::Platform&, const OptionalText&, const OptionalText&, const OptionalText&) {}
void scheduleNotification(platform::Platform&, const OptionalText&, const OptionalText&, const OptionalText&, const OptionalText&) {}
void cancelScheduledNotification(platform::Platform&, const OptionalText&) {}
std::optional<platform::Date> parseReminderDate(const OptionalText&) { return std::nullopt; }
void postNotification(platform::Platform&, NotificationJob) {}
}  // namespace kestrane
