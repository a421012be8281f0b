#include "SimNotificationCenter.h"

#include <limits>

#include "SimCalendar.h"
#include "platform/linux/ReminderTime.h"

namespace sim {

namespace {

Json componentsJson(const platform::DateComponents& c) {
  Json out = Json::object();
  if (c.year) out["year"] = *c.year;
  if (c.month) out["month"] = *c.month;
  if (c.day) out["day"] = *c.day;
  if (c.hour) out["hour"] = *c.hour;
  if (c.minute) out["minute"] = *c.minute;
  if (c.second) out["second"] = *c.second;
  return out;
}

bool allowsNotifications(std::int64_t status) {
  return status == platform::UNAuthorizationStatusAuthorized || status == platform::UNAuthorizationStatusProvisional ||
         status == platform::UNAuthorizationStatusEphemeral;
}

}  // namespace

Json toJson(const platform::NotificationRequest& request) {
  Json out = {{"identifier", request.identifier},
              {"title", request.content.title},
              {"body", request.content.body},
              {"sound", request.content.defaultSound ? Json("default") : Json(nullptr)}};
  if (request.trigger)
    out["trigger"] = {{"dateComponents", componentsJson(request.trigger->dateComponents)},
                      {"repeats", request.trigger->repeats}};
  else
    out["trigger"] = nullptr;
  return out;
}

SimNotificationCenter::SimNotificationCenter(SimContext& context, platform::QueueRef queue,
                                             std::shared_ptr<platform::Calendar> calendar,
                                             std::shared_ptr<platform::Clock> clock, std::uint64_t seed)
    : context_(context),
      queue_(std::move(queue)),
      calendar_(std::move(calendar)),
      clock_(std::move(clock)),
      // An odd multiplier: never zero, which the generator would keep.
      jitter_(0x9e3779b97f4a7c15ull * (2 * seed - 1)) {}

double SimNotificationCenter::wallNow() const {
  return clock_ ? clock_->now().secondsSince1970 : context_.scheduler.now();
}

void SimNotificationCenter::getNotificationSettings(std::function<void(platform::NotificationSettings)> completion) {
  platform::NotificationSettings settings;
  settings.authorizationStatus = authorizationStatus;
  context_.effects.record("notification.settings", {{"authorizationStatus", settings.authorizationStatus}});
  if (completion) complete([completion = std::move(completion), settings] { completion(settings); });
}

void SimNotificationCenter::complete(platform::Work work) {
  if (!rules.completionsInAnyOrder) {
    queue_->async(std::move(work));
    return;
  }
  jitter_ ^= jitter_ >> 12;
  jitter_ ^= jitter_ << 25;
  jitter_ ^= jitter_ >> 27;
  const double delay = static_cast<double>((jitter_ * 0x2545f4914f6cdd1dull) >> 40 & 0xffff) / 65535.0 * 0.05;
  context_.scheduler.scheduleAfter(delay, "notifications", std::move(work));
}

void SimNotificationCenter::requestAuthorization(std::uint64_t options,
                                                 std::function<void(bool, std::optional<platform::Error>)> completion) {
  Json effect = {{"options", options}};
  bool granted = false;
  std::optional<platform::Error> error;
  if (auto detail = context_.failures.take("notification.requestAuthorization")) {
    error = errorFromDetail(*detail);
    effect["prompted"] = false;
    effect["error"] = error->description();
  } else if (auto grantedDetail = context_.failures.take("notification.requestAuthorization.granted")) {
    error = errorFromDetail(*grantedDetail);
    effect["prompted"] = authorizationStatus == platform::UNAuthorizationStatusNotDetermined;
    effect["error"] = error->description();
    granted = true;
    authorizationStatus = platform::UNAuthorizationStatusAuthorized;
  } else if (authorizationStatus == platform::UNAuthorizationStatusNotDetermined) {
    granted = userGrantsNextPrompt;
    authorizationStatus = granted ? platform::UNAuthorizationStatusAuthorized : platform::UNAuthorizationStatusDenied;
    effect["prompted"] = true;
  } else {
    granted = allowsNotifications(authorizationStatus);
    effect["prompted"] = false;
  }
  effect["granted"] = granted;
  context_.effects.record("notification.requestAuthorization", std::move(effect));
  if (completion)
    complete([completion = std::move(completion), granted, error = std::move(error)] { completion(granted, error); });
}

void SimNotificationCenter::addNotificationRequest(const platform::NotificationRequest& request,
                                                   std::function<void(std::optional<platform::Error>)> completion) {
  Json effect = toJson(request);
  std::optional<platform::Error> error;
  if (auto detail = context_.failures.take("notification.add")) {
    error = errorFromDetail(*detail);
  } else if (!allowsNotifications(authorizationStatus)) {
    error = errorFromDetail(
        "Error Domain=UNErrorDomain Code=1 \"Notifications are not allowed for this application\" "
        "UserInfo={NSLocalizedDescription=Notifications are not allowed for this application}");
  }
  if (error) effect["error"] = error->description();
  context_.effects.record("notification.add", std::move(effect));

  if (error || !rules.addsLandAfterCompletion) {
    if (!error) land(request);
    if (completion) complete([completion = std::move(completion), error] { completion(error); });
    return;
  }
  // In effect only as the completion runs (or when it would have, for an add
  // without one): a call made meanwhile, a remove included, does not see it yet.
  complete([self = weak_from_this(), request, completion = std::move(completion)] {
    if (auto center = self.lock()) center->land(request);
    if (completion) completion(std::nullopt);
  });
}

void SimNotificationCenter::land(const platform::NotificationRequest& request) {
  // The same identifier replaces what is pending under it, whatever the new
  // request's trigger.
  pending_.erase(request.identifier);
  if (!request.trigger) {
    deliver(request);
    return;
  }
  pending_[request.identifier] = Pending{request, 0};
  addedAt_[request.identifier] = ++addSerial_;
  check(request.identifier);
  keepSoonest();
}

void SimNotificationCenter::keepSoonest() {
  if (pending_.size() <= rules.pendingLimit) return;
  const double now = wallNow();
  auto fires = [&](const Pending& p) {
    const auto& components = p.request.trigger->dateComponents;
    auto* other = dynamic_cast<SimCalendar*>(calendar_.get());
    auto due = other ? linuxp::firstInstantReaching(other->gregorian(), other->toGregorian(components), now)
                     : linuxp::firstInstantReaching(*calendar_, components, now);
    return due ? *due : std::numeric_limits<double>::infinity();
  };
  while (pending_.size() > rules.pendingLimit) {
    auto last = pending_.begin();
    double lastFires = fires(last->second);
    for (auto it = std::next(pending_.begin()); it != pending_.end(); ++it) {
      const double f = fires(it->second);
      if (f > lastFires || (f == lastFires && addedAt_[it->first] > addedAt_[last->first])) {
        last = it;
        lastFires = f;
      }
    }
    context_.effects.record("notification.drop", {{"identifier", last->first}});
    addedAt_.erase(last->first);
    pending_.erase(last);
  }
}

void SimNotificationCenter::removePendingNotificationRequests(const std::vector<std::string>& identifiers) {
  context_.effects.record("notification.remove", {{"identifiers", identifiers}});
  for (const auto& identifier : identifiers) {
    pending_.erase(identifier);
    addedAt_.erase(identifier);
  }
}

std::vector<platform::NotificationRequest> SimNotificationCenter::pending() const {
  std::vector<platform::NotificationRequest> out;
  for (const auto& [identifier, entry] : pending_) out.push_back(entry.request);
  return out;
}

std::vector<platform::NotificationRequest> SimNotificationCenter::delivered() const { return delivered_; }

void SimNotificationCenter::deliverDue() {
  std::vector<std::string> identifiers;
  for (const auto& [identifier, entry] : pending_) identifiers.push_back(identifier);
  for (const auto& identifier : identifiers) check(identifier);
}

void SimNotificationCenter::deliver(const platform::NotificationRequest& request) {
  context_.effects.record(
      "notification.deliver",
      {{"identifier", request.identifier}, {"title", request.content.title}, {"body", request.content.body}});
  std::erase_if(delivered_, [&](const auto& d) { return d.identifier == request.identifier; });
  delivered_.push_back(request);
}

void SimNotificationCenter::check(const std::string& identifier) {
  auto it = pending_.find(identifier);
  if (it == pending_.end() || !it->second.request.trigger) return;
  const double now = wallNow();
  // Matched in the device's calendar: a calendar of another kind gives its
  // components in Gregorian terms to the wall-clock search.
  const auto& components = it->second.request.trigger->dateComponents;
  auto* other = dynamic_cast<SimCalendar*>(calendar_.get());
  auto due = other ? linuxp::firstInstantReaching(other->gregorian(), other->toGregorian(components), now)
                   : linuxp::firstInstantReaching(*calendar_, components, now);
  if (!due) return;  // never reached: stays pending
  // Virtual time reaches a whole-second instant only to within rounding.
  if (*due <= now + 1e-3) {
    platform::NotificationRequest request = std::move(it->second.request);
    pending_.erase(it);
    deliver(request);
    return;
  }
  // Arm a timer for the virtual moment the wall clock gets there. Setting the
  // wall clock moves that moment, so the timer checks again rather than deliver.
  const std::uint64_t timer = ++nextTimer_;
  it->second.timer = timer;
  std::weak_ptr<SimNotificationCenter> self = weak_from_this();
  context_.scheduler.schedule(context_.scheduler.now() + (*due - now), "notifications.trigger",
                              [self, identifier, timer] {
                                auto center = self.lock();
                                if (!center) return;
                                auto entry = center->pending_.find(identifier);
                                if (entry == center->pending_.end() || entry->second.timer != timer) return;
                                center->check(identifier);
                              });
}

}  // namespace sim
