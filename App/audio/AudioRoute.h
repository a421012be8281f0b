// Audio-session profiles, the page's output choice and the route-change
// observers.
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
// The bridge's observer: during a call (play-and-record) with an external
// output, clears the speaker override. Runs on the posting thread, so it touches
// only the platform's thread-safe audio session and line sink.
void keepExternalOutputOnRouteChange(platform::Platform& platform);

const std::set<std::string>& externalOutputPortTypes();
bool hasExternalOutput(const platform::AudioSessionRouteDescription& route);
std::string routeChangeReasonName(const std::optional<platform::Json>& userInfo);
std::string describePorts(const std::vector<platform::AudioSessionPortDescription>& ports);

}  // namespace kestrane
