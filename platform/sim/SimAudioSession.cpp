#include "SimAudioSession.h"

namespace sim {
// Placeholder bodies until the audio work lands.
SimAudioSession::SimAudioSession(SimContext& c, std::shared_ptr<platform::NotificationCenter> n) : context_(c), center_(std::move(n)) {}
std::optional<platform::Error> SimAudioSession::setCategory(const std::string&, const std::string&, std::uint64_t) { return std::nullopt; }
std::optional<platform::Error> SimAudioSession::setActive(bool, std::uint64_t) { return std::nullopt; }
std::string SimAudioSession::category() { return category_; }
platform::AudioSessionRouteDescription SimAudioSession::currentRoute() { return route_; }
std::optional<platform::Error> SimAudioSession::overrideOutputAudioPort(platform::AudioPortOverride) { return std::nullopt; }
void SimAudioSession::changeRoute(platform::AudioSessionRouteDescription, std::optional<Json>, bool) {}
}  // namespace sim
