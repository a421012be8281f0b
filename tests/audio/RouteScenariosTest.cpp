// Both observers registered as at run time (the launch-time one on the main
// queue, the bridge's on the posting thread), driven by device route changes
// and the page's choices.
#include "AudioFixture.h"

namespace audio_test {
namespace {

// Plays device route changes against a session that has both observers, and checks the log lines,
// the override requests and the state left behind. A dictated route is posted from the session's
// queue: the bridge's handler runs inside that post, and the launch-time handler runs later on the
// main queue. The launch handler logs the route and then clears the override for an external
// output or forces the speaker otherwise. The bridge's handler adds a clearing request only for an
// external output in the play-and-record category, and logs only when that is refused. Two
// requests therefore mean both acted, one means the launch handler alone.
const std::string kForced = "[iOS Audio] Forced speakerphone (built-in speaker).";
const std::string kExternal =
    "[iOS Audio] External output active; cleared speaker override to preserve accessory route.";

class RouteScenarios : public AudioFixture {
 protected:
  // The launch observer registers first here, yet the bridge's handler still acts first, because
  // the launch one has to hop to the main queue. The reset comes last so that the tests do not see
  // the set-up's own calls.
  RouteScenarios() {
    kestrane::configureAudioSessionAtLaunch(platform);
    registerBridgeObserver();
    reset();
  }
  // A missing reason leaves the entry out of the user information; withUserInfo set to false
  // leaves out the user information itself. The drain is needed because changeRoute only queues
  // its notification.
  void routeChange(AudioSessionRouteDescription route, std::optional<Json> reason, bool withUserInfo = true) {
    session->changeRoute(std::move(route), std::move(reason), withUserInfo);
    scheduler.drain();
  }
};

TEST_F(RouteScenarios, HeadphonesInClearOverrideFromBothObserversAndOutForceSpeaker) {
  routeChange({{headsetMic()}, {headphones()}}, Json(1));
  EXPECT_EQ(lines(), (std::vector<std::string>{"[iOS Audio] RouteChange (newDeviceAvailable) | Inputs: "
                                               "[MicrophoneWired: Headset Microphone] | Outputs: [Headphones: "
                                               "Headphones]",
                                               kExternal}));
  // One request from each observer. A single "none" would mean that one of them missed the change.
  EXPECT_EQ(overrides(), (std::vector<std::string>{"none", "none"}));
  EXPECT_EQ(session->portOverride(), platform::AudioPortOverride::None);

  reset();
  routeChange({{builtInMic()}, {speaker()}}, Json(2));
  EXPECT_EQ(lines(), (std::vector<std::string>{"[iOS Audio] RouteChange (oldDeviceUnavailable) | Inputs: "
                                               "[MicrophoneBuiltIn: iPhone Microphone] | Outputs: [Speaker: Speaker]",
                                               kForced}));
  // Only the launch observer acts when the route falls back to a built-in port, so there is one
  // request.
  EXPECT_EQ(overrides(), std::vector<std::string>{"speaker"});
  EXPECT_EQ(session->portOverride(), platform::AudioPortOverride::Speaker);
}

TEST_F(RouteScenarios, UnnamedOrMissingReasonIsLoggedAndHandledLikeAnyOther) {
  struct Case {
    std::optional<Json> reason;
    bool withUserInfo;
    // The text expected between the brackets of the log line. The string "1" gives "unknown",
    // since only an integer entry is read as a reason.
    const char* name;
  };
  const std::vector<Case> cases = {
      {Json(0), true, "reason(0)"},     {Json(5), true, "reason(5)"},
      {std::nullopt, true, "unknown"},   // user information without the entry
      {std::nullopt, false, "unknown"},  // no user information at all
      {Json("1"), true, "unknown"},
  };
  for (const auto& c : cases) {
    // Clears the previous round's records; otherwise the exact lists below would grow with each
    // case.
    reset();
    routeChange({{builtInMic()}, {receiver()}}, c.reason, c.withUserInfo);
    EXPECT_EQ(lines(), (std::vector<std::string>{std::string("[iOS Audio] RouteChange (") + c.name +
                                                     ") | Inputs: [MicrophoneBuiltIn: iPhone Microphone] | Outputs: "
                                                     "[Receiver: Receiver]",
                                                 kForced}))
        << c.name;
    // The reason affects only the log text. The action follows from the output port, here the
    // receiver, so the speaker is forced in each case.
    EXPECT_EQ(overrides(), std::vector<std::string>{"speaker"}) << c.name;
  }
}

TEST_F(RouteScenarios, EmptyPortListsReadNoneAndNoOutputsForceSpeaker) {
  struct Case {
    AudioSessionRouteDescription route;
    std::string expectedLine;
  };
  // The last two rows have no output at all. That counts as no external output, so the speaker is
  // forced just as for a built-in port.
  const std::vector<Case> cases = {
      {{{}, {speaker()}}, "[iOS Audio] RouteChange (categoryChange) | Inputs: None | Outputs: [Speaker: Speaker]"},
      {{{builtInMic()}, {}},
       "[iOS Audio] RouteChange (categoryChange) | Inputs: [MicrophoneBuiltIn: iPhone Microphone] | Outputs: None"},
      {{{}, {}}, "[iOS Audio] RouteChange (categoryChange) | Inputs: None | Outputs: None"},
  };
  for (const auto& c : cases) {
    reset();
    routeChange(c.route, Json(3));
    EXPECT_EQ(lines(), (std::vector<std::string>{c.expectedLine, kForced}));
    EXPECT_EQ(overrides(), std::vector<std::string>{"speaker"});
  }
}

TEST_F(RouteScenarios, BluetoothHeadsetInCallProfileNeverGetsTheSpeaker) {
  // The headset is both microphone and output, as in a call, so its port appears in both lists of
  // the log line.
  const AudioSessionRouteDescription headset = {{bluetoothHFP()}, {bluetoothHFP()}};
  // The reasons include categoryChange and override, which the app's own calls can cause: the
  // headset must keep its route whatever set off the notification.
  const std::vector<std::pair<Json, std::string>> reasons = {{Json(1), "newDeviceAvailable"},
                                                             {Json(3), "categoryChange"},
                                                             {Json(4), "override"},
                                                             {Json(8), "routeConfigurationChange"},
                                                             {Json(6), "wakeFromSleep"}};
  for (const auto& [reason, name] : reasons) {
    reset();
    routeChange(headset, reason);
    EXPECT_EQ(lines(), (std::vector<std::string>{"[iOS Audio] RouteChange (" + name +
                                                     ") | Inputs: [BluetoothHFP: AirPods] | Outputs: [BluetoothHFP: "
                                                     "AirPods]",
                                                 kExternal}));
    EXPECT_EQ(overrides(), (std::vector<std::string>{"none", "none"})) << name;
  }
  // The page asking for "auto" in between changes nothing about that.
  kestrane::applyAudioRoute(platform, "auto");
  // Drops the records of the "auto" request itself, so the two requests counted below come from
  // the observers alone.
  reset();
  routeChange(headset, Json(3));
  EXPECT_EQ(overrides(), (std::vector<std::string>{"none", "none"}));
  EXPECT_EQ(session->portOverride(), platform::AudioPortOverride::None);
}

TEST_F(RouteScenarios, EarpieceLastsOnlyUntilTheNextRouteChange) {
  kestrane::applyAudioRoute(platform, "earpiece");
  // Nothing is drained here, so this is the direct effect of the choice: the earpiece is reached
  // by clearing the override, and success is not logged.
  EXPECT_EQ(overrides(), std::vector<std::string>{"none"});
  EXPECT_EQ(session->portOverride(), platform::AudioPortOverride::None);
  EXPECT_TRUE(lines().empty());

  reset();
  routeChange({{builtInMic()}, {receiver()}}, Json(4));
  EXPECT_EQ(lines(), (std::vector<std::string>{"[iOS Audio] RouteChange (override) | Inputs: [MicrophoneBuiltIn: "
                                               "iPhone Microphone] | Outputs: [Receiver: Receiver]",
                                               kForced}));
  EXPECT_EQ(overrides(), std::vector<std::string>{"speaker"});
  // The choice is not remembered anywhere the observer looks: the next non-external route puts the
  // speaker back.
  EXPECT_EQ(session->portOverride(), platform::AudioPortOverride::Speaker);
}

TEST_F(RouteScenarios, AfterReleaseBothObserversStillRunAndARefusedOverrideIsLogged) {
  kestrane::applyAudioRoute(platform, "release");
  // The rest of the test depends on the playback category, in which the bridge's observer stays
  // out, so stop here if the release did not set it.
  ASSERT_EQ(session->category(), platform::AVAudioSessionCategoryPlayback);
  reset();

  // For a built-in output only the launch observer requests an override, so the armed refusal is
  // sure to hit its speaker request.
  failures.failNext("audio.override", kOverrideError);
  routeChange({{builtInMic()}, {speaker()}}, Json(3));
  EXPECT_EQ(lines(),
            (std::vector<std::string>{"[iOS Audio] RouteChange (categoryChange) | Inputs: "
                                      "[MicrophoneBuiltIn: iPhone Microphone] | Outputs: [Speaker: Speaker]",
                                      "[iOS Audio] Error adjusting overrideOutputAudioPort: " + kOverrideError}));
  // Stops before the indexing below if the count is wrong.
  ASSERT_EQ(effects.ofKind("audio.override").size(), 1u);
  EXPECT_EQ(effects.ofKind("audio.override")[0]["override"], "speaker");
  EXPECT_EQ(effects.ofKind("audio.override")[0]["error"], kOverrideError);
  // The refusal leaves the session as it was: released, inactive.
  EXPECT_EQ(session->category(), platform::AVAudioSessionCategoryPlayback);
  EXPECT_FALSE(session->active());

  // With headphones in the playback category only the launch-time observer acts.
  reset();
  routeChange({{}, {headphones()}}, Json(1));
  EXPECT_EQ(lines(),
            (std::vector<std::string>{
                "[iOS Audio] RouteChange (newDeviceAvailable) | Inputs: None | Outputs: [Headphones: Headphones]",
                kExternal}));
  // The same headphones give two requests in the call profile. Here the bridge's observer makes
  // none, because the category is no longer play-and-record.
  EXPECT_EQ(overrides(), std::vector<std::string>{"none"});
}

TEST_F(RouteScenarios, BridgeRefusalIsLoggedOnThePostingThreadBeforeTheMainQueueObserverRuns) {
  failures.failNext("audio.override", kOverrideError);
  // Calls the session directly instead of the routeChange helper, which would drain at once and
  // hide the moment between the call and the post.
  session->changeRoute({{headsetMic()}, {headphones()}}, Json(1));
  EXPECT_TRUE(lines().empty());  // posted from the session's queue, not inside the call
  scheduler.drain();
  // The bridge's handler inside the post, on the session's queue; the launch
  // observer after its hop to the main queue.
  const auto requests = effects.ofKind("audio.override");
  ASSERT_EQ(requests.size(), 2u);
  // The recorded queue tells the two requests apart: "audio" is the bridge's, made inside the
  // post, and "main" is the launch observer's.
  EXPECT_EQ(requests[0]["queue"], "audio");
  EXPECT_EQ(requests[1]["queue"], "main");
  // The refusal is used up by the first request, so the error carries the bridge's prefix and
  // comes before the route line. The launch observer's request then succeeds, as its last line
  // shows.
  EXPECT_EQ(lines(), (std::vector<std::string>{"[KestraneAudio] route override error: " + kOverrideError,
                                               "[iOS Audio] RouteChange (newDeviceAvailable) | Inputs: "
                                               "[MicrophoneWired: Headset Microphone] | Outputs: [Headphones: "
                                               "Headphones]",
                                               kExternal}));
  EXPECT_EQ(session->portOverride(), platform::AudioPortOverride::None);
}

}  // namespace
}  // namespace audio_test
