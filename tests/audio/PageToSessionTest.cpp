// The whole road on the simulated device: the page's setAudioRoute through the
// bridge's dispatcher to the session, and device route changes through the
// default center to both observers, with what the device saw in order.
#include <gtest/gtest.h>

#include "App/AppDelegate.h"
#include "App/audio/AudioRoute.h"
#include "App/bridge/KestranePlatformNative.h"
#include "platform/sim/SimDevice.h"

namespace audio_test {
namespace {

using platform::Json;

// Runs scripts in the simulated page and dictates device routes, then compares the audio calls and
// log lines the device recorded, in order, with expected text. The fixture gives each of its tests
// a fresh device with a bridge attached and the launch set-up already done. A test acts through
// the page helper or a route change, lets the queued work run, and reads the record back as short
// strings. Reading also empties the record, so each expectation covers only what happened since
// the one before. The two plain tests build their own devices because they look at the launch
// set-up itself.
const std::string kForced = "[iOS Audio] Forced speakerphone (built-in speaker).";
const std::string kExternal =
    "[iOS Audio] External output active; cleared speaker override to preserve accessory route.";

class PageToSession : public ::testing::Test {
 protected:
  // The bridge is attached before the launch set-up runs, so its route observer registers ahead of
  // the launch-time one.
  PageToSession() : device(options()) {
    // A bridge of the test's own (the process-wide one belongs to launch runs),
    // attached to the shell's page, then the launch-time set-up.
    bridge = std::make_shared<kestrane::KestranePlatformNative>(device.platformRef());
    device.load("https://app.kestrane.example", "");
    bridge->attach(device.webView());
    kestrane::configureAudioSessionAtLaunch(device.platform());
    // The launch set-up changes the category, which queues a route-change notification. Draining
    // first lets the observers react to it, and the clear then drops those records. Without both
    // steps the first seen() of a test would also list launch work.
    device.drain();
    device.effects().clear();
  }
  static sim::DeviceOptions options() {
    sim::DeviceOptions o;
    // Log lines are still recorded as effects with the echo off, and the recorded ones are what
    // the tests read.
    o.echoLog = false;
    return o;
  }
  void page(const std::string& js) {
    auto r = device.page(js);
    // A fatal assertion inside a helper returns from the helper only: the test body carries on
    // after a failed script, with the drain below skipped.
    ASSERT_TRUE(r.ok) << js << ": " << r.error;
    // Route changes are posted later from the session's queue, so the observers' reactions appear
    // in seen() only after this drain.
    device.drain();
  }
  // Audio calls and log lines in the order the device saw them, compactly.
  std::vector<std::string> seen() {
    std::vector<std::string> out;
    for (const auto& e : device.effects().all()) {
      // Kinds not named below are left out, among them audio.routeChange, so a route change shows
      // here only through what the observers log and request.
      const std::string kind = e["kind"];
      std::string text;
      if (kind == "audio.setCategory")
        text = "category " + e["category"].get<std::string>() + " " + e["mode"].get<std::string>() + " " +
               std::to_string(e["options"].get<int>());
      else if (kind == "audio.setActive")
        text = std::string(e["active"].get<bool>() ? "activate " : "deactivate ") +
               std::to_string(e["options"].get<int>());
      else if (kind == "audio.override")
        text = "override " + e["override"].get<std::string>();
      else if (kind == "log")
        text = "log " + e["line"].get<std::string>();
      else
        continue;
      // A refused call is recorded too, with its error. It reads as the normal text, then " ! "
      // and the error, for example "activate 0 ! Error Domain=...".
      if (e.contains("error")) text += " ! " + e["error"].get<std::string>();
      out.push_back(text);
    }
    device.effects().clear();
    return out;
  }

