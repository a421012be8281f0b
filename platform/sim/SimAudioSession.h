// The simulated audio session: category, mode, options, activation, the output
// override and the current route, with route changes posted to the default
// notification center as the phone posts them.
//
// As the phone does:
//  - Route changes are posted from the session's own queue ("audio"), never
//    inside the call that caused them and never on the main queue: an observer
//    registered with no queue runs there, one with a queue hops to it.
//  - The app's own calls post route changes: a category that changes posts
//    categoryChange (3), an override that changes the route posts override (4).
//  - The route is worked out from what is plugged in (`plug`/`unplug`; the
//    built-in speaker, receiver and microphone are always there), the
//    category, mode, options and override: in play-and-record the speaker when
//    overridden to it (over any device), else the newest external output the
//    category can use, else in play-and-record the receiver unless the video-chat mode or the
//    default-to-speaker option sends it to the speaker, else the speaker.
//    Play-and-record records: the headset's microphone, a hands-free Bluetooth
//    device's, or the built-in one (only the built-in one when overridden). Hands-free Bluetooth needs play-and-record
//    with allow-Bluetooth; A2DP needs another category or allow-Bluetooth-A2DP.
//  - A change of the hardware route clears the override.
// `changeRoute` is the test dictating a route instead: it stays what the test
// gave until the next hardware change (a plug, an unplug, another changeRoute).
//
// Effects: "audio.setCategory" {category, mode, options}, "audio.setActive"
// {active, options}, "audio.override" {override: "speaker"|"none"}, and
// "audio.routeChange" {reason, userInfo, inputs, outputs} for each change posted
// ("reason" only when the entry is posted; "userInfo" false when no user
// information is; ports as {type, name}).
// Each call is recorded whether it succeeds or fails (with "error" on failure).
// Failures: "audio.setCategory", "audio.setActive", "audio.override": the detail
// is the error's full description.
#pragma once

#include "SimCore.h"

namespace sim {

class SimAudioSession : public platform::AudioSession {
 public:
  // `queue`: the session's own queue (none: one named "audio" of its own).
  SimAudioSession(SimContext& context, std::shared_ptr<platform::NotificationCenter> center,
                  platform::QueueRef queue = nullptr);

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
  // Test side: a device is plugged in (newDeviceAvailable) or taken away
  // (oldDeviceUnavailable, every port of that type); the route is worked out
  // again. False when no port of that type was there to take away.
  void plug(platform::AudioSessionPortDescription port);
  bool unplug(const std::string& portType);

  // The phone's rules above, each of which can be turned off for a test that
  // dictates the route itself: the route worked out (off: empty until the test
  // gives one), posts of the app's own changes, posts from the session's queue
  // (off: inside the call that made the change), the override cleared on a
  // change of the hardware route.
  struct Rules {
    bool workedOutRoute = true, postsOwnChanges = true, postsFromItsQueue = true, changeClearsOverride = true;
  };
  Rules rules;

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
  platform::AudioSessionRouteDescription workedOut() const;
  void post(const platform::AudioSessionRouteDescription& route, std::optional<Json> reason, bool withUserInfo);

  SimContext& context_;
  std::shared_ptr<platform::NotificationCenter> center_;
  platform::QueueRef queue_;
  std::string category_ = platform::AVAudioSessionCategorySoloAmbient;
  std::string mode_ = platform::AVAudioSessionModeDefault;
  std::uint64_t options_ = 0;
  bool active_ = false;
  platform::AudioPortOverride override_ = platform::AudioPortOverride::None;
  std::vector<platform::AudioSessionPortDescription> plugged_;  // oldest first
  std::optional<platform::AudioSessionRouteDescription> dictated_;
};

}  // namespace sim
