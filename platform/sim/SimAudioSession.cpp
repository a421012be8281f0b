#include "SimAudioSession.h"

namespace sim {

namespace {

const char* overrideName(platform::AudioPortOverride portOverride) {
  return portOverride == platform::AudioPortOverride::Speaker ? "speaker" : "none";
}

Json portsJson(const std::vector<platform::AudioSessionPortDescription>& ports) {
  Json out = Json::array();
  for (const auto& port : ports) out.push_back({{"type", port.portType}, {"name", port.portName}});
  return out;
}

// Records one call under `operation`; an armed failure of it is consumed, noted
// in the effect and returned, and the caller then leaves its state as it was
// unless `failedCallsStillApply` is set.
std::optional<platform::Error> record(SimContext& context, const char* operation, Json effect) {
  std::optional<platform::Error> error;
  if (auto detail = context.failures.take(operation)) {
    error = errorFromDetail(*detail);
    effect["error"] = error->description();
  }
  context.effects.record(operation, std::move(effect));
  return error;
}

}  // namespace

SimAudioSession::SimAudioSession(SimContext& context, std::shared_ptr<platform::NotificationCenter> center)
    : context_(context), center_(std::move(center)) {}

std::optional<platform::Error> SimAudioSession::setCategory(const std::string& category, const std::string& mode,
                                                            std::uint64_t options) {
  auto error = record(context_, "audio.setCategory", {{"category", category}, {"mode", mode}, {"options", options}});
  if (error && !failedCallsStillApply) return error;
  category_ = category;
  mode_ = mode;
  options_ = options;
  return error;
}

std::optional<platform::Error> SimAudioSession::setActive(bool active, std::uint64_t options) {
  auto error = record(context_, "audio.setActive", {{"active", active}, {"options", options}});
  if (error && !failedCallsStillApply) return error;
  active_ = active;
  return error;
}

std::string SimAudioSession::category() { return category_; }

platform::AudioSessionRouteDescription SimAudioSession::currentRoute() { return route_; }

std::optional<platform::Error> SimAudioSession::overrideOutputAudioPort(platform::AudioPortOverride portOverride) {
  auto error = record(context_, "audio.override", {{"override", overrideName(portOverride)}});
  if (error && !failedCallsStillApply) return error;
  override_ = portOverride;
  return error;
}

void SimAudioSession::changeRoute(platform::AudioSessionRouteDescription route, std::optional<Json> reason,
                                  bool withUserInfo) {
  route_ = std::move(route);
  Json effect = {{"inputs", portsJson(route_.inputs)}, {"outputs", portsJson(route_.outputs)}};
  platform::Notification notification{platform::AVAudioSessionRouteChangeNotification, std::nullopt};
  if (withUserInfo) {
    notification.userInfo = Json::object();
    if (reason) {
      (*notification.userInfo)[platform::AVAudioSessionRouteChangeReasonKey] = *reason;
      effect["reason"] = *reason;
    }
  }
  effect["userInfo"] = withUserInfo;
  context_.effects.record("audio.routeChange", std::move(effect));
  center_->post(notification);
}

}  // namespace sim
