// Audio-session profiles, the page's output choice and the route-change
// observers. The bridge's handleRouteChange is defined with these.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace kestrane {

void configureAudioSessionAtLaunch(platform::Platform& platform);
void applyAudioRoute(platform::Platform& platform, const std::string& route);
void enforceSpeakerOnRouteChange(platform::Platform& platform, const platform::Notification& notification);

const std::set<std::string>& externalOutputPortTypes();
bool hasExternalOutput(const platform::AudioSessionRouteDescription& route);
std::string routeChangeReasonName(const std::optional<platform::Json>& userInfo);
std::string describePorts(const std::vector<platform::AudioSessionPortDescription>& ports);

}  // namespace kestrane
