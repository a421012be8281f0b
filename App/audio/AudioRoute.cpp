#include "AudioRoute.h"

#include <cstdint>

namespace kestrane {

namespace {

// Tags of the two log families: the launch-time set-up and its observer, and the
// page's choice together with the bridge's observer.
constexpr const char* launchTag = "[iOS Audio] ";
constexpr const char* bridgeTag = "[KestraneAudio] ";

// The call profile: two-way audio in the video-chat mode; Bluetooth hands-free,
// default to speaker and Bluetooth A2DP (4 + 8 + 32 = 44).
constexpr std::uint64_t callProfileOptions = platform::AVAudioSessionCategoryOptionAllowBluetooth |
                                             platform::AVAudioSessionCategoryOptionDefaultToSpeaker |
                                             platform::AVAudioSessionCategoryOptionAllowBluetoothA2DP;
static_assert(callProfileOptions == 44);
constexpr std::uint64_t releaseProfileOptions = platform::AVAudioSessionCategoryOptionMixWithOthers;
constexpr std::uint64_t notifyOthers = platform::AVAudioSessionSetActiveOptionNotifyOthersOnDeactivation;

void logLine(platform::Platform& platform, const std::string& line) { platform.standardOutput->writeLine(line); }

// The launch-time observer's work: the speaker unless an external output is present.
void enforceSpeaker(platform::AudioSession& session, platform::LineSink& out,
                    const platform::Notification& notification) {
  const platform::AudioSessionRouteDescription route = session.currentRoute();
  out.writeLine(std::string(launchTag) + "RouteChange (" + routeChangeReasonName(notification.userInfo) +
                ") | Inputs: " + describePorts(route.inputs) + " | Outputs: " + describePorts(route.outputs));

  // The decision reads the route afresh: only the outputs present now count.
  const bool external = hasExternalOutput(session.currentRoute());
  std::optional<platform::Error> error;
  std::string success;
  if (external) {
    error = session.overrideOutputAudioPort(platform::AudioPortOverride::None);
    success = "External output active; cleared speaker override to preserve accessory route.";
  } else {
    error = session.overrideOutputAudioPort(platform::AudioPortOverride::Speaker);
    success = "Forced speakerphone (built-in speaker).";
  }
  if (error)
    out.writeLine(std::string(launchTag) + "Error adjusting overrideOutputAudioPort: " + error->description());
  else
    out.writeLine(std::string(launchTag) + success);
}

std::optional<platform::Error> setCallProfile(platform::AudioSession& session) {
  return session.setCategory(platform::AVAudioSessionCategoryPlayAndRecord, platform::AVAudioSessionModeVideoChat,
                             callProfileOptions);
}

}  // namespace

void configureAudioSessionAtLaunch(platform::Platform& platform) {
  platform::AudioSession& session = *platform.audioSession;
  std::optional<platform::Error> error = setCallProfile(session);
  if (!error) error = session.setActive(true, notifyOthers);
  if (error) logLine(platform, std::string(launchTag) + "Failed to configure audio session: " + error->description());

  // Registered on every call and never removed. The session may post through
  // this center (and so own it): the block holds the session weakly.
  platform.defaultCenter->addObserver(
      platform::AVAudioSessionRouteChangeNotification, platform.mainQueue,
      [session = std::weak_ptr(platform.audioSession), out = platform.standardOutput](const platform::Notification& n) {
        if (auto s = session.lock()) enforceSpeaker(*s, *out, n);
      });
}

void applyAudioRoute(platform::Platform& platform, const std::string& route) {
  platform::AudioSession& session = *platform.audioSession;
  std::optional<platform::Error> error;
  if (route == "release") {
    error = session.setActive(false, notifyOthers);
    if (!error)
      error = session.setCategory(platform::AVAudioSessionCategoryPlayback, platform::AVAudioSessionModeDefault,
                                  releaseProfileOptions);
  } else {
    error = setCallProfile(session);
    if (!error) error = session.setActive(true, 0);
    if (!error) {
      if (route == "speaker")
        error = session.overrideOutputAudioPort(platform::AudioPortOverride::Speaker);
      else if (route == "earpiece")
        error = session.overrideOutputAudioPort(platform::AudioPortOverride::None);
      // Any other text, "auto" included, leaves the override in force as it is.
    }
  }
  if (error) logLine(platform, std::string(bridgeTag) + "route error: " + error->description());
}

void enforceSpeakerOnRouteChange(platform::Platform& platform, const platform::Notification& notification) {
  enforceSpeaker(*platform.audioSession, *platform.standardOutput, notification);
}

void keepExternalOutputOnRouteChange(platform::Platform& p) {
  platform::AudioSession& session = *p.audioSession;
  const bool external = hasExternalOutput(session.currentRoute());
  if (session.category() != platform::AVAudioSessionCategoryPlayAndRecord || !external) return;
  if (auto error = session.overrideOutputAudioPort(platform::AudioPortOverride::None))
    logLine(p, std::string(bridgeTag) + "route override error: " + error->description());
}

const std::set<std::string>& externalOutputPortTypes() {
  static const std::set<std::string> types = {
      platform::AVAudioSessionPortBluetoothHFP, platform::AVAudioSessionPortBluetoothA2DP,
      platform::AVAudioSessionPortBluetoothLE,  platform::AVAudioSessionPortHeadphones,
      platform::AVAudioSessionPortLineOut,      platform::AVAudioSessionPortUSBAudio,
      platform::AVAudioSessionPortAirPlay,      platform::AVAudioSessionPortCarAudio,
      platform::AVAudioSessionPortHDMI,
  };
  return types;
}

bool hasExternalOutput(const platform::AudioSessionRouteDescription& route) {
  const auto& types = externalOutputPortTypes();
  for (const auto& port : route.outputs)
    if (types.count(port.portType)) return true;
  return false;
}

std::string routeChangeReasonName(const std::optional<platform::Json>& userInfo) {
  if (!userInfo || !userInfo->is_object()) return "unknown";
  auto it = userInfo->find(platform::AVAudioSessionRouteChangeReasonKey);
  if (it == userInfo->end()) return "unknown";
  // Only an unsigned integer is a reason: a JSON unsigned number, or a signed one
  // that is not negative. Floats (even 1.0), booleans, strings and null are not.
  std::uint64_t reason = 0;
  if (it->is_number_unsigned()) {
    reason = it->get<std::uint64_t>();
  } else if (it->is_number_integer()) {
    const std::int64_t value = it->get<std::int64_t>();
    if (value < 0) return "unknown";
    reason = static_cast<std::uint64_t>(value);
  } else {
    return "unknown";
  }
  switch (reason) {
    case 1:
      return "newDeviceAvailable";
    case 2:
      return "oldDeviceUnavailable";
    case 3:
      return "categoryChange";
    case 4:
      return "override";
    case 6:
      return "wakeFromSleep";
    case 7:
      return "noSuitableRouteForCategory";
    case 8:
      return "routeConfigurationChange";
    default:
      return "reason(" + std::to_string(reason) + ")";
  }
}

std::string describePorts(const std::vector<platform::AudioSessionPortDescription>& ports) {
  if (ports.empty()) return "None";
  std::string out;
  for (const auto& port : ports) {
    if (!out.empty()) out += ", ";
    out += "[" + port.portType + ": " + port.portName + "]";
  }
  return out;
}

}  // namespace kestrane
