#include "SimNotificationCenter.h"

#include <array>
#include <cmath>

#include "platform/ISO8601.h"

namespace sim {

namespace {

// The fields of a wall-clock time, second included, for ordering.
using WallTime = std::array<std::int64_t, 6>;

std::optional<WallTime> wallTime(const platform::DateComponents& c, bool secondRequired) {
  if (!c.year || !c.month || !c.day || !c.hour || !c.minute) return std::nullopt;
  if (secondRequired && !c.second) return std::nullopt;
  return WallTime{*c.year, *c.month, *c.day, *c.hour, *c.minute, c.second.value_or(0)};
}

// The wall time read as if it were UTC: instant + zone offset.
std::int64_t asUTC(const WallTime& w) {
  return platform::daysFromCivil(w[0], w[1], w[2]) * 86400 + w[3] * 3600 + w[4] * 60 + w[5];
}

std::optional<WallTime> wallAt(platform::Calendar& calendar, std::int64_t instant) {
  return wallTime(calendar.components(platform::Date{static_cast<double>(instant)}), true);
}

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

std::optional<double> firstInstantReaching(platform::Calendar& calendar, const platform::DateComponents& components,
                                           double from) {
  auto target = wallTime(components, false);
  if (!target || !std::isfinite(from)) return std::nullopt;
  const auto start = static_cast<std::int64_t>(std::floor(from));
  auto startWall = wallAt(calendar, start);
  if (!startWall) return std::nullopt;
  if (*startWall >= *target) return from;

  // The instants that show the target exactly are the target read as UTC minus
  // one of the zone's offsets around it; a zone changes its offset at most a few
  // times a year, so the offsets two days either side cover every candidate.
  const std::int64_t naive = asUTC(*target);
  std::optional<std::int64_t> earliest;
  for (std::int64_t probe = naive - 2 * 86400; probe <= naive + 2 * 86400; probe += 86400) {
    auto probeWall = wallAt(calendar, probe);
    if (!probeWall) continue;
    const std::int64_t candidate = naive - (asUTC(*probeWall) - probe);
    if (candidate <= start) continue;
    auto candidateWall = wallAt(calendar, candidate);
    if (!candidateWall || *candidateWall < *target) continue;
    if (!earliest || candidate < *earliest) earliest = candidate;
  }
  if (!earliest) return std::nullopt;

  // A candidate past the target (a skipped time) is reached at the jump: the
  // first second in (start, earliest] whose wall time is not before the target.
  std::int64_t lo = start, hi = *earliest;
  while (hi - lo > 1) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    auto midWall = wallAt(calendar, mid);
    if (midWall && *midWall >= *target)
      hi = mid;
    else
      lo = mid;
  }
  return static_cast<double>(hi);
}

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
                                             std::shared_ptr<platform::Clock> clock)
    : context_(context), queue_(std::move(queue)), calendar_(std::move(calendar)), clock_(std::move(clock)) {}

double SimNotificationCenter::wallNow() const {
  return clock_ ? clock_->now().secondsSince1970 : context_.scheduler.now();
}

void SimNotificationCenter::getNotificationSettings(std::function<void(platform::NotificationSettings)> completion) {
  platform::NotificationSettings settings;
  settings.authorizationStatus = authorizationStatus;
  context_.effects.record("notification.settings", {{"authorizationStatus", settings.authorizationStatus}});
  if (completion) queue_->async([completion = std::move(completion), settings] { completion(settings); });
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
    queue_->async(
        [completion = std::move(completion), granted, error = std::move(error)] { completion(granted, error); });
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

  if (!error) {
    // The same identifier replaces what is pending under it, whatever the new
    // request's trigger.
    pending_.erase(request.identifier);
    if (!request.trigger) {
      deliver(request);
    } else {
      pending_[request.identifier] = Pending{request, 0};
      check(request.identifier);
    }
  }
  if (completion) queue_->async([completion = std::move(completion), error = std::move(error)] { completion(error); });
}

void SimNotificationCenter::removePendingNotificationRequests(const std::vector<std::string>& identifiers) {
  context_.effects.record("notification.remove", {{"identifiers", identifiers}});
  for (const auto& identifier : identifiers) pending_.erase(identifier);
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
  auto due = firstInstantReaching(*calendar_, it->second.request.trigger->dateComponents, now);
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
                                auto centre = self.lock();
                                if (!centre) return;
                                auto entry = centre->pending_.find(identifier);
                                if (entry == centre->pending_.end() || entry->second.timer != timer) return;
                                centre->check(identifier);
                              });
}

}  // namespace sim
