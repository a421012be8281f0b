// The desktop's audio session without a sound server to ask: the built-in
// speaker and microphone as the route, which never changes. Category, mode,
// options, activation and the output override are kept as set.
//
// Contract (platform/AVFoundation.h): thread-safe; nothing here fails.
#pragma once

#include <mutex>

#include "platform/Platform.h"

namespace gtkp {

class BuiltInAudioSession : public platform::AudioSession {
 public:
  ~BuiltInAudioSession() override = default;

 public:
  std::optional<platform::Error> setCategory(const std::string& category, const std::string& mode,
                                             std::uint64_t options) override;
  std::optional<platform::Error> setActive(bool active, std::uint64_t options) override;
  std::string category() override;
  platform::AudioSessionRouteDescription currentRoute() override;
  std::optional<platform::Error> overrideOutputAudioPort(platform::AudioPortOverride portOverride) override;

  std::string mode();
  std::uint64_t options();
  bool isActive();
  platform::AudioPortOverride portOverride();

 private:
  std::mutex mutex_;
  std::string category_ = platform::AVAudioSessionCategorySoloAmbient;
  std::string mode_ = platform::AVAudioSessionModeDefault;
  std::uint64_t options_ = 0;
  bool active_ = false;
  platform::AudioPortOverride override_ = platform::AudioPortOverride::None;
};

}  // namespace gtkp
