#include "AudioRoute.h"

#include "App/bridge/KestranePlatformNative.h"

namespace kestrane {
// Placeholder bodies until the audio work lands.
void configureAudioSessionAtLaunch(platform::Platform&) {}
void applyAudioRoute(platform::Platform&, const std::string&) {}
void enforceSpeakerOnRouteChange(platform::Platform&, const platform::Notification&) {}
const std::set<std::string>& externalOutputPortTypes() { static const std::set<std::string> s; return s; }
bool hasExternalOutput(const platform::AudioSessionRouteDescription&) { return false; }
std::string routeChangeReasonName(const std::optional<platform::Json>&) { return "unknown"; }
std::string describePorts(const std::vector<platform::AudioSessionPortDescription>&) { return "None"; }
void KestranePlatformNative::handleRouteChange(const platform::Notification&) {}
}  // namespace kestrane
