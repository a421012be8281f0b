// A platform assembled by hand from simulated pieces, holding only what the
// audio code reaches: the main queue, the default center, the line sink and the
// simulated audio session.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "App/audio/AudioRoute.h"
#include "App/bridge/KestranePlatformNative.h"
#include "platform/sim/SimAudioSession.h"
#include "platform/sim/SimCore.h"

namespace audio_test {

using platform::AudioSessionPortDescription;
using platform::AudioSessionRouteDescription;
using platform::Json;

// Observers with a queue run on it later; observers without one run inside post.
class RecordingCenter : public platform::NotificationCenter {
 public:
  struct Observer {
    std::string name;
    platform::QueueRef queue;
    platform::NotificationBlock block;
  };
  void addObserver(const std::string& name, platform::QueueRef queue, platform::NotificationBlock block) override {
    observers.push_back({name, std::move(queue), std::move(block)});
  }
  void post(const platform::Notification& notification) override {
    const std::vector<Observer> now = observers;
    for (const auto& o : now) {
      if (o.name != notification.name) continue;
      if (o.queue)
        o.queue->async([block = o.block, notification] { block(notification); });
      else
        o.block(notification);
    }
  }
  std::vector<Observer> observers;
};

class RecordingLines : public platform::LineSink {
 public:
  void writeLine(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

// Ports as the device names them.
inline AudioSessionPortDescription builtInMic() {
  return {platform::AVAudioSessionPortBuiltInMic, "iPhone Microphone"};
}
inline AudioSessionPortDescription speaker() { return {platform::AVAudioSessionPortBuiltInSpeaker, "Speaker"}; }
inline AudioSessionPortDescription receiver() { return {platform::AVAudioSessionPortBuiltInReceiver, "Receiver"}; }
inline AudioSessionPortDescription headphones() { return {platform::AVAudioSessionPortHeadphones, "Headphones"}; }
inline AudioSessionPortDescription headsetMic() {
  return {platform::AVAudioSessionPortHeadsetMic, "Headset Microphone"};
}
inline AudioSessionPortDescription bluetoothHFP() { return {platform::AVAudioSessionPortBluetoothHFP, "AirPods"}; }

inline const std::string kCategoryError = "Error Domain=NSOSStatusErrorDomain Code=-50 \"(null)\"";
inline const std::string kActivationError =
    "Error Domain=NSOSStatusErrorDomain Code=561017449 \"Session activation failed\" "
    "UserInfo={NSLocalizedDescription=Session activation failed}";
inline const std::string kOverrideError =
    "Error Domain=NSOSStatusErrorDomain Code=-50 \"(null)\" UserInfo={NSUnderlyingError=0x600000c94f30 "
    "{Error Domain=NSOSStatusErrorDomain Code=-50 \"(null)\"}}";

// One simulated device's worth of audio: fresh per test, or per table case.
struct AudioEnv {
  AudioEnv() {
    platform.mainQueue = mainQueue;
    platform.defaultCenter = center;
    platform.standardOutput = out;
    platform.audioSession = session;
    bridge = std::make_shared<kestrane::KestranePlatformNative>(sharedPlatform);
  }

  // What attach registers: the bridge's handler, run on the posting thread.
  void registerBridgeObserver() {
    center->addObserver(platform::AVAudioSessionRouteChangeNotification, nullptr,
                        [weak = std::weak_ptr(bridge)](const platform::Notification& n) {
                          if (auto b = weak.lock()) b->handleRouteChange(n);
                        });
  }

  // Overrides requested, in order ("speaker"/"none").
  std::vector<std::string> overrides() const {
    std::vector<std::string> out;
    for (const auto& e : effects.ofKind("audio.override")) out.push_back(e["override"].get<std::string>());
    return out;
  }
  // Effects as kinds, for ordering checks.
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& e : effects.all()) out.push_back(e["kind"].get<std::string>());
    return out;
  }
  const std::vector<std::string>& lines() const { return out->lines; }
  // Lets what is posted so far run (the session's route changes and the
  // observers they reach), then forgets what was seen.
  void reset() {
    scheduler.drain();
    effects.clear();
    out->lines.clear();
  }
  // Puts the session into `category`, lets the route change that posts run,
  // and forgets both.
  void putInCategory(const std::string& category) {
    ASSERT_FALSE(session->setCategory(category, platform::AVAudioSessionModeDefault, 0));
    reset();
  }

  sim::Scheduler scheduler;
  sim::EffectLog effects{scheduler};
  sim::Failures failures;
  sim::SimContext context{scheduler, effects, failures};
  std::shared_ptr<sim::SimQueue> mainQueue = std::make_shared<sim::SimQueue>(scheduler, sim::Scheduler::kMainQueue);
  std::shared_ptr<RecordingCenter> center = std::make_shared<RecordingCenter>();
  std::shared_ptr<RecordingLines> out = std::make_shared<RecordingLines>();
  std::shared_ptr<sim::SimAudioSession> session = std::make_shared<sim::SimAudioSession>(context, center);
  // Shared with the bridge, which owns the platform it works over.
  std::shared_ptr<platform::Platform> sharedPlatform = std::make_shared<platform::Platform>();
  platform::Platform& platform = *sharedPlatform;
  std::shared_ptr<kestrane::KestranePlatformNative> bridge;
};

class AudioFixture : public ::testing::Test, protected AudioEnv {};

}  // namespace audio_test
