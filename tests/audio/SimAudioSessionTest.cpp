// The simulated audio session itself: state, recorded calls, injected failures
// and the route-change notification it posts.
#include <functional>

#include "AudioFixture.h"

namespace audio_test {
namespace {

using SimAudioSessionTest = AudioFixture;
using platform::AudioPortOverride;

// Tests the simulated session that the other audio tests rely on, straight through its own calls.
// A call returns an optional error, so a false result means success; a successful call changes the
// state and a refused one leaves it alone, and both are recorded as effects. The route is worked
// out from category, mode, options, override and plugged ports unless a test dictates one. Route
// changes are recorded at once but posted later from the session's queue, so handlers see nothing
// until the scheduler is drained.
TEST_F(SimAudioSessionTest, FreshSessionIsSoloAmbientInactiveWithoutOverrideAndPlaysFromTheSpeaker) {
  EXPECT_EQ(session->category(), "AVAudioSessionCategorySoloAmbient");
  EXPECT_EQ(session->mode(), "AVAudioSessionModeDefault");
  EXPECT_EQ(session->options(), 0u);
  EXPECT_FALSE(session->active());
  EXPECT_EQ(session->portOverride(), AudioPortOverride::None);
  // Nothing plugged in: a category that only plays has no input and the speaker.
  EXPECT_TRUE(session->currentRoute().inputs.empty());
  ASSERT_EQ(session->currentRoute().outputs.size(), 1u);
  EXPECT_EQ(session->currentRoute().outputs[0].portType, platform::AVAudioSessionPortBuiltInSpeaker);
}

TEST_F(SimAudioSessionTest, CallsChangeStateAndAreRecordedWithTheirTime) {
  // Moves the simulated clock first, so that the records must carry 2.5 rather than a start value
  // of zero.
  scheduler.runFor(2.5);
  EXPECT_FALSE(session->setCategory("AVAudioSessionCategoryPlayAndRecord", "AVAudioSessionModeVideoChat", 44));
  EXPECT_FALSE(session->setActive(true, 1));
  EXPECT_FALSE(session->overrideOutputAudioPort(AudioPortOverride::Speaker));

  EXPECT_EQ(session->category(), "AVAudioSessionCategoryPlayAndRecord");
  EXPECT_EQ(session->mode(), "AVAudioSessionModeVideoChat");
  EXPECT_EQ(session->options(), 44u);
  EXPECT_TRUE(session->active());
  EXPECT_EQ(session->portOverride(), AudioPortOverride::Speaker);
  // The whole record is compared, so order and extra entries count. The override adds no route
  // change of its own: in video chat mode the speaker is already the output, so the route stays
  // the same.
  EXPECT_EQ(
      effects.all(),
      (std::vector<Json>{{{"t", 2.5},
                          {"queue", "main"},
                          {"kind", "audio.setCategory"},
                          {"category", "AVAudioSessionCategoryPlayAndRecord"},
                          {"mode", "AVAudioSessionModeVideoChat"},
                          {"options", 44}},
                         // The category changed: a route change, posted later from the session's queue.
                         {{"t", 2.5},
                          {"queue", "main"},
                          {"kind", "audio.routeChange"},
                          {"inputs", Json::array({{{"type", "MicrophoneBuiltIn"}, {"name", "iPhone Microphone"}}})},
                          {"outputs", Json::array({{{"type", "Speaker"}, {"name", "Speaker"}}})},
                          {"reason", 3},
                          {"userInfo", true}},
                         {{"t", 2.5}, {"queue", "main"}, {"kind", "audio.setActive"}, {"active", true}, {"options", 1}},
                         {{"t", 2.5}, {"queue", "main"}, {"kind", "audio.override"}, {"override", "speaker"}}}));
}

TEST_F(SimAudioSessionTest, RefusedCallKeepsStateReturnsFullErrorAndIsConsumedOnce) {
  ASSERT_FALSE(session->setCategory("AVAudioSessionCategoryPlayAndRecord", "AVAudioSessionModeVideoChat", 44));
  ASSERT_FALSE(session->setActive(true, 0));
  ASSERT_FALSE(session->overrideOutputAudioPort(AudioPortOverride::Speaker));
  // The session now has a known state that differs from each request below, so a refused call that
  // still took effect would show. The records of the set-up are dropped.
  reset();

  // Failures are armed by kind and do not disturb each other: each waits for the next call of its
  // own kind.
  failures.failNext("audio.setCategory", kCategoryError);
  failures.failNext("audio.setActive", kActivationError);
  failures.failNext("audio.override", kOverrideError);
  const auto categoryError = session->setCategory("AVAudioSessionCategoryPlayback", "AVAudioSessionModeDefault", 1);
  const auto activeError = session->setActive(false, 1);
  const auto overrideError = session->overrideOutputAudioPort(AudioPortOverride::None);

  // Stops before the errors are dereferenced if one of the calls was not refused.
  ASSERT_TRUE(categoryError && activeError && overrideError);
  // The full text comes back unchanged, while domain and code are also available separately, here
  // NSOSStatusErrorDomain and -50.
  EXPECT_EQ(categoryError->description(), kCategoryError);
  EXPECT_EQ(categoryError->domain, "NSOSStatusErrorDomain");
  EXPECT_EQ(categoryError->code, -50);
  EXPECT_EQ(activeError->description(), kActivationError);
  EXPECT_EQ(activeError->code, 561017449);
  EXPECT_EQ(overrideError->description(), kOverrideError);

  EXPECT_EQ(session->category(), "AVAudioSessionCategoryPlayAndRecord");
  EXPECT_EQ(session->mode(), "AVAudioSessionModeVideoChat");
  EXPECT_EQ(session->options(), 44u);
  EXPECT_TRUE(session->active());
  EXPECT_EQ(session->portOverride(), AudioPortOverride::Speaker);

  const auto all = effects.all();
  // Exactly the three calls: a refused category or override changes nothing, so no route change is
  // recorded with them.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["error"], kCategoryError);
  // The record holds what was asked for, not what the session kept: playback here, while the
  // category above is still play-and-record.
  EXPECT_EQ(all[0]["category"], "AVAudioSessionCategoryPlayback");
  EXPECT_EQ(all[1]["error"], kActivationError);
  EXPECT_EQ(all[2]["error"], kOverrideError);
  EXPECT_EQ(all[2]["override"], "none");

  // Each armed failure was used up by one call.
  EXPECT_FALSE(session->setCategory("AVAudioSessionCategoryPlayback", "AVAudioSessionModeDefault", 1));
  EXPECT_FALSE(session->setActive(false, 1));
  EXPECT_FALSE(session->overrideOutputAudioPort(AudioPortOverride::None));
  EXPECT_EQ(session->category(), "AVAudioSessionCategoryPlayback");
  EXPECT_FALSE(session->active());
  EXPECT_EQ(session->portOverride(), AudioPortOverride::None);
  EXPECT_FALSE(effects.all().back().contains("error"));
}

TEST_F(SimAudioSessionTest, ChangeRoutePostsWithTheReasonEntryAsGivenOrWithout) {
  std::vector<platform::Notification> seen;
  std::vector<AudioSessionRouteDescription> routesSeen;
  // With no queue given, the handler runs inside the post. The route it copies is therefore the
  // one in force at delivery, not one read afterwards.
  center->addObserver(platform::AVAudioSessionRouteChangeNotification, nullptr, [&](const platform::Notification& n) {
    seen.push_back(n);
    routesSeen.push_back(session->currentRoute());
  });
  const AudioSessionRouteDescription plugged = {{headsetMic()}, {headphones()}};
  // Each posted from the session's queue: let it arrive before the next.
  session->changeRoute(plugged, Json(1));
  EXPECT_TRUE(seen.empty());
  scheduler.drain();
  // The session passes the reason on without checking it, so tests can feed observers values such
  // as -3 that a phone would not send.
  session->changeRoute({{builtInMic()}, {speaker()}}, Json(-3));
  scheduler.drain();
  session->changeRoute({{}, {}}, std::nullopt);
  scheduler.drain();
  session->changeRoute({{}, {receiver()}}, Json(2), /*withUserInfo=*/false);
  scheduler.drain();

  ASSERT_EQ(seen.size(), 4u);
  for (const auto& n : seen) EXPECT_EQ(n.name, "AVAudioSessionRouteChangeNotification");
  EXPECT_EQ(seen[0].userInfo, (Json{{"AVAudioSessionRouteChangeReasonKey", 1}}));
  EXPECT_EQ(seen[1].userInfo, (Json{{"AVAudioSessionRouteChangeReasonKey", -3}}));
  // Without a reason the user information is still there but empty; only the fourth call, with
  // withUserInfo set to false, has none at all.
  EXPECT_EQ(seen[2].userInfo, Json::object());
  EXPECT_FALSE(seen[3].userInfo.has_value());

  // The new route is in place when the notification arrives.
  ASSERT_EQ(routesSeen[0].outputs.size(), 1u);
  EXPECT_EQ(routesSeen[0].outputs[0].portType, "Headphones");
  EXPECT_EQ(routesSeen[0].inputs[0].portName, "Headset Microphone");
  EXPECT_TRUE(routesSeen[2].outputs.empty());
  // The last dictated route stays in force after its notification has been delivered.
  EXPECT_EQ(session->currentRoute().outputs[0].portType, "Receiver");

  const auto changes = effects.ofKind("audio.routeChange");
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[0]["reason"], 1);
  EXPECT_EQ(changes[0]["userInfo"], true);
  EXPECT_EQ(changes[0]["outputs"], (Json::array({{{"type", "Headphones"}, {"name", "Headphones"}}})));
  EXPECT_EQ(changes[0]["inputs"], (Json::array({{{"type", "MicrophoneWired"}, {"name", "Headset Microphone"}}})));
  EXPECT_FALSE(changes[2].contains("reason"));
  EXPECT_EQ(changes[2]["userInfo"], true);
  // A reason of 2 was passed in this call, but without user information there is nothing to carry
  // it, so the record leaves it out as well.
  EXPECT_FALSE(changes[3].contains("reason"));
  EXPECT_EQ(changes[3]["userInfo"], false);
}

// The route the phone plays, worked out from the profile, the override and
// what is plugged in (newest first), as the phone's default-to-speaker rules go.
TEST_F(SimAudioSessionTest, RouteIsWorkedOutFromProfileOverrideAndPluggedPorts) {
  using namespace platform;
  const std::string pr = AVAudioSessionCategoryPlayAndRecord, playback = AVAudioSessionCategoryPlayback;
  const std::string chat = AVAudioSessionModeVideoChat, plain = AVAudioSessionModeDefault;
  const AudioSessionPortDescription a2dp{AVAudioSessionPortBluetoothA2DP, "Speaker Box"};
  struct Case {
    const char* what;
    std::string category, mode;
    // The options are bit flags. The rows show 8 as default to speaker, 4 as allowing hands-free
    // Bluetooth and 32 as allowing A2DP. The call profile's 44 is 32 + 8 + 4, so it allows both
    // kinds; 12 is 8 + 4 and turns A2DP away, and 8 alone turns hands-free away.
    std::uint64_t options;
    AudioPortOverride portOverride;
    // In the order they are plugged in, so the last one is the newest. With headphones and then
    // A2DP, the A2DP box takes the output.
    std::vector<AudioSessionPortDescription> plugged;
    std::vector<std::string> outputs, inputs;
  };
  // Input and output are chosen separately. A wired headset is two ports, one for each side, while
  // A2DP only plays, so the built-in microphone stays the input in play-and-record. A speaker
  // override takes the input back to the built-in microphone too. Playback has no input in any
  // row.
  const std::vector<Case> cases = {
      {"the call profile, no override", pr, chat, 44, AudioPortOverride::None, {}, {"Speaker"}, {"MicrophoneBuiltIn"}},
      {"play-and-record, default mode", pr, plain, 0, AudioPortOverride::None, {}, {"Receiver"}, {"MicrophoneBuiltIn"}},
      {"play-and-record, default to speaker",
       pr,
       plain,
       8,
       AudioPortOverride::None,
       {},
       {"Speaker"},
       {"MicrophoneBuiltIn"}},
      {"play-and-record, overridden", pr, plain, 0, AudioPortOverride::Speaker, {}, {"Speaker"}, {"MicrophoneBuiltIn"}},
      {"the call profile with a headset",
       pr,
       chat,
       44,
       AudioPortOverride::None,
       {headphones(), headsetMic()},
       {"Headphones"},
       {"MicrophoneWired"}},
      {"the override takes the output from headphones",
       pr,
       plain,
       0,
       AudioPortOverride::Speaker,
       {headphones(), headsetMic()},
       {"Speaker"},
       {"MicrophoneBuiltIn"}},
      {"hands-free Bluetooth, allowed",
       pr,
       chat,
       44,
       AudioPortOverride::None,
       {bluetoothHFP()},
       {"BluetoothHFP"},
       {"BluetoothHFP"}},
      {"hands-free Bluetooth, not allowed",
       pr,
       chat,
       8,
       AudioPortOverride::None,
       {bluetoothHFP()},
       {"Speaker"},
       {"MicrophoneBuiltIn"}},
      {"A2DP in play-and-record, not allowed",
       pr,
       chat,
       12,
       AudioPortOverride::None,
       {a2dp},
       {"Speaker"},
       {"MicrophoneBuiltIn"}},
      {"the newest device wins",
       pr,
       chat,
       44,
       AudioPortOverride::None,
       {headphones(), a2dp},
       {"BluetoothA2DPOutput"},
       {"MicrophoneBuiltIn"}},
      {"playback plays A2DP and records nothing",
       playback,
       plain,
       1,
       AudioPortOverride::None,
       {bluetoothHFP(), a2dp},
       {"BluetoothA2DPOutput"},
       {}},
      {"playback without devices", playback, plain, 1, AudioPortOverride::None, {}, {"Speaker"}, {}},
  };
  for (const auto& c : cases) {
    // A new environment for each row, since plugged ports and the override would otherwise carry
    // over into the next.
    AudioEnv env;
    ASSERT_FALSE(env.session->setCategory(c.category, c.mode, c.options));
    for (const auto& port : c.plugged) env.session->plug(port);
    // The override must come after the plugging: plugging in a device clears it, and the rows with
    // headphones and a speaker override would then test no override at all.
    ASSERT_FALSE(env.session->overrideOutputAudioPort(c.portOverride));
    std::vector<std::string> outputs, inputs;
    for (const auto& port : env.session->currentRoute().outputs) outputs.push_back(port.portType);
    for (const auto& port : env.session->currentRoute().inputs) inputs.push_back(port.portType);
    EXPECT_EQ(outputs, c.outputs) << c.what;
    EXPECT_EQ(inputs, c.inputs) << c.what;
  }
}

// A change of the hardware route ends the override; the test's dictated route
// counts as one too, and it gives way to the next plug.
TEST_F(SimAudioSessionTest, HardwareRouteChangesClearTheOverride) {
  // Default mode without options plays from the receiver, so the speaker override really changes
  // something here.
  ASSERT_FALSE(
      session->setCategory(platform::AVAudioSessionCategoryPlayAndRecord, platform::AVAudioSessionModeDefault, 0));
  // The steps build on each other: the second unplugs the headphones that the first plugged in, so
  // the order must stay.
  for (const auto& change : std::vector<std::function<void()>>{
           [&] { session->plug(headphones()); },
           [&] { EXPECT_TRUE(session->unplug(platform::AVAudioSessionPortHeadphones)); },
           [&] {
             session->changeRoute({{}, {receiver()}}, Json(2));
           },
       }) {
    // Set again for each step, because the step before has just cleared it.
    ASSERT_FALSE(session->overrideOutputAudioPort(AudioPortOverride::Speaker));
    change();
    EXPECT_EQ(session->portOverride(), AudioPortOverride::None);
  }
  // The headphones are already gone, so there is nothing to unplug and the call reports false.
  EXPECT_FALSE(session->unplug(platform::AVAudioSessionPortHeadphones));
  session->plug(headphones());
  ASSERT_EQ(session->currentRoute().outputs.size(), 1u);
  EXPECT_EQ(session->currentRoute().outputs[0].portType, platform::AVAudioSessionPortHeadphones);
}

// As the phone, the app's own changes post too, from the session's queue, only
// when something changed.
TEST_F(SimAudioSessionTest, PhonePostsComeFromTheSessionsQueueForTheAppsOwnChanges) {
  std::vector<std::pair<Json, std::string>> seen;
  center->addObserver(platform::AVAudioSessionRouteChangeNotification, nullptr, [&](const platform::Notification& n) {
    // Reads the reason without checking for user information, which holds because the calls in
    // this test all post with a reason. The queue is taken inside the handler, so it names the one
    // the post came from.
    seen.emplace_back((*n.userInfo)["AVAudioSessionRouteChangeReasonKey"], scheduler.currentQueue());
  });
  ASSERT_FALSE(
      session->setCategory(platform::AVAudioSessionCategoryPlayAndRecord, platform::AVAudioSessionModeDefault, 0));
  ASSERT_FALSE(
      session->setCategory(platform::AVAudioSessionCategoryPlayAndRecord, platform::AVAudioSessionModeDefault, 0));
  // From receiver to speaker is a real change and posts reason 4. The repeat on the next line asks
  // for what is already set and posts nothing.
  ASSERT_FALSE(session->overrideOutputAudioPort(AudioPortOverride::Speaker));
  ASSERT_FALSE(session->overrideOutputAudioPort(AudioPortOverride::Speaker));
  session->plug(headphones());
  EXPECT_TRUE(seen.empty()) << "posted inside the call";
  scheduler.drain();
  // Five calls, three posts: the first category change (3), the first override (4) and the new
  // device (1), in call order. The two repeated calls leave no trace.
  const std::vector<std::pair<Json, std::string>> expected = {{3, "audio"}, {4, "audio"}, {1, "audio"}};
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace audio_test
