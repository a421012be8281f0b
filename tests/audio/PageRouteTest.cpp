// The page's output choice: which profile, activation and override each route
// text gets, and the one error line when a step is refused.
#include "AudioFixture.h"

namespace audio_test {
namespace {

using kestrane::applyAudioRoute;

// One session call as the device saw it, without its time; made on the main queue.
Json call(const Json& effect) {
  EXPECT_EQ(effect.value("queue", ""), "main") << effect;
  Json out = effect;
  out.erase("t");
  out.erase("queue");
  return out;
}

const Json kCallProfile = {{"kind", "audio.setCategory"},
                           {"category", "AVAudioSessionCategoryPlayAndRecord"},
                           {"mode", "AVAudioSessionModeVideoChat"},
                           {"options", 44}};
const Json kActivate0 = {{"kind", "audio.setActive"}, {"active", true}, {"options", 0}};
const Json kDeactivate1 = {{"kind", "audio.setActive"}, {"active", false}, {"options", 1}};
const Json kReleaseProfile = {{"kind", "audio.setCategory"},
                              {"category", "AVAudioSessionCategoryPlayback"},
                              {"mode", "AVAudioSessionModeDefault"},
                              {"options", 1}};
const Json kOverrideSpeaker = {{"kind", "audio.override"}, {"override", "speaker"}};
const Json kOverrideNone = {{"kind", "audio.override"}, {"override", "none"}};

// The calls the choice made, in order. A category that changes also posts a
// route change of the session's own, which is not a call of the choice.
std::vector<Json> callsOf(const AudioEnv& env) {
  std::vector<Json> calls;
  for (const auto& e : env.effects.all())
    if (e["kind"] != "audio.routeChange") calls.push_back(call(e));
  return calls;
}

Json failed(Json effect, const std::string& detail) {
  effect["error"] = detail;
  return effect;
}

// Starting from a session that has the speaker override in force and is active,
// so that "not touched" shows as an unchanged override.
TEST(PageRouteChoice, DecisionTable) {
  struct Case {
    std::string route;
    std::vector<Json> expectedCalls;
    std::string category;
    bool active;
    platform::AudioPortOverride overrideAfter;
  };
  using platform::AudioPortOverride;
  const std::string pr = platform::AVAudioSessionCategoryPlayAndRecord;
  const std::vector<Case> cases = {
      {"release",
       {kDeactivate1, kReleaseProfile},
       platform::AVAudioSessionCategoryPlayback,
       false,
       AudioPortOverride::Speaker},
      {"speaker", {kCallProfile, kActivate0, kOverrideSpeaker}, pr, true, AudioPortOverride::Speaker},
      {"earpiece", {kCallProfile, kActivate0, kOverrideNone}, pr, true, AudioPortOverride::None},
      {"auto", {kCallProfile, kActivate0}, pr, true, AudioPortOverride::Speaker},
      // Exact, case-sensitive texts only; anything else is "auto".
      {"Speaker", {kCallProfile, kActivate0}, pr, true, AudioPortOverride::Speaker},
      {"EARPIECE", {kCallProfile, kActivate0}, pr, true, AudioPortOverride::Speaker},
      {"Release", {kCallProfile, kActivate0}, pr, true, AudioPortOverride::Speaker},
      {"release ", {kCallProfile, kActivate0}, pr, true, AudioPortOverride::Speaker},
      {"", {kCallProfile, kActivate0}, pr, true, AudioPortOverride::Speaker},
      {"bluetooth", {kCallProfile, kActivate0}, pr, true, AudioPortOverride::Speaker},
  };
  for (const auto& c : cases) {
    AudioEnv env;
    ASSERT_FALSE(env.session->setActive(true, 0));
    ASSERT_FALSE(env.session->overrideOutputAudioPort(AudioPortOverride::Speaker));
    env.reset();

    applyAudioRoute(env.platform, c.route);

    const std::vector<Json> calls = callsOf(env);
    EXPECT_EQ(calls, c.expectedCalls) << '"' << c.route << '"';
    EXPECT_EQ(env.session->category(), c.category) << '"' << c.route << '"';
    EXPECT_EQ(env.session->active(), c.active) << '"' << c.route << '"';
    EXPECT_EQ(env.session->portOverride(), c.overrideAfter) << '"' << c.route << '"';
    EXPECT_TRUE(env.lines().empty()) << '"' << c.route << '"';
  }
}

TEST(PageRouteChoice, FirstRefusedStepEndsTheChoiceWithOneErrorLine) {
  struct Case {
    std::string route;
    const char* failing;
    std::string detail;
    std::vector<Json> expectedCalls;
  };
  const std::vector<Case> cases = {
      {"release", "audio.setActive", kActivationError, {failed(kDeactivate1, kActivationError)}},
      {"release", "audio.setCategory", kCategoryError, {kDeactivate1, failed(kReleaseProfile, kCategoryError)}},
      {"speaker", "audio.setCategory", kCategoryError, {failed(kCallProfile, kCategoryError)}},
      {"speaker", "audio.setActive", kActivationError, {kCallProfile, failed(kActivate0, kActivationError)}},
      {"speaker",
       "audio.override",
       kOverrideError,
       {kCallProfile, kActivate0, failed(kOverrideSpeaker, kOverrideError)}},
      {"earpiece", "audio.setActive", kActivationError, {kCallProfile, failed(kActivate0, kActivationError)}},
      {"earpiece", "audio.override", kOverrideError, {kCallProfile, kActivate0, failed(kOverrideNone, kOverrideError)}},
      {"auto", "audio.setCategory", kCategoryError, {failed(kCallProfile, kCategoryError)}},
      {"auto", "audio.setActive", kActivationError, {kCallProfile, failed(kActivate0, kActivationError)}},
  };
  // The same whether the refused call left the session as it was or changed it
  // anyway: the choice never reasons about the state a failure left behind.
  for (const bool stillApplies : {false, true})
    for (const auto& c : cases) {
      AudioEnv env;
      env.session->failedCallsStillApply = stillApplies;
      env.failures.failNext(c.failing, c.detail);

      applyAudioRoute(env.platform, c.route);

      const std::vector<Json> calls = callsOf(env);
      EXPECT_EQ(calls, c.expectedCalls) << c.route << " / " << c.failing << " / applied: " << stillApplies;
      EXPECT_EQ(env.lines(), std::vector<std::string>{"[KestraneAudio] route error: " + c.detail})
          << c.route << " / " << c.failing << " / applied: " << stillApplies;
    }
}

// A refused call may still have changed the session. What follows reads the
// session afresh: the next choice makes every call again, and the route-change
// handler goes by the category the session has now, not by what the failed call
// was expected to leave.
TEST(PageRouteChoice, AfterARefusedCallThatChangedTheSessionNothingIsAssumed) {
  AudioEnv env;
  env.registerBridgeObserver();
  env.session->failedCallsStillApply = true;
  ASSERT_FALSE(env.session->setActive(true, 0));
  env.putInCategory(platform::AVAudioSessionCategoryPlayAndRecord);
  env.session->changeRoute({{builtInMic()}, {speaker()}}, 0);
  env.reset();

  // "release": the category change is refused but made all the same.
  env.failures.failNext("audio.setCategory", kCategoryError);
  applyAudioRoute(env.platform, "release");
  EXPECT_EQ(env.session->category(), platform::AVAudioSessionCategoryPlayback);
  // Headphones come: in Playback the bridge's handler leaves the override alone.
  env.reset();
  env.session->changeRoute({{builtInMic()}, {headphones()}}, 1);
  env.scheduler.drain();
  EXPECT_TRUE(env.overrides().empty());

  // The next choice does all its steps, whatever the failed one left.
  env.reset();
  applyAudioRoute(env.platform, "speaker");
  const std::vector<Json> calls = callsOf(env);
  EXPECT_EQ(calls, (std::vector<Json>{kCallProfile, kActivate0, kOverrideSpeaker}));
  EXPECT_TRUE(env.lines().empty());
}

}  // namespace
}  // namespace audio_test
