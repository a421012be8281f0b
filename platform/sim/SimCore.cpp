#include "SimCore.h"

#include <regex>

namespace sim {

void Scheduler::schedule(double due, const std::string& queueName, platform::Work work) {
  if (due < now_) due = now_;
  items_.push(Item{due, seq_++, queueName, std::move(work)});
}

std::optional<double> Scheduler::nextDue() const {
  if (items_.empty()) return std::nullopt;
  return items_.top().due;
}

std::size_t Scheduler::runUntil(double until) {
  std::size_t ran = 0;
  while (!items_.empty() && items_.top().due <= until) {
    Item item = items_.top();
    items_.pop();
    if (item.due > now_) now_ = item.due;
    ++ran;
    if (item.work) item.work();
  }
  if (until > now_) now_ = until;
  return ran;
}

void EffectLog::record(const std::string& kind, Json fields) {
  Json e = Json::object();
  e["t"] = scheduler_.now();
  e["kind"] = kind;
  if (fields.is_object())
    for (auto& [k, v] : fields.items()) e[k] = v;
  effects_.push_back(std::move(e));
}

std::vector<Json> EffectLog::ofKind(const std::string& kindPrefix) const {
  std::vector<Json> out;
  for (const auto& e : effects_) {
    const std::string& k = e["kind"].get_ref<const std::string&>();
    if (k.compare(0, kindPrefix.size(), kindPrefix) == 0) out.push_back(e);
  }
  return out;
}

std::optional<std::string> Failures::take(const std::string& operation) {
  auto it = armed_.find(operation);
  if (it == armed_.end() || it->second.empty()) return std::nullopt;
  std::string d = std::move(it->second.front());
  it->second.pop_front();
  if (it->second.empty()) armed_.erase(it);
  return d;
}

platform::Error errorFromDetail(const std::string& detail) {
  platform::Error e;
  e.verbatim = detail;
  static const std::regex form(R"(^Error Domain=(\S+) Code=(-?\d+))");
  std::smatch m;
  if (std::regex_search(detail, m, form)) {
    e.domain = m[1];
    try {
      e.code = std::stoll(m[2]);
    } catch (...) {
    }
  } else {
    e.domain = "SimulatedErrorDomain";
    e.code = -1;
  }
  return e;
}

}  // namespace sim