  // Members are destroyed in reverse order, so the test's reference to the bridge goes before the
  // device whose platform the bridge was built on. Keep the device declared first.
  sim::Device device;
  std::shared_ptr<kestrane::KestranePlatformNative> bridge;
};

TEST(RouteObserverRegistration, BridgeOnThePostingThreadAndLaunchTimeOnTheMainQueue) {
  sim::DeviceOptions o;
  o.echoLog = false;
  sim::Device fresh(o);
  auto b = std::make_shared<kestrane::KestranePlatformNative>(fresh.platformRef());
  fresh.load("https://app.kestrane.example", "");
  b->attach(fresh.webView());
  kestrane::configureAudioSessionAtLaunch(fresh.platform());
  std::vector<Json> queues;
  // Filtering by name keeps observers of other notifications out of the comparison, which checks
  // an exact list.
  for (const auto& e : fresh.effects().ofKind("notificationCenter.addObserver"))
    if (e["name"] == "AVAudioSessionRouteChangeNotification") queues.push_back(e["queue"]);
  // A null queue means the handler runs on the thread that posts, which is the bridge's choice;
  // the launch observer asks for the main queue. The list also fixes the order: attach registers
  // first, the launch set-up second.
  EXPECT_EQ(queues, (std::vector<Json>{nullptr, "main"}));
}

TEST_F(PageToSession, PageChoicesReachTheSessionAndRouteChangesUndoEarpiece) {
  page("IOSNative.setAudioRoute('earpiece')");
  // No RouteChange line follows, although page() drained: the launch already set this same
  // profile, and setting an unchanged category posts nothing.
  EXPECT_EQ(seen(),
            (std::vector<std::string>{"category AVAudioSessionCategoryPlayAndRecord AVAudioSessionModeVideoChat 44",
                                      "activate 0", "override none"}));

  device.audio().changeRoute({{{"MicrophoneBuiltIn", "iPhone Microphone"}}, {{"Receiver", "Receiver"}}}, Json(4));
  device.drain();
  // The receiver is not an external output, so the launch observer forces the speaker and the
  // earpiece choice is gone. The single override line shows that the bridge's observer requests
  // nothing for a built-in port.
  EXPECT_EQ(seen(), (std::vector<std::string>{"log [iOS Audio] RouteChange (override) | Inputs: [MicrophoneBuiltIn: "
                                              "iPhone Microphone] | Outputs: [Receiver: Receiver]",
                                              "override speaker", "log " + kForced}));

  // No argument, a differently cased text: the call profile, the override untouched.
  for (const char* js : {"IOSNative.setAudioRoute()", "IOSNative.setAudioRoute('Speaker')"}) {
    page(js);
    EXPECT_EQ(seen(), (std::vector<std::string>{
                          "category AVAudioSessionCategoryPlayAndRecord AVAudioSessionModeVideoChat 44", "activate 0"}))
        << js;
  }
  // Still the speaker that the launch observer forced above; the two page calls in the loop did
  // not request an override.
  EXPECT_EQ(device.audio().portOverride(), platform::AudioPortOverride::Speaker);

  page("IOSNative.setAudioRoute('speaker')");
  EXPECT_EQ(seen(),
            (std::vector<std::string>{"category AVAudioSessionCategoryPlayAndRecord AVAudioSessionModeVideoChat 44",
                                      "activate 0", "override speaker"}));
}

TEST_F(PageToSession, ReleaseThenARefusedOverrideOnTheNextRouteChange) {
  page("IOSNative.setAudioRoute('release')");
  // The category change is a route change of its own, posted as the phone does.
  EXPECT_EQ(seen(), (std::vector<std::string>{
                        "deactivate 1", "category AVAudioSessionCategoryPlayback AVAudioSessionModeDefault 1",
                        "log [iOS Audio] RouteChange (categoryChange) | Inputs: None | Outputs: [Speaker: Speaker]",
                        "override speaker", "log " + kForced}));

  const std::string refusal = "Error Domain=NSOSStatusErrorDomain Code=-50 \"(null)\"";
  // Arm the refusal before the route change: the next override request comes from the launch
  // observer while the queue drains. The request is still recorded, with its error, and an error
  // line takes the place of the forced-speaker line.
  device.failures().failNext("audio.override", refusal);
  device.audio().changeRoute({{}, {{"Speaker", "Speaker"}}}, Json(3));
  device.drain();
  EXPECT_EQ(seen(), (std::vector<std::string>{
                        "log [iOS Audio] RouteChange (categoryChange) | Inputs: None | Outputs: [Speaker: Speaker]",
                        "override speaker ! " + refusal,
                        "log [iOS Audio] Error adjusting overrideOutputAudioPort: " + refusal}));
}

TEST_F(PageToSession, RefusedPageChoiceIsLoggedOnceAndTheHeadsetKeepsItsRoute) {
  const std::string refusal =
      "Error Domain=NSOSStatusErrorDomain Code=561017449 \"Session activation failed\" "
      "UserInfo={NSLocalizedDescription=Session activation failed}";
  device.failures().failNext("audio.setActive", refusal);
  page("IOSNative.setAudioRoute('speaker')");
  // The refused activation ends the sequence: no override is requested after it, and the error is
  // logged one time.
  EXPECT_EQ(seen(),
            (std::vector<std::string>{"category AVAudioSessionCategoryPlayAndRecord AVAudioSessionModeVideoChat 44",
                                      "activate 0 ! " + refusal, "log [KestraneAudio] route error: " + refusal}));

  device.audio().changeRoute({{{"BluetoothHFP", "AirPods"}}, {{"BluetoothHFP", "AirPods"}}}, Json(1));
  device.drain();
  // The first "override none" is the bridge's, made inside the post and therefore ahead of the log
  // line. The second belongs to the launch observer, which logs the route before it acts.
  EXPECT_EQ(seen(), (std::vector<std::string>{"override none",
                                              "log [iOS Audio] RouteChange (newDeviceAvailable) | Inputs: "
                                              "[BluetoothHFP: AirPods] | Outputs: [BluetoothHFP: AirPods]",
                                              "override none", "log " + kExternal}));
}

// The only test of this binary that touches the process-wide bridge: `start`
// binds it to this device's platform for the rest of the process.
TEST(SecondStart, SetsTheCallProfileAgainAndRegistersOneMoreLaunchObserver) {
  sim::DeviceOptions o;
  o.echoLog = false;
  sim::Device device(o);
  auto& center = device.defaultCenter();
  const std::string name = platform::AVAudioSessionRouteChangeNotification;
  // Returns the recorded session calls without time and queue, so that two runs can be compared,
  // after checking that each was made on the main queue. It empties the whole record, so logs and
  // category posts must be read before it is called.
  auto profileCalls = [&] {
    std::vector<Json> out;
    // The kind is matched as a prefix: "audio." brings in setCategory, setActive and routeChange
    // alike.
    for (const auto& e : device.effects().ofKind("audio.")) {
      if (e["kind"] == "audio.routeChange") continue;  // the session's own, counted below
      EXPECT_EQ(e.value("queue", ""), "main") << e;
      Json c = e;
      c.erase("t");
      c.erase("queue");
      out.push_back(c);
    }
    device.effects().clear();
    return out;
  };
  const std::vector<Json> launchProfile = {{{"kind", "audio.setCategory"},
                                            {"category", "AVAudioSessionCategoryPlayAndRecord"},
                                            {"mode", "AVAudioSessionModeVideoChat"},
                                            {"options", 44}},
                                           {{"kind", "audio.setActive"}, {"active", true}, {"options", 1}}};

  auto categoryPosts = [&] {
    std::size_t n = 0;
    // The comparison adds 1 for a category change (reason 3) and 0 for another reason.
    for (const auto& e : device.effects().ofKind("audio.routeChange")) n += e["reason"] == 3;
    return n;
  };
  EXPECT_TRUE(kestrane::AppDelegate::start());
  EXPECT_EQ(categoryPosts(), 1u);  // from the session's default category
  EXPECT_EQ(profileCalls(), launchProfile);
  // One observer here, against two in the registration test, where a bridge is also attached to a
  // page.
  EXPECT_EQ(center.observerCount(name), 1u);
  device.drain();

  // Move the session away from the call profile. Otherwise the second start would set an unchanged
  // category, and the count of category posts below would be 0 instead of 1.
  ASSERT_FALSE(device.audio().setCategory(platform::AVAudioSessionCategoryPlayback, "AVAudioSessionModeDefault", 1));
  device.drain();
  device.effects().clear();
  device.failures().failNext("audio.setActive", "Error Domain=NSOSStatusErrorDomain Code=560030580 \"(null)\"");
  EXPECT_TRUE(kestrane::AppDelegate::start());
  std::vector<Json> second = launchProfile;
  second[1]["error"] = "Error Domain=NSOSStatusErrorDomain Code=560030580 \"(null)\"";
  std::vector<std::string> logged;
  for (const auto& e : device.effects().ofKind("log")) logged.push_back(e["line"]);
  // Nothing has been drained since the second start, so its queued route change has not been
  // logged yet and the failure line stands alone.
  EXPECT_EQ(logged, std::vector<std::string>{
                        "[iOS Audio] Failed to configure audio session: Error Domain=NSOSStatusErrorDomain "
                        "Code=560030580 \"(null)\""});
  EXPECT_EQ(categoryPosts(), 1u);  // from playback
  EXPECT_EQ(profileCalls(), second);
  // The refused activation does not undo the category that was set just before it.
  EXPECT_EQ(device.audio().category(), platform::AVAudioSessionCategoryPlayAndRecord);
  EXPECT_EQ(center.observerCount(name), 2u);
  device.drain();
  device.effects().clear();

  // Each launch observer handles every route change.
  device.audio().changeRoute({{}, {{"Speaker", "Speaker"}}}, Json(8));
  device.drain();
  logged.clear();
  for (const auto& e : device.effects().ofKind("log")) logged.push_back(e["line"]);
  const std::string routeLine =
      "[iOS Audio] RouteChange (routeConfigurationChange) | Inputs: None | Outputs: [Speaker: Speaker]";
  // Two observers give two full pairs: the first finishes its route line and its forced-speaker
  // line before the second begins.
  EXPECT_EQ(logged, (std::vector<std::string>{routeLine, kForced, routeLine, kForced}));
}

}  // namespace
}  // namespace audio_test
