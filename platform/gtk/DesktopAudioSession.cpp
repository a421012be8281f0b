#include "DesktopAudioSession.h"

namespace gtkp {

std::optional<platform::Error> BuiltInAudioSession::setCategory(const std::string& category, const std::string& mode,
                                                                std::uint64_t options) {
  std::lock_guard lock(mutex_);
  category_ = category;
  mode_ = mode;
  options_ = options;
  return std::nullopt;
}

std::optional<platform::Error> BuiltInAudioSession::setActive(bool active, std::uint64_t) {
  std::lock_guard lock(mutex_);
  active_ = active;
  return std::nullopt;
}

std::string BuiltInAudioSession::category() {
  std::lock_guard lock(mutex_);
  return category_;
}

std::string BuiltInAudioSession::mode() {
  std::lock_guard lock(mutex_);
  return mode_;
}

std::uint64_t BuiltInAudioSession::options() {
  std::lock_guard lock(mutex_);
  return options_;
}

bool BuiltInAudioSession::isActive() {
  std::lock_guard lock(mutex_);
  return active_;
}

platform::AudioPortOverride BuiltInAudioSession::portOverride() {
  std::lock_guard lock(mutex_);
  return override_;
}

platform::AudioSessionRouteDescription BuiltInAudioSession::currentRoute() {
  return {{{platform::AVAudioSessionPortBuiltInMic, "Built-in Microphone"}},
          {{platform::AVAudioSessionPortBuiltInSpeaker, "Speaker"}}};
}

std::optional<platform::Error> BuiltInAudioSession::overrideOutputAudioPort(platform::AudioPortOverride portOverride) {
  std::lock_guard lock(mutex_);
  override_ = portOverride;
  return std::nullopt;
}

}  // namespace gtkp
