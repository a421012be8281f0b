// Launch-time set-up and the two route-change observers, one observer at a time.
#include "AudioFixture.h"

namespace audio_test {
namespace {

const std::string kPlayAndRecord = platform::AVAudioSessionCategoryPlayAndRecord;
const std::string kPlayback = platform::AVAudioSessionCategoryPlayback;
const std::string kSoloAmbient = platform::AVAudioSessionCategorySoloAmbient;

const std::string kForced = "[iOS Audio] Forced speakerphone (built-in speaker).";
const std::string kExternal =
    "[iOS Audio] External output active; cleared speaker override to preserve accessory route.";

using LaunchTest = AudioFixture;

TEST_F(LaunchTest, SetsCallProfileActivatesWithNotifyOthersAndRegistersOnMainQueue) {
  kestrane::configureAudioSessionAtLaunch(platform);

  // The category change is a route change of the session's own (in between).
  const auto all = effects.all();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["kind"], "audio.setCategory");
  EXPECT_EQ(all[0]["category"], "AVAudioSessionCategoryPlayAndRecord");
  EXPECT_EQ(all[0]["mode"], "AVAudioSessionModeVideoChat");
  EXPECT_EQ(all[0]["options"], 44);
  EXPECT_EQ(all[1]["kind"], "audio.routeChange");
  EXPECT_EQ(all[1]["reason"], 3);
  EXPECT_EQ(all[2]["kind"], "audio.setActive");
  EXPECT_EQ(all[2]["active"], true);
  EXPECT_EQ(all[2]["options"], 1);
  EXPECT_TRUE(session->active());
  EXPECT_TRUE(lines().empty());

