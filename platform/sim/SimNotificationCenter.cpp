#include "SimNotificationCenter.h"

namespace sim {
// Placeholder bodies until the notifications work lands.
SimNotificationCenter::SimNotificationCenter(SimContext& c, platform::QueueRef q, std::shared_ptr<platform::Calendar> cal)
    : context_(c), queue_(std::move(q)), calendar_(std::move(cal)) {}
void SimNotificationCenter::getNotificationSettings(std::function<void(platform::NotificationSettings)>) {}
void SimNotificationCenter::requestAuthorization(std::uint64_t, std::function<void(bool, std::optional<platform::Error>)>) {}
void SimNotificationCenter::addNotificationRequest(const platform::NotificationRequest&, std::function<void(std::optional<platform::Error>)>) {}
void SimNotificationCenter::removePendingNotificationRequests(const std::vector<std::string>&) {}
std::vector<platform::NotificationRequest> SimNotificationCenter::pending() const { return {}; }
std::vector<platform::NotificationRequest> SimNotificationCenter::delivered() const { return {}; }
void SimNotificationCenter::deliverDue() {}
Json toJson(const platform::NotificationRequest&) { return Json::object(); }
}  // namespace sim
