#include "SimDefaults.h"

namespace sim {
// Placeholder bodies until the update work lands.
std::optional<platform::DefaultsValue> SimUserDefaults::objectForKey(const std::string&) { return std::nullopt; }
void SimUserDefaults::setObject(const std::string&, const platform::DefaultsValue&) {}
void SimUserDefaults::removeObjectForKey(const std::string&) {}
Json SimUserDefaults::snapshot() const { return Json::object(); }
Json defaultsValueToJson(const platform::DefaultsValue&) { return Json::object(); }
std::optional<platform::DefaultsValue> defaultsValueFromJson(const std::string&, const Json&) { return std::nullopt; }
void SimURLSession::dataTask(const platform::URLRequest&, platform::DataTaskCompletion) {}
void SimURLSession::respond(std::string, int, std::string, double) {}
}  // namespace sim
