// The desktop's audio session: the route and its changes on a real PulseAudio
// server (null sinks and a null source), the built-in route without a server,
// and the mapping of the server's devices and ports to the platform's port types.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "Peers.h"
#include "platform/linux/DesktopAudioSession.h"
#include "platform/linux/PulsePorts.h"
#include "tests/support/WaitableLog.h"

namespace {

using platform::AudioSessionPortDescription;
using Ports = std::vector<std::pair<std::string, std::string>>;

Ports ports(const std::vector<AudioSessionPortDescription>& list) {
  Ports out;
  for (const auto& p : list) out.emplace_back(p.portType, p.portName);
  return out;
}

// The default center as the session sees it. Each post is handled the way the
// system's handleRouteChange: handles it: on the posting thread, reading the route
// and asking for the override none.
class RouteChanges : public platform::NotificationCenter {
 public:
  struct Change {
    std::string name;
    std::optional<platform::Json> userInfo;
    Ports inputs, outputs;
    std::optional<platform::Error> overrideError;
  };

  void addObserver(const std::string&, platform::QueueRef, platform::NotificationBlock) override {}

  void post(const platform::Notification& n) override {
    Change change{n.name, n.userInfo, {}, {}, {}};
    if (auto s = session.lock()) {
      auto route = s->currentRoute();
      change.inputs = ports(route.inputs);
      change.outputs = ports(route.outputs);
      change.overrideError = s->overrideOutputAudioPort(platform::AudioPortOverride::None);
    }
    changes_.add(std::move(change));
  }

  bool waitFor(std::size_t count, double seconds = 5) { return changes_.waitFor(count, seconds); }
  std::vector<Change> all() { return changes_.all(); }

  std::weak_ptr<linuxp::DesktopAudioSession> session;

 private:
  testsupport::WaitableLog<Change> changes_;
};

const Ports kBuiltInOutputs{{"Speaker", "Speaker"}};
const Ports kBuiltInInputs{{"MicrophoneBuiltIn", "Microphone"}};

TEST(DesktopAudioSession, WithoutASoundServerTheRouteIsTheBuiltInSpeakerAndNeverChanges) {
  peers::TempDir dir("kestrane-no-pulse");
  // A socket that takes connections and never answers: the start must give up.
  const std::string silentPath = dir.path() + "/silent";
  int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", silentPath.c_str());
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 8), 0);

  for (const std::string& server : {"unix:" + dir.path() + "/nothing-here", "unix:" + silentPath}) {
    SCOPED_TRACE(server);
    auto changes = std::make_shared<RouteChanges>();
    auto session = linuxp::makeDesktopAudioSession({changes, server, 0.5, "Kestrane"});
    changes->session = session;
    EXPECT_FALSE(session->hasSoundServer());
    auto route = session->currentRoute();
    EXPECT_EQ(ports(route.outputs), kBuiltInOutputs);
    EXPECT_EQ(ports(route.inputs), kBuiltInInputs);

    EXPECT_EQ(
        session->setCategory(platform::AVAudioSessionCategoryPlayAndRecord, platform::AVAudioSessionModeVideoChat, 44),
        std::nullopt);
    EXPECT_EQ(session->setActive(true, 1), std::nullopt);
    EXPECT_EQ(session->overrideOutputAudioPort(platform::AudioPortOverride::Speaker), std::nullopt);
    EXPECT_EQ(session->category(), platform::AVAudioSessionCategoryPlayAndRecord);
    EXPECT_EQ(session->mode(), platform::AVAudioSessionModeVideoChat);
    EXPECT_EQ(session->categoryOptions(), 44u);
    EXPECT_TRUE(session->isActive());
    EXPECT_EQ(session->portOverride(), platform::AudioPortOverride::Speaker);
    EXPECT_EQ(ports(session->currentRoute().outputs), kBuiltInOutputs);
    EXPECT_TRUE(changes->all().empty());
  }
  ::close(silent);
}

class PulseAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto missing = peers::missingPrograms({PULSEAUDIO_BIN, PACTL_BIN}); !missing.empty())
      GTEST_SKIP() << "not installed: " << missing << " (./dev setup installs pulseaudio, pulseaudio-utils)";
    std::string problem;
    server = peers::PulseServer::start(
        {"load-module module-null-sink sink_name=first sink_properties=device.description=First",
         "load-module module-null-sink sink_name=second sink_properties=device.description=Second",
         "load-module module-null-source source_name=mic description=Desk_Microphone", "set-default-sink first",
         "set-default-source mic"},
        &problem);
    ASSERT_TRUE(server) << problem;
    session = linuxp::makeDesktopAudioSession({changes, server->server(), 5, "Kestrane"});
    changes->session = session;
  }

  std::unique_ptr<peers::PulseServer> server;
  std::shared_ptr<RouteChanges> changes = std::make_shared<RouteChanges>();
  std::shared_ptr<linuxp::DesktopAudioSession> session;
};

TEST_F(PulseAudio, TheRouteIsTheDefaultSinkAndSourceAndEachChangeIsPostedWithItsReason) {
  ASSERT_TRUE(session->hasSoundServer());
  EXPECT_EQ(ports(session->currentRoute().outputs), (Ports{{"Speaker", "First"}}));
  EXPECT_EQ(ports(session->currentRoute().inputs), (Ports{{"MicrophoneBuiltIn", "Desk_Microphone"}}));

  std::string thirdModule;
  struct Step {
    const char* what;
    std::function<bool()> act;
    std::optional<std::uint64_t> reason;  // none: the route stays, nothing is posted
    std::optional<Ports> outputs;         // none: one output, the server's choice
    Ports inputs;
  };
  const Ports desk{{"MicrophoneBuiltIn", "Desk_Microphone"}};
  const std::vector<Step> steps = {
      {"another existing sink made the default",
       [&] {
         return server->pactl({"set-default-sink", "second"});
       },
       8, Ports{{"Speaker", "Second"}}, desk},
      {"a volume change is no route change",
       [&] {
         return server->pactl({"set-sink-volume", "second", "50%"});
       },
       std::nullopt,
       std::nullopt,
       {}},
      {"a sink that was not there made the default",
       [&] {
         auto index = server->pactlOutput(
             {"load-module", "module-null-sink", "sink_name=third", "sink_properties=device.description=Third"});
         if (index) thirdModule = *index;
         return index && server->pactl({"set-default-sink", "third"});
       },
       1, Ports{{"Speaker", "Third"}}, desk},
      {"the default sink gone",
       [&] {
         return server->pactl({"unload-module", thirdModule});
       },
       2, std::nullopt, desk},
      {"a sink's monitor is no input",
       [&] {
         return server->pactl({"set-default-source", "first.monitor"});
       },
       8,
       std::nullopt,
       {}},
  };
  std::size_t expected = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(step.act());
    if (!step.reason) continue;
    ASSERT_TRUE(changes->waitFor(++expected));
    auto change = changes->all().back();
    EXPECT_EQ(change.name, platform::AVAudioSessionRouteChangeNotification);
    ASSERT_TRUE(change.userInfo);
    const auto& reason = (*change.userInfo)[platform::AVAudioSessionRouteChangeReasonKey];
    EXPECT_TRUE(reason.is_number_unsigned());
    EXPECT_EQ(reason, platform::Json(*step.reason));
    if (step.outputs) {
      EXPECT_EQ(change.outputs, *step.outputs);
    } else {
      ASSERT_EQ(change.outputs.size(), 1u);
      EXPECT_NE(change.outputs[0].second, "Third");
    }
    EXPECT_EQ(change.inputs, step.inputs);
    EXPECT_EQ(change.overrideError, std::nullopt);
  }
  EXPECT_EQ(changes->all().size(), expected);  // nothing posted for the volume change

  // Null sinks have no ports: the speaker override has nothing to switch.
  EXPECT_EQ(session->overrideOutputAudioPort(platform::AudioPortOverride::Speaker), std::nullopt);
  EXPECT_EQ(session->portOverride(), platform::AudioPortOverride::Speaker);

  // The server going away leaves the built-in route, with one last change.
  server->stop();
  ASSERT_TRUE(changes->waitFor(expected + 1));
  auto last = changes->all().back();
  EXPECT_EQ((*last.userInfo)[platform::AVAudioSessionRouteChangeReasonKey], 2);
  EXPECT_EQ(last.outputs, kBuiltInOutputs);
  EXPECT_FALSE(session->hasSoundServer());
  EXPECT_EQ(session->overrideOutputAudioPort(platform::AudioPortOverride::None), std::nullopt);
}

