#include "SimAudioSession.h"

#include <algorithm>

namespace sim {

namespace {

using platform::AudioSessionPortDescription;
using platform::AudioSessionRouteDescription;

const char* overrideName(platform::AudioPortOverride portOverride) {
  return portOverride == platform::AudioPortOverride::Speaker ? "speaker" : "none";
}

Json portsJson(const std::vector<AudioSessionPortDescription>& ports) {
  Json out = Json::array();
  for (const auto& port : ports) out.push_back({{"type", port.portType}, {"name", port.portName}});
  return out;
}

bool sameRoute(const AudioSessionRouteDescription& a, const AudioSessionRouteDescription& b) {
  auto same = [](const std::vector<AudioSessionPortDescription>& x, const std::vector<AudioSessionPortDescription>& y) {
    return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const auto& p, const auto& q) {
      return p.portType == q.portType && p.portName == q.portName;
    });
  };
  return same(a.inputs, b.inputs) && same(a.outputs, b.outputs);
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

constexpr unsigned kReasonNewDevice = 1, kReasonOldDevice = 2, kReasonCategory = 3, kReasonOverride = 4;

}  // namespace

SimAudioSession::SimAudioSession(SimContext& context, std::shared_ptr<platform::NotificationCenter> center,
                                 platform::QueueRef queue)
    : context_(context),
      center_(std::move(center)),
      queue_(queue ? std::move(queue) : std::make_shared<SimQueue>(context.scheduler, "audio")) {}

AudioSessionRouteDescription SimAudioSession::workedOut() const {
  using namespace platform;
  if (!rules.workedOutRoute) return {};
  const bool records = category_ == AVAudioSessionCategoryPlayAndRecord;
  auto usable = [&](const AudioSessionPortDescription& port) {
    if (port.portType == AVAudioSessionPortBluetoothHFP)
      return records && (options_ & AVAudioSessionCategoryOptionAllowBluetooth);
    if (port.portType == AVAudioSessionPortBluetoothA2DP)
      return !records || (options_ & AVAudioSessionCategoryOptionAllowBluetoothA2DP);
    return port.portType != AVAudioSessionPortHeadsetMic && port.portType != AVAudioSessionPortLineIn;
  };
  AudioSessionRouteDescription route;
  // The speaker override takes the output from any device (which is why the
  // app clears it when one is there).
  const bool overridden = records && override_ == AudioPortOverride::Speaker;
  for (auto it = plugged_.rbegin(); !overridden && it != plugged_.rend() && route.outputs.empty(); ++it)
    if (usable(*it)) route.outputs.push_back(*it);
  if (route.outputs.empty()) {
    const bool speaker = !records || overridden || mode_ == AVAudioSessionModeVideoChat ||
                         (options_ & AVAudioSessionCategoryOptionDefaultToSpeaker);
    route.outputs.push_back(speaker ? AudioSessionPortDescription{AVAudioSessionPortBuiltInSpeaker, "Speaker"}
                                    : AudioSessionPortDescription{AVAudioSessionPortBuiltInReceiver, "Receiver"});
  }
  if (records) {
    if (route.outputs.front().portType == AVAudioSessionPortBluetoothHFP) {
      route.inputs.push_back(route.outputs.front());
    } else {
      auto headset =
          overridden ? plugged_.rend() : std::find_if(plugged_.rbegin(), plugged_.rend(), [](const auto& port) {
            return port.portType == AVAudioSessionPortHeadsetMic;
          });
      route.inputs.push_back(headset != plugged_.rend()
                                 ? *headset
                                 : AudioSessionPortDescription{AVAudioSessionPortBuiltInMic, "iPhone Microphone"});
    }
  }
  return route;
}

std::optional<platform::Error> SimAudioSession::setCategory(const std::string& category, const std::string& mode,
                                                            std::uint64_t options) {
  auto error = record(context_, "audio.setCategory", {{"category", category}, {"mode", mode}, {"options", options}});
  if (error && !failedCallsStillApply) return error;
  const AudioSessionRouteDescription before = currentRoute();
  const bool changed = category != category_;
  category_ = category;
  mode_ = mode;
  options_ = options;
  if (rules.postsOwnChanges && (changed || !sameRoute(before, currentRoute())))
    post(currentRoute(), Json(kReasonCategory), true);
  return error;
}

std::optional<platform::Error> SimAudioSession::setActive(bool active, std::uint64_t options) {
  auto error = record(context_, "audio.setActive", {{"active", active}, {"options", options}});
  if (error && !failedCallsStillApply) return error;
  active_ = active;
  return error;
}

std::string SimAudioSession::category() { return category_; }

AudioSessionRouteDescription SimAudioSession::currentRoute() { return dictated_ ? *dictated_ : workedOut(); }

std::optional<platform::Error> SimAudioSession::overrideOutputAudioPort(platform::AudioPortOverride portOverride) {
  auto error = record(context_, "audio.override", {{"override", overrideName(portOverride)}});
  if (error && !failedCallsStillApply) return error;
  const AudioSessionRouteDescription before = currentRoute();
  override_ = portOverride;
  if (rules.postsOwnChanges && !sameRoute(before, currentRoute())) post(currentRoute(), Json(kReasonOverride), true);
  return error;
}

void SimAudioSession::post(const AudioSessionRouteDescription& route, std::optional<Json> reason, bool withUserInfo) {
  Json effect = {{"inputs", portsJson(route.inputs)}, {"outputs", portsJson(route.outputs)}};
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
  if (rules.postsFromItsQueue)
    queue_->async([center = center_, notification] { center->post(notification); });
  else
    center_->post(notification);
}

void SimAudioSession::changeRoute(AudioSessionRouteDescription route, std::optional<Json> reason, bool withUserInfo) {
  dictated_ = std::move(route);
  if (rules.changeClearsOverride) override_ = platform::AudioPortOverride::None;
  post(*dictated_, std::move(reason), withUserInfo);
}

void SimAudioSession::plug(AudioSessionPortDescription port) {
  dictated_.reset();
  plugged_.push_back(std::move(port));
  if (rules.changeClearsOverride) override_ = platform::AudioPortOverride::None;
  post(currentRoute(), Json(kReasonNewDevice), true);
}

bool SimAudioSession::unplug(const std::string& portType) {
  const auto gone = std::remove_if(plugged_.begin(), plugged_.end(),
                                   [&](const AudioSessionPortDescription& p) { return p.portType == portType; });
  if (gone == plugged_.end()) return false;
  plugged_.erase(gone, plugged_.end());
  dictated_.reset();
  if (rules.changeClearsOverride) override_ = platform::AudioPortOverride::None;
  post(currentRoute(), Json(kReasonOldDevice), true);
  return true;
}

}  // namespace sim
