/*
 * Keeps typed defaults values in a locked map and answers URL requests from a list of canned
 * answers, all in virtual time. Writes, removals, requests and their outcomes go to the effect
 * log. A request is logged first; then an armed failure, a missing answer and a timeout are
 * checked in that order. Whatever the outcome, it is posted on the session's queue, so a
 * completion does not run inside dataTask.
 */
#include "SimDefaults.h"

#include <cmath>

#include "platform/Base64.h"

namespace sim {

// The tag is needed because JSON alone cannot tell a date from a double, or data from a string: a
// date of 5 s becomes type "date", value 5.0.
Json defaultsValueToJson(const platform::DefaultsValue& value) {
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, platform::Date>)
          return {{"type", "date"}, {"value", v.secondsSince1970}};
        else if constexpr (std::is_same_v<T, std::int64_t>)
          return {{"type", "integer"}, {"value", v}};
        else if constexpr (std::is_same_v<T, std::string>)
          return {{"type", "string"}, {"value", v}};
        else if constexpr (std::is_same_v<T, platform::Bytes>)
          return {{"type", "data"}, {"value", platform::base64Encode(v)}};
        else if constexpr (std::is_same_v<T, bool>)
          return {{"type", "bool"}, {"value", v}};
        else
          return {{"type", "double"}, {"value", v}};
      },
      value);
}

// The tag and the JSON kind must agree, otherwise the result is empty: "integer" with 3.5 gives
// nothing, while "double" with 3 gives 3.0.
std::optional<platform::DefaultsValue> defaultsValueFromJson(const std::string& type, const Json& value) {
  if (type == "date" && value.is_number()) return platform::Date{value.get<double>()};
  if (type == "integer" && value.is_number_integer()) {
    // Converting an unsigned number above INT64_MAX would wrap: 9223372036854775808 would turn
    // negative, so it is refused.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return std::nullopt;
    return value.get<std::int64_t>();
  }
  if (type == "string" && value.is_string()) return value.get<std::string>();
  if (type == "data" && value.is_string()) {
    auto bytes = platform::base64Decode(value.get_ref<const std::string&>());
    if (!bytes) return std::nullopt;
    return *bytes;
  }
  if (type == "bool" && value.is_boolean()) return value.get<bool>();
  if (type == "double" && value.is_number()) return value.get<double>();
  return std::nullopt;
}

std::optional<platform::DefaultsValue> SimUserDefaults::objectForKey(const std::string& key) {
  platform::MutexLock lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void SimUserDefaults::setObject(const std::string& key, const platform::DefaultsValue& value) {
  platform::MutexLock lock(mutex_);
  // Storing and logging happen under one lock, so the log lists concurrent writes in the order the
  // map took them.
  values_.insert_or_assign(key, value);
  Json fields = defaultsValueToJson(value);
  fields["key"] = key;
  context_.effects.record("defaults.set", std::move(fields));
}

void SimUserDefaults::removeObjectForKey(const std::string& key) {
  platform::MutexLock lock(mutex_);
  // Removing an absent key changes nothing but is still logged.
  values_.erase(key);
  context_.effects.record("defaults.remove", {{"key", key}});
}

Json SimUserDefaults::snapshot() const {
  platform::MutexLock lock(mutex_);
  Json out = Json::object();
  for (const auto& [key, value] : values_) out[key] = defaultsValueToJson(value);
  return out;
}

namespace {

// The request's path and query, as canned answers are keyed.
std::string pathAndQuery(const platform::URL& url) {
  // A URL that cannot be split gives an empty string, which only an empty prefix matches.
  auto parts = platform::URLComponents::fromURL(url);
  if (!parts) return {};
  std::string out = parts->path;
  if (parts->percentEncodedQuery) out += "?" + *parts->percentEncodedQuery;
  return out;
}

platform::Error urlError(std::int64_t code, const char* description) {
  platform::Error e;
  e.domain = "NSURLErrorDomain";
  e.code = code;
  e.userInfo = {{"NSLocalizedDescription", description}};
  return e;
}

}  // namespace

void SimURLSession::respond(std::string pathPrefix, int status, std::string body, double delay) {
  answers_.push_back(Answer{std::move(pathPrefix), status, std::move(body), delay});
}

void SimURLSession::dataTask(const platform::URLRequest& request, platform::DataTaskCompletion completion) {
  const std::string url = request.url.absoluteString();
  context_.effects.record("http.request", {{"url", url},
                                           {"method", request.httpMethod},
                                           {"timeout", request.timeoutInterval},
                                           {"cachePolicy", static_cast<int>(request.cachePolicy)}});
  auto fail = [this, url, completion](double after, platform::Error error) {
    queue_->after(after, [this, url, completion, error] {
      context_.effects.record("http.failure", {{"url", url}});
      completion(std::nullopt, std::nullopt, error);
    });
  };
  // Taken before the answers are searched, so the armed failure is used up even when no answer
  // would have matched.
  if (auto detail = context_.failures.take("http.request")) return fail(0, errorFromDetail(*detail));

  const std::string target = pathAndQuery(request.url);
  const Answer* answer = nullptr;
  // The order of the respond calls decides: with "/a" added before "/a/b", a request for "/a/b"
  // gets the answer of "/a".
  for (const auto& a : answers_)
    if (target.compare(0, a.prefix.size(), a.prefix) == 0) {
      answer = &a;
      break;
    }
  if (!answer) return fail(0, urlError(-1004, "Could not connect to the server."));
  // Only a positive, finite timeout cuts the exchange.
  double timeout = request.timeoutInterval;
  // With a timeout of 30, a delay of 30 fails at 30 and a delay of 29 is answered at 29.
  if (std::isfinite(timeout) && timeout > 0 && answer->delay >= timeout)
    return fail(timeout, urlError(-1001, "The request timed out."));

  // Status and body are copied because a later respond may reallocate answers_ before this work
  // runs, leaving the pointer dangling.
  queue_->after(answer->delay, [this, url, completion, status = answer->status, body = answer->body] {
    context_.effects.record("http.response", {{"url", url}, {"status", status}});
    completion(body, platform::URLResponse{status}, std::nullopt);
  });
}

}  // namespace sim
