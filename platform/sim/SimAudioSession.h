// The simulated audio session: category, mode, options, activation, the output
// override and the current route, with route changes posted to the default
// notification center.
//
// Effects: "audio.setCategory" {category, mode, options}, "audio.setActive"
// {active, options}, "audio.override" {override: "speaker"|"none"}, and
// "audio.routeChange" {reason, userInfo, inputs, outputs} for each change the test
// makes ("reason" only when the entry is posted; "userInfo" false when no user
// information is; ports as {type, name}, as the driver takes them).
// Each call is recorded whether it succeeds or fails (with "error" on failure).
// The route is only what the test sets: neither the category nor the override
// changes it, and the session posts no route change of its own.
// Failures: "audio.setCategory", "audio.setActive", "audio.override": the detail
// is the error's full description.
#pragma once

#include "SimCore.h"

namespace sim {

class SimAudioSession : public platform::AudioSession {
 public:
  SimAudioSession(SimContext& context, std::shared_ptr<platform::NotificationCenter> center);

  std::optional<platform::Error> setCategory(const std::string& category, const std::string& mode,
                                             std::uint64_t options) override;
  std::optional<platform::Error> setActive(bool active, std::uint64_t options) override;
  std::string category() override;
  platform::AudioSessionRouteDescription currentRoute() override;
  std::optional<platform::Error> overrideOutputAudioPort(platform::AudioPortOverride portOverride) override;

  // Test side: replaces the route and posts the route-change notification. The
  // reason is the user-information entry as given (an unsigned integer, another
  // JSON value, or absent); `withUserInfo` false posts no user information.
  void changeRoute(platform::AudioSessionRouteDescription route, std::optional<Json> reason, bool withUserInfo = true);

  // Test side: a failed call still makes its change, as the real session may
  // (deactivating while audio I/O runs reports an error and deactivates all the
  // same). Off: a failed call leaves the session as it was.
  bool failedCallsStillApply = false;

  // Read-back of the state.
  std::string mode() const { return mode_; }
  std::uint64_t options() const { return options_; }
  bool active() const { return active_; }
  platform::AudioPortOverride portOverride() const { return override_; }

 private:
  SimContext& context_;
  std::shared_ptr<platform::NotificationCenter> center_;
  std::string category_ = platform::AVAudioSessionCategorySoloAmbient;
  std::string mode_ = platform::AVAudioSessionModeDefault;
  std::uint64_t options_ = 0;
  bool active_ = false;
  platform::AudioPortOverride override_ = platform::AudioPortOverride::None;
  platform::AudioSessionRouteDescription route_;
};

}  // namespace sim