TEST(PulsePorts, TheServersDevicesAndPortsMapToThePlatformsPortTypes) {
  struct Case {
    const char* what;
    linuxp::AudioDeviceFacts facts;
    const char* expected;
  };
  auto out = [](std::string port, int type, std::string device = "alsa_output.pci-0000_00_1f.3.analog-stereo") {
    linuxp::AudioDeviceFacts f;
    f.deviceName = std::move(device);
    f.portName = std::move(port);
    f.portType = type;
    f.bus = "pci";
    return f;
  };
  auto in = [&](std::string port, int type) {
    auto f = out(std::move(port), type, "alsa_input.pci-0000_00_1f.3.analog-stereo");
    f.output = false;
    return f;
  };
  auto bluetooth = [](bool output, std::string profileProperty) {
    linuxp::AudioDeviceFacts f;
    f.output = output;
    f.deviceName = output ? "bluez_output.00_1B_66_00_00_01.1" : "bluez_input.00_1B_66_00_00_01.0";
    f.bus = "bluetooth";
    f.bluetoothProfile = std::move(profileProperty);
    f.portName = output ? "headset-output" : "headset-input";
    f.portType = PA_DEVICE_PORT_TYPE_HEADSET;
    return f;
  };
  auto usb = out("analog-output-headphones", PA_DEVICE_PORT_TYPE_HEADPHONES, "alsa_output.usb-Jabra-00.analog-stereo");
  usb.bus = "usb";
  auto bluezByNameOnly = bluetooth(true, "");
  bluezByNameOnly.bus.clear();
  linuxp::AudioDeviceFacts nullSink;
  nullSink.deviceName = "first";
  linuxp::AudioDeviceFacts nullSource = nullSink;
  nullSource.output = false;

  const std::vector<Case> cases = {
      {"speaker port", out("analog-output-speaker", PA_DEVICE_PORT_TYPE_SPEAKER), "Speaker"},
      {"headphones port", out("analog-output-headphones", PA_DEVICE_PORT_TYPE_HEADPHONES), "Headphones"},
      {"hdmi port", out("hdmi-output-0", PA_DEVICE_PORT_TYPE_HDMI), "HDMIOutput"},
      {"line out port", out("analog-output-lineout", PA_DEVICE_PORT_TYPE_LINE), "LineOut"},
      {"earpiece of a phone", out("[Out] Earpiece", PA_DEVICE_PORT_TYPE_EARPIECE), "Receiver"},
      {"a server without port types: by the port's name", out("analog-output-headphones", 0), "Headphones"},
      {"no port: by the device's name", out("", 0, "alsa_output.pci-0000_00_1f.3.hdmi-stereo"), "HDMIOutput"},
      {"bluetooth A2DP (PulseAudio)", bluetooth(true, "a2dp_sink"), "BluetoothA2DPOutput"},
      {"bluetooth A2DP (PipeWire)", bluetooth(true, "a2dp-sink"), "BluetoothA2DPOutput"},
      {"bluetooth hands-free (PulseAudio)", bluetooth(true, "headset_head_unit"), "BluetoothHFP"},
      {"bluetooth hands-free (PipeWire)", bluetooth(true, "headset-head-unit"), "BluetoothHFP"},
      {"bluetooth known by its name alone", bluezByNameOnly, "BluetoothA2DPOutput"},
      {"bluetooth microphone", bluetooth(false, "a2dp_sink"), "BluetoothHFP"},
      {"usb headset, whatever its port", usb, "USBAudio"},
      {"internal microphone", in("analog-input-internal-mic", PA_DEVICE_PORT_TYPE_MIC), "MicrophoneBuiltIn"},
      {"headset microphone", in("analog-input-headset-mic", PA_DEVICE_PORT_TYPE_HEADSET), "MicrophoneWired"},
      {"microphone jack", in("analog-input-front-mic", PA_DEVICE_PORT_TYPE_MIC), "MicrophoneWired"},
      {"line in", in("analog-input-linein", PA_DEVICE_PORT_TYPE_LINE), "LineIn"},
      {"a sink that says nothing", nullSink, "Speaker"},
      {"a source that says nothing", nullSource, "MicrophoneBuiltIn"},
  };
  for (const auto& c : cases) EXPECT_EQ(linuxp::audioPortTypeFor(c.facts), c.expected) << c.what;
}

}  // namespace
