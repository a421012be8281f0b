#include "SimCore.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <regex>
#include <stdexcept>

namespace sim {

// Whole seconds and the fraction are converted apart: a date-sized number of
// nanoseconds is beyond a double's exact range, and 1740819600.25 s must come
// back as exactly that.
Scheduler::Ticks Scheduler::ticksFromSeconds(double seconds) {
  if (!(seconds == seconds)) return 0;  // NaN counts as zero
  constexpr double limit = 9.2e9;       // seconds; the clock saturates beyond
  if (seconds >= limit) return static_cast<Ticks>(limit * 1e9);
  if (seconds <= -limit) return -static_cast<Ticks>(limit * 1e9);
  const double whole = std::floor(seconds);
  return static_cast<Ticks>(whole) * 1'000'000'000 + std::llround((seconds - whole) * 1e9);
}

double Scheduler::secondsFromTicks(Ticks ticks) {
  Ticks whole = ticks / 1'000'000'000, rest = ticks % 1'000'000'000;
  if (rest < 0) {
    rest += 1'000'000'000;
    --whole;
  }
  return static_cast<double>(whole) + static_cast<double>(rest) / 1e9;
}

Scheduler::Ticks Scheduler::later(double seconds) const {
  const Ticks delta = seconds > 0 ? ticksFromSeconds(seconds) : 0;
  return delta > std::numeric_limits<Ticks>::max() - now_ ? std::numeric_limits<Ticks>::max() : now_ + delta;
}

void Scheduler::scheduleAfter(double delay, const std::string& queueName, platform::Work work) {
  scheduleAt(later(delay), queueName, std::move(work));
}

void Scheduler::scheduleAt(Ticks due, const std::string& queueName, platform::Work work) {
  if (due < now_) due = now_;
  items_.push(Item{due, seq_++, queueName, std::move(work)});
}

void Scheduler::scheduleTimer(double delay, const std::string& queueName, platform::Work work) {
  if (!promisedOrderOnly_) {
    scheduleAfter(delay, queueName, std::move(work));
    return;
  }
  items_.push(Item{later(delay), timerSeq_--, queueName, std::move(work)});
}

std::optional<double> Scheduler::nextDue() const {
  if (items_.empty()) return std::nullopt;
  return secondsFromTicks(items_.top().due);
}

std::optional<Scheduler::Ticks> Scheduler::nextDueTicks() const {
  if (items_.empty()) return std::nullopt;
  return items_.top().due;
}

const std::string& Scheduler::mainQueueName() {
  static const std::string name = kMainQueue;
  return name;
}

std::size_t Scheduler::runUntilTicks(Ticks until) {
  std::size_t ran = 0;
  while (!items_.empty() && items_.top().due <= until) {
    // The queue holds const items; the work is moved out before the pop.
    Item& top = const_cast<Item&>(items_.top());
    platform::Work work = std::move(top.work);
    const std::string queue = std::move(top.queue);
    if (top.due > now_) now_ = top.due;
    items_.pop();
    ++ran;
    struct Running {  // restored when the item returns or throws
      const std::string*& slot;
      const std::string* outer;
      ~Running() { slot = outer; }
    } running{running_, running_};
    running_ = &queue;
    if (work) work();
  }
  if (until > now_) now_ = until;
  return ran;
}

void EffectLog::record(const std::string& kind, Json fields) {
  Json e = Json::object();
  e["t"] = scheduler_.now();
  e["queue"] = scheduler_.currentQueue();
  e["kind"] = kind;
  if (fields.is_object())
    for (auto& [k, v] : fields.items()) e[k] = v;
  effects_.push_back(std::move(e));
  if (listener_) listener_(effects_.back());
}

std::vector<Json> EffectLog::ofKind(const std::string& kindPrefix) const {
  std::vector<Json> out;
  for (const auto& e : effects_) {
    const std::string& k = e["kind"].get_ref<const std::string&>();
    if (k.compare(0, kindPrefix.size(), kindPrefix) == 0) out.push_back(e);
  }
  return out;
}

const std::vector<std::string>& Failures::operations() {
  static const std::vector<std::string> names = {
      "audio.setCategory",
      "audio.setActive",
      "audio.override",
      "notification.requestAuthorization",
      "notification.requestAuthorization.granted",
      "notification.add",
      "keychain.copyMatching",
      "keychain.add",
      "keychain.delete",
      "keychain.transaction",
      "random.copyBytes",
      "http.request",
  };
  return names;
}

void Failures::failNext(const std::string& operation, std::string detail) {
  const auto& known = operations();
  if (std::find(known.begin(), known.end(), operation) == known.end()) {
    std::string list;
    for (const auto& name : known) list += (list.empty() ? "" : ", ") + name;
    throw std::invalid_argument("no operation \"" + operation + "\" can fail (known: " + list + ")");
  }
  armed_[operation].push_back(std::move(detail));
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