  ASSERT_EQ(center->observers.size(), 1u);
  EXPECT_EQ(center->observers[0].name, "AVAudioSessionRouteChangeNotification");
  EXPECT_EQ(center->observers[0].queue, platform.mainQueue);
  // Nothing runs inside the launch: the post comes from the session's queue,
  // and the observer it reaches logs it on the main queue after that.
  EXPECT_EQ(scheduler.pendingCount(), 1u);
  scheduler.drain();
  EXPECT_EQ(lines(), (std::vector<std::string>{"[iOS Audio] RouteChange (categoryChange) | Inputs: [MicrophoneBuiltIn: "
                                               "iPhone Microphone] | Outputs: [Speaker: Speaker]",
                                               kForced}));
}

TEST(LaunchFailure, LogsOneLineSkipsWhatFollowsAndStillRegistersTheObserver) {
  struct Case {
    const char* failing;
    std::string detail;
    std::vector<std::string> expectedKinds;
  };
  const std::vector<Case> cases = {
      {"audio.setCategory", kCategoryError, {"audio.setCategory"}},
      // The category was set, and its change posted, before activation failed.
      {"audio.setActive", kActivationError, {"audio.setCategory", "audio.routeChange", "audio.setActive"}},
  };
  for (const auto& c : cases) {
    AudioEnv env;
    env.failures.failNext(c.failing, c.detail);
    kestrane::configureAudioSessionAtLaunch(env.platform);

    EXPECT_EQ(env.kinds(), c.expectedKinds) << c.failing;
    EXPECT_EQ(env.effects.all().back()["error"], c.detail) << c.failing;
    EXPECT_EQ(env.lines(), std::vector<std::string>{"[iOS Audio] Failed to configure audio session: " + c.detail})
        << c.failing;
    EXPECT_FALSE(env.session->active()) << c.failing;
    ASSERT_EQ(env.center->observers.size(), 1u) << c.failing;
    EXPECT_EQ(env.center->observers[0].queue, env.platform.mainQueue) << c.failing;

    // The observer registered despite the failure does its work.
    env.reset();
    env.session->changeRoute({{builtInMic()}, {receiver()}}, Json(2));
    env.scheduler.drain();
    ASSERT_EQ(env.lines().size(), 2u) << c.failing;
    EXPECT_EQ(env.lines()[0],
              "[iOS Audio] RouteChange (oldDeviceUnavailable) | Inputs: [MicrophoneBuiltIn: iPhone Microphone] | "
              "Outputs: [Receiver: Receiver]")
        << c.failing;
    EXPECT_EQ(env.lines()[1], kForced) << c.failing;
    EXPECT_EQ(env.overrides(), std::vector<std::string>{"speaker"}) << c.failing;
  }
}

TEST_F(LaunchTest, SecondLaunchSetsProfileAgainAndAddsASecondObserver) {
  kestrane::configureAudioSessionAtLaunch(platform);
  // Something changed the session in between; the second call restores the profile.
  putInCategory(kPlayback);
  kestrane::configureAudioSessionAtLaunch(platform);

  EXPECT_EQ(kinds(), (std::vector<std::string>{"audio.setCategory", "audio.routeChange", "audio.setActive"}));
  EXPECT_EQ(session->category(), kPlayAndRecord);
  EXPECT_EQ(session->mode(), platform::AVAudioSessionModeVideoChat);
  EXPECT_EQ(session->options(), 44u);
  EXPECT_EQ(center->observers.size(), 2u);

  // Both observers run for one route change.
  reset();
  session->changeRoute({{builtInMic()}, {speaker()}}, Json(8));
  scheduler.drain();
  const std::string routeLine =
      "[iOS Audio] RouteChange (routeConfigurationChange) | Inputs: [MicrophoneBuiltIn: iPhone Microphone] | "
      "Outputs: [Speaker: Speaker]";
  EXPECT_EQ(lines(), (std::vector<std::string>{routeLine, kForced, routeLine, kForced}));
  EXPECT_EQ(overrides(), (std::vector<std::string>{"speaker", "speaker"}));
}

// One observer at a time, for each category and route: what it requests and logs.
// The launch-time observer decides from the outputs alone; the bridge's only in
// play-and-record with an accessory present, and it logs only a failure.
TEST(RouteChangeObservers, DecisionTable) {
  enum class Observer { Launch, Bridge };
  struct Case {
    Observer observer;
    std::string category;
    AudioSessionRouteDescription route;
    std::optional<Json> reason;
    bool overrideFails;
    std::vector<std::string> expectedOverrides;
    std::vector<std::string> expectedLines;
  };
  const std::string failLine = "[iOS Audio] Error adjusting overrideOutputAudioPort: " + kOverrideError;
  const std::string bridgeFailLine = "[KestraneAudio] route override error: " + kOverrideError;
  const std::vector<Case> cases = {
      // launch-time, external output: override none.
      {Observer::Launch,
       kPlayAndRecord,
       {{headsetMic()}, {headphones()}},
       Json(1),
       false,
       {"none"},
       {"[iOS Audio] RouteChange (newDeviceAvailable) | Inputs: [MicrophoneWired: Headset Microphone] | Outputs: "
        "[Headphones: Headphones]",
        kExternal}},
      {Observer::Launch,
       kPlayback,
       {{}, {headphones()}},
       Json(3),
       false,
       {"none"},
       {"[iOS Audio] RouteChange (categoryChange) | Inputs: None | Outputs: [Headphones: Headphones]", kExternal}},
      {Observer::Launch,
       kSoloAmbient,
       {{bluetoothHFP()}, {bluetoothHFP()}},
       std::nullopt,
       false,
       {"none"},
       {"[iOS Audio] RouteChange (unknown) | Inputs: [BluetoothHFP: AirPods] | Outputs: [BluetoothHFP: AirPods]",
        kExternal}},
      {Observer::Launch,
       kPlayAndRecord,
       {{builtInMic()}, {speaker(), {"AirPlay", "Living Room"}}},
       Json(4),
       false,
       {"none"},
       {"[iOS Audio] RouteChange (override) | Inputs: [MicrophoneBuiltIn: iPhone Microphone] | Outputs: [Speaker: "
        "Speaker], [AirPlay: Living Room]",
        kExternal}},
      // launch-time, no external output or no outputs: override speaker.
      {Observer::Launch,
       kPlayAndRecord,
       {{builtInMic()}, {receiver()}},
       Json(2),
       false,
       {"speaker"},
       {"[iOS Audio] RouteChange (oldDeviceUnavailable) | Inputs: [MicrophoneBuiltIn: iPhone Microphone] | Outputs: "
        "[Receiver: Receiver]",
        kForced}},
      {Observer::Launch,
       kPlayback,
       {{builtInMic()}, {speaker()}},
       Json(6),
       false,
       {"speaker"},
       {"[iOS Audio] RouteChange (wakeFromSleep) | Inputs: [MicrophoneBuiltIn: iPhone Microphone] | Outputs: "
        "[Speaker: Speaker]",
        kForced}},
      {Observer::Launch,
       kPlayAndRecord,
       {{builtInMic()}, {}},
       Json(7),
       false,
       {"speaker"},
       {"[iOS Audio] RouteChange (noSuitableRouteForCategory) | Inputs: [MicrophoneBuiltIn: iPhone Microphone] | "
        "Outputs: None",
        kForced}},
      // launch-time, refused override: the error line instead of the message.
      {Observer::Launch,
       kPlayAndRecord,
       {{headsetMic()}, {headphones()}},
       Json(1),
       true,
       {"none"},
       {"[iOS Audio] RouteChange (newDeviceAvailable) | Inputs: [MicrophoneWired: Headset Microphone] | Outputs: "
        "[Headphones: Headphones]",
        failLine}},
      {Observer::Launch,
       kPlayback,
       {{}, {speaker()}},
       Json(3),
       true,
       {"speaker"},
       {"[iOS Audio] RouteChange (categoryChange) | Inputs: None | Outputs: [Speaker: Speaker]", failLine}},
      // handleRouteChange, play-and-record with an accessory: override none, silent.
      {Observer::Bridge, kPlayAndRecord, {{headsetMic()}, {headphones()}}, Json(1), false, {"none"}, {}},
      {Observer::Bridge, kPlayAndRecord, {{}, {speaker(), {"CarAudio", "Car"}}}, std::nullopt, false, {"none"}, {}},
      {Observer::Bridge, kPlayAndRecord, {{headsetMic()}, {headphones()}}, Json(1), true, {"none"}, {bridgeFailLine}},
      // handleRouteChange, play-and-record without an accessory: nothing.
      {Observer::Bridge, kPlayAndRecord, {{builtInMic()}, {speaker()}}, Json(2), false, {}, {}},
      {Observer::Bridge, kPlayAndRecord, {{builtInMic()}, {receiver()}}, Json(4), false, {}, {}},
      {Observer::Bridge, kPlayAndRecord, {{builtInMic()}, {}}, Json(8), false, {}, {}},
      // handleRouteChange, any other category: nothing, accessory or not.
      {Observer::Bridge, kPlayback, {{}, {headphones()}}, Json(1), false, {}, {}},
      {Observer::Bridge, kSoloAmbient, {{bluetoothHFP()}, {bluetoothHFP()}}, Json(1), false, {}, {}},
      {Observer::Bridge, kPlayback, {{}, {speaker()}}, Json(2), false, {}, {}},
      {Observer::Bridge, "avaudiosessioncategoryplayandrecord", {{}, {headphones()}}, Json(1), false, {}, {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    AudioEnv env;
    if (c.observer == Observer::Launch)
      kestrane::configureAudioSessionAtLaunch(env.platform);
    else
      env.registerBridgeObserver();
    env.putInCategory(c.category);
    if (c.overrideFails) env.failures.failNext("audio.override", kOverrideError);

    env.session->changeRoute(c.route, c.reason);
    // Posted from the session's queue, never inside the call.
    EXPECT_TRUE(env.overrides().empty());
    EXPECT_TRUE(env.lines().empty());
    env.scheduler.drain();
    EXPECT_EQ(env.overrides(), c.expectedOverrides);
    EXPECT_EQ(env.lines(), c.expectedLines);
    // The launch-time observer on the main queue; the bridge's on the posting
    // thread, inside the post.
    for (const auto& e : env.effects.ofKind("audio.override"))
      EXPECT_EQ(e["queue"], c.observer == Observer::Launch ? "main" : "audio");
    // Only override requests: neither observer touches category or activation.
    EXPECT_EQ(env.kinds().size(), 1 + c.expectedOverrides.size());
  }
}

}  // namespace
}  // namespace audio_test
