// The simulated user defaults and URL session.
//
// Effects: "defaults.set" {key, type, value}, "defaults.remove" {key};
// "http.request" {url, method, timeout, cachePolicy}, "http.response" {url,
// status} or "http.failure" {url}.
// Canned answers: `respond(pathPrefix, status, body, delay)`: the first answer
// whose prefix starts the request's path (and query) serves it, after `delay`
// virtual seconds, on the session's queue; a request that no answer serves fails
// at once (no body). A delay at or above the request's timeout fails it at the
// timeout. Failures: "http.request" (the request fails at once).
#pragma once

#include <map>

#include "SimCore.h"
#include "platform/foundation/Mutex.h"

namespace sim {

class SimUserDefaults : public platform::UserDefaults {
 public:
  explicit SimUserDefaults(SimContext& context) : context_(context) {}
  std::optional<platform::DefaultsValue> objectForKey(const std::string& key) override;
  void setObject(const std::string& key, const platform::DefaultsValue& value) override;
  void removeObjectForKey(const std::string& key) override;
  // Test side: all values as {key: {type, value}}.
  Json snapshot() const;

 private:
  SimContext& context_;
  mutable platform::Mutex mutex_;
  std::map<std::string, platform::DefaultsValue> values_ GUARDED_BY(mutex_);
};

// {type, value} for a defaults value: type date|integer|string|data|bool|double;
// a date's value is seconds since 1970, data's is base64.
Json defaultsValueToJson(const platform::DefaultsValue& value);
std::optional<platform::DefaultsValue> defaultsValueFromJson(const std::string& type, const Json& value);

class SimURLSession : public platform::URLSession {
 public:
  SimURLSession(SimContext& context, platform::QueueRef queue) : context_(context), queue_(std::move(queue)) {}
  void dataTask(const platform::URLRequest& request, platform::DataTaskCompletion completion) override;
  void respond(std::string pathPrefix, int status, std::string body, double delay);

 private:
  struct Answer {
    std::string prefix;
    int status;
    std::string body;
    double delay;
  };
  SimContext& context_;
  platform::QueueRef queue_;
  std::vector<Answer> answers_;
};

}  // namespace sim
