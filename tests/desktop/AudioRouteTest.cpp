// The desktop's audio session on a real PulseAudio server (null sinks), and
// without one.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "SoundServer.h"
#include "platform/gtk/DesktopServices.h"
#include "platform/gtk/PulseAudioSession.h"

namespace desktoptest {
namespace {

TEST(PortTypes, DevicesMapToThePlatformsPortTypes) {
  struct Case {
    gtkp::PortFacts facts;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {{true, 2, "analog-output-speaker", "", ""}, "Speaker"},
      {{true, 3, "analog-output-headphones", "", ""}, "Headphones"},
      {{true, 10, "hdmi-output-0", "", ""}, "HDMIOutput"},
      {{true, 15, "headset-output", "", "bluetooth"}, "BluetoothA2DP"},
      {{true, 17, "handsfree", "", "bluetooth"}, "BluetoothHFP"},
      {{true, 14, "usb-out", "", "usb"}, "USBAudio"},
      {{true, 4, "analog-output-lineout", "", ""}, "LineOut"},
      {{true, 0, "", "headphone", ""}, "Headphones"},
      {{true, 0, "", "", "usb"}, "USBAudio"},
      {{true, 0, "", "", "bluetooth"}, "BluetoothA2DP"},
      {{true, 0, "iec958-stereo-output", "", ""}, "LineOut"},
      {{true, 0, "", "", ""}, "Speaker"},
      {{false, 5, "analog-input-mic", "", ""}, "MicrophoneBuiltIn"},
      {{false, 6, "analog-input-headset-mic", "", ""}, "MicrophoneWired"},
      {{false, 4, "analog-input-linein", "", ""}, "LineIn"},
      {{false, 0, "", "", "bluetooth"}, "BluetoothHFP"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gtkp::portTypeFor(c.facts), c.expected) << c.facts.portName << " " << c.facts.formFactor << " " << c.facts.bus;
}

TEST(PulseAudio, WithoutAServerThereIsNoSessionAndTheHostKeepsTheBuiltInSpeaker) {
  setenv("PULSE_SERVER", "unix:/nonexistent/kestrane/native", 1);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(gtkp::PulseAudioSession::connect(std::make_shared<gtkp::DefaultNotificationCenter>()), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  unsetenv("PULSE_SERVER");
  auto route = gtkp::BuiltInAudioSession().currentRoute();
  ASSERT_EQ(route.outputs.size(), 1u);
  EXPECT_EQ(route.outputs[0].portType, "Speaker");
}

struct Reasons {
  std::mutex mutex;
  std::vector<std::int64_t> seen;
  bool waitFor(std::size_t n, double seconds = 5) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(mutex);
        if (seen.size() >= n) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::int64_t last() {
    std::lock_guard lock(mutex);
    return seen.back();
  }
};

TEST(PulseAudio, TheRouteFollowsTheDefaultSinkAndEachChangeIsPostedWithItsReason) {
  SoundServer server;
  ASSERT_TRUE(server.ready());
  ASSERT_TRUE(server.addSink("speakers", "device.description=Speakers"));
  ASSERT_TRUE(server.addSink("phones", "device.description=Headphones device.form_factor=headphone"));
  ASSERT_TRUE(server.pactl({"set-default-sink", "speakers"}));

  auto center = std::make_shared<gtkp::DefaultNotificationCenter>();
  Reasons reasons;
  center->addObserver(platform::AVAudioSessionRouteChangeNotification, nullptr, [&](const platform::Notification& n) {
    std::lock_guard lock(reasons.mutex);
    reasons.seen.push_back(n.userInfo ? n.userInfo->value(platform::AVAudioSessionRouteChangeReasonKey, -1) : -1);
  });
  auto session = gtkp::PulseAudioSession::connect(center, 5);
  ASSERT_NE(session, nullptr);
  auto route = session->currentRoute();
  ASSERT_EQ(route.outputs.size(), 1u);
  EXPECT_EQ(route.outputs[0].portType, "Speaker");
  EXPECT_EQ(route.outputs[0].portName, "Speakers");
  EXPECT_TRUE(route.inputs.empty());  // the default source is a sink's monitor

  ASSERT_TRUE(server.pactl({"set-default-sink", "phones"}));
  ASSERT_TRUE(reasons.waitFor(1));
  EXPECT_EQ(reasons.last(), 8);  // routeConfigurationChange
  route = session->currentRoute();
  ASSERT_EQ(route.outputs.size(), 1u);
  EXPECT_EQ(route.outputs[0].portType, "Headphones");

  // A device that turns up and becomes the default at once.
  ASSERT_TRUE(server.addSink("usb", "device.description=USB-Audio device.bus=usb"));
  ASSERT_TRUE(server.pactl({"set-default-sink", "usb"}));
  ASSERT_TRUE(reasons.waitFor(2));
  EXPECT_EQ(reasons.last(), 1);  // newDeviceAvailable
  EXPECT_EQ(session->currentRoute().outputs.at(0).portType, "USBAudio");

  // The default device goes away.
  ASSERT_TRUE(server.pactl({"unload-module", "module-null-sink"}));
  ASSERT_TRUE(reasons.waitFor(3));
  EXPECT_EQ(reasons.last(), 2);  // oldDeviceUnavailable
}

}  // namespace
}  // namespace desktoptest
