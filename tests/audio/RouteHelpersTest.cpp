// The pure pieces: which ports count as external, reason names, port lists.
#include <cstdint>
#include <limits>

#include "AudioFixture.h"

namespace audio_test {
namespace {

using kestrane::describePorts;
using kestrane::externalOutputPortTypes;
using kestrane::hasExternalOutput;
using kestrane::routeChangeReasonName;

// Checks the helpers that work on plain values, with no session, queue or page involved: which
// output ports count as an accessory, how a route-change reason is named, and how a port list is
// printed. Most checks run from tables whose label or input is printed on failure, so a new case
// is usually one more row. The log lines and speaker decisions tested elsewhere rest on these
// results.
TEST(ExternalOutputPortTypes, HoldsExactlyTheNineAccessoryPortTypes) {
  const std::set<std::string> expected = {
      "BluetoothHFP", "BluetoothA2DPOutput", "BluetoothLE", "Headphones", "LineOut", "USBAudio", "AirPlay",
      "CarAudio",     "HDMIOutput"};
  EXPECT_EQ(externalOutputPortTypes(), expected);
}

TEST(HasExternalOutput, CountsOnlyOutputsOfAnAccessoryType) {
  struct Case {
    const char* what;
    // Routes are written inputs first, then outputs. The row with Bluetooth only among the inputs
    // depends on that order: swapped, it would count as external.
    AudioSessionRouteDescription route;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"no outputs at all", {{builtInMic()}, {}}, false},
      {"built-in speaker", {{builtInMic()}, {speaker()}}, false},
      {"earpiece", {{builtInMic()}, {receiver()}}, false},
      {"built-in mic and wired mic only as outputs", {{}, {builtInMic(), headsetMic()}}, false},
      {"line in is not an output type", {{}, {{platform::AVAudioSessionPortLineIn, "Line In"}}}, false},
      {"unknown port type", {{}, {{"Thunderbolt", "Dock"}}}, false},
      {"port type differing only in case", {{}, {{"headphones", "Headphones"}}}, false},
      {"accessory only among the inputs", {{bluetoothHFP()}, {receiver()}}, false},
      {"headphones", {{builtInMic()}, {headphones()}}, true},
      {"accessory after a built-in port",
       {{}, {speaker(), {platform::AVAudioSessionPortAirPlay, "Living Room"}}},
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(hasExternalOutput(c.route), c.expected) << c.what;
  // Ties the function to the set: each listed type, as the sole output, must count as external. A
  // type added to the set but not honoured by the function fails here.
  for (const auto& type : externalOutputPortTypes())
    EXPECT_TRUE(hasExternalOutput({{}, {{type, "Accessory"}}})) << type;
}

TEST(RouteChangeReasonName, NamesKnownReasonsAndNumbersTheRest) {
  // 0, 5 and 9 have no name and print their number. The largest value, 2^64 - 1, must come out as
  // 18446744073709551615, which shows that the number is not squeezed through a signed type on the
  // way.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {1, "newDeviceAvailable"},
      {2, "oldDeviceUnavailable"},
      {3, "categoryChange"},
      {4, "override"},
      {6, "wakeFromSleep"},
      {7, "noSuitableRouteForCategory"},
      {8, "routeConfigurationChange"},
      {0, "reason(0)"},
      {5, "reason(5)"},
      {9, "reason(9)"},
      {1234567, "reason(1234567)"},
      {std::numeric_limits<std::uint64_t>::max(), "reason(18446744073709551615)"},
  };
  for (const auto& [value, name] : cases) {
    EXPECT_EQ(routeChangeReasonName(Json{{platform::AVAudioSessionRouteChangeReasonKey, value}}), name) << value;
    // The same value held as a signed integer (as a parsed or scripted value may be).
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      // The guard leaves out the largest row: cast to a signed type it would wrap to -1, which the
      // next test expects to be "unknown" rather than a number.
      const Json signedEntry = {{platform::AVAudioSessionRouteChangeReasonKey, static_cast<std::int64_t>(value)}};
      EXPECT_EQ(routeChangeReasonName(signedEntry), name) << value;
    }
  }
}

TEST(RouteChangeReasonName, AnythingButAnUnsignedIntegerEntryIsUnknown) {
  const std::string key = platform::AVAudioSessionRouteChangeReasonKey;
  struct Case {
    const char* what;
    // An absent value and an empty object are different inputs, as a notification may carry no
    // user information at all; both must give "unknown".
    std::optional<Json> userInfo;
  };
  const std::vector<Case> cases = {
      {"no user information", std::nullopt},
      {"user information without the entry", Json::object()},
      {"entry under another key", Json{{"AVAudioSessionRouteChangePreviousRouteKey", 1}}},
      {"user information that is not an object", Json::array({1})},
      {"negative integer", Json{{key, -1}}},
      {"most negative integer", Json{{key, std::numeric_limits<std::int64_t>::min()}}},
      {"float with an integral value", Json{{key, 1.0}}},
      {"float", Json{{key, 2.5}}},
      {"numeric string", Json{{key, "1"}}},
      {"null", Json{{key, nullptr}}},
      {"boolean", Json{{key, true}}},
      {"object", Json{{key, Json::object()}}},
      {"array", Json{{key, Json::array({1})}}},
  };
  // The kind of the value decides, not whether it could be converted: 1.0, "1" and true all stay
  // "unknown", although the integer 1 would be newDeviceAvailable.
  for (const auto& c : cases) EXPECT_EQ(routeChangeReasonName(c.userInfo), "unknown") << c.what;
  // Parsed text keeps its kind: 3 is a reason, 3.0 and -3 are not.
  EXPECT_EQ(routeChangeReasonName(Json::parse(R"({"AVAudioSessionRouteChangeReasonKey": 3})")), "categoryChange");
  EXPECT_EQ(routeChangeReasonName(Json::parse(R"({"AVAudioSessionRouteChangeReasonKey": 3.0})")), "unknown");
  EXPECT_EQ(routeChangeReasonName(Json::parse(R"({"AVAudioSessionRouteChangeReasonKey": -3})")), "unknown");
}

// Entries are joined with a comma and a space, and an empty list reads "None". Nothing is quoted
// or escaped, so commas or brackets in a device name appear in the log as they are.
TEST(DescribePorts, ListsTypeAndNameInRouteOrder) {
  EXPECT_EQ(describePorts({}), "None");
  EXPECT_EQ(describePorts({headphones()}), "[Headphones: Headphones]");
  EXPECT_EQ(describePorts({builtInMic(), bluetoothHFP()}),
            "[MicrophoneBuiltIn: iPhone Microphone], [BluetoothHFP: AirPods]");
  // The same two ports the other way round: the output follows the input, so there is no sorting.
  EXPECT_EQ(describePorts({bluetoothHFP(), builtInMic()}),
            "[BluetoothHFP: AirPods], [MicrophoneBuiltIn: iPhone Microphone]");
  // Texts are taken as they are, empty or not.
  EXPECT_EQ(describePorts({{"", ""}, {"USBAudio", "Çalışma, \"USB\" [2]"}}), "[: ], [USBAudio: Çalışma, \"USB\" [2]]");
}

}  // namespace
}  // namespace audio_test
