// The simulated device's core: a virtual clock, deterministic queues, the log of
// effects, and failures on demand.
//
// Contract:
//  - Everything runs on one thread. Time moves only when `runFor`/`runUntil` move
//    it; work runs in order of due time, then of posting (FIFO).
//  - A post never runs inside the call that posts it.
//  - Every effect the system has on the device is recorded with the virtual time
//    at which it happened and the queue it was made on.
//  - The one thread is the main thread whenever no item runs (a test or a driver
//    calling in plays the host calling the app), and the queue of the item
//    running otherwise: the queue named `Scheduler::kMainQueue` is current outside
//    every item, any queue inside its own items only. Another thread (a real
//    service's worker) is no queue's: every queue's `isCurrent` answers false
//    there, the main queue's included.
//  - A failure armed with `failNext(operation, detail)` makes the next call of
//    that operation fail; `detail` is the error description (or status) to use.
//    Arming an operation the device does not have (Failures::operations())
//    throws std::invalid_argument: a misspelt name would otherwise never fail.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"

namespace sim {

using platform::Json;

// Virtual time is kept in whole nanoseconds, so that delays add up exactly
// (0.4 s taken ten times is 4 s, not 4.000000000000001 s).
class Scheduler {
 public:
  using Ticks = std::int64_t;  // nanoseconds since 1970
  static Ticks ticksFromSeconds(double seconds);
  static double secondsFromTicks(Ticks ticks);

  // The name of the main queue, current outside every item.
  static constexpr const char* kMainQueue = "main";

  explicit Scheduler(double startSeconds = 0) : now_(ticksFromSeconds(startSeconds)) {}
  // The queue the running code is on: the running item's, or the main queue's.
  // Asked on the simulated thread only.
  const std::string& currentQueue() const { return running_ ? *running_ : mainQueueName(); }
  // Whether the caller runs on the simulated thread (the one that made the scheduler).
  bool onOwnThread() const { return std::this_thread::get_id() == thread_; }
  double now() const { return secondsFromTicks(now_); }
  Ticks nowTicks() const { return now_; }
  // Schedules `work` at absolute virtual time `due` (clamped to now).
  void schedule(double due, const std::string& queueName, platform::Work work) {
    scheduleAt(ticksFromSeconds(due), queueName, std::move(work));
  }
  // Schedules `work` `delay` seconds from now (a negative delay counts as zero).
  void scheduleAfter(double delay, const std::string& queueName, platform::Work work);
  void scheduleAt(Ticks due, const std::string& queueName, platform::Work work);
  // A timer (Queue::after) `delay` seconds from now. By default it takes its turn
  // in posting order like any item. With `promisedOrderOnly` the scheduler keeps
  // only what a real dispatch queue promises, so a test shows the system relies
  // on nothing more: timers due at the same time run in reverse posting order,
  // and after every item posted with `scheduleAt`/`scheduleAfter` (Queue::async)
  // due at that time, even ones posted later.
  void scheduleTimer(double delay, const std::string& queueName, platform::Work work);
  void setPromisedOrderOnly(bool on) { promisedOrderOnly_ = on; }
  bool promisedOrderOnly() const { return promisedOrderOnly_; }
  // Runs everything due at or before `until`, moving the clock to each item's due
  // time and finally to `until`. Returns the number of items run.
  std::size_t runUntil(double until) { return runUntilTicks(ticksFromSeconds(until)); }
  std::size_t runUntilTicks(Ticks until);
  std::size_t runFor(double seconds) { return runUntilTicks(later(seconds)); }
  // Now plus `seconds` (negative counts as zero), saturating.
  Ticks later(double seconds) const;
  // Moves the clock on by `seconds` without running anything: the thread is
  // held (a call that blocks). What fell due meanwhile runs late, in order.
  void advance(double seconds) { now_ = later(seconds); }
  // Runs what is due now (work posted while running runs too).
  std::size_t drain() { return runUntilTicks(now_); }
  std::size_t pendingCount() const { return items_.size(); }
  // Drops every pending item unrun (a device going away).
  void clear() { items_ = {}; }
  // The due time of the earliest pending item, if any.
  std::optional<double> nextDue() const;
  std::optional<Ticks> nextDueTicks() const;

 private:
  struct Item {
    Ticks due;
    std::uint64_t seq;
    std::string queue;
    platform::Work work;
  };
  struct Later {
    bool operator()(const Item& a, const Item& b) const { return a.due != b.due ? a.due > b.due : a.seq > b.seq; }
  };
  static const std::string& mainQueueName();
  const std::thread::id thread_ = std::this_thread::get_id();
  Ticks now_;
  std::uint64_t seq_ = 0;
  const std::string* running_ = nullptr;  // the running item's queue name; null between items
  // Sequence numbers of timers in the promised-order mode count down from the
  // top, so they sort after every ordinary item and in reverse among themselves.
  std::uint64_t timerSeq_ = std::numeric_limits<std::uint64_t>::max();
  bool promisedOrderOnly_ = false;
  std::priority_queue<Item, std::vector<Item>, Later> items_;
};

class SimQueue : public platform::Queue {
 public:
  SimQueue(Scheduler& scheduler, std::string name) : scheduler_(scheduler), name_(std::move(name)) {}
  void async(platform::Work work) override { scheduler_.scheduleAfter(0, name_, std::move(work)); }
  void after(double seconds, platform::Work work) override {
    scheduler_.scheduleTimer(seconds, name_, std::move(work));
  }
  bool isCurrent() const override { return scheduler_.onOwnThread() && scheduler_.currentQueue() == name_; }
  const std::string& name() const { return name_; }

 private:
  Scheduler& scheduler_;
  std::string name_;
};

class EffectLog {
 public:
  explicit EffectLog(const Scheduler& scheduler) : scheduler_(scheduler) {}
  // Records {t, queue, kind, ...fields}, `queue` the name of the queue it was
  // made on (Scheduler::currentQueue). `fields` must be an object (or null).
  void record(const std::string& kind, Json fields = Json::object());
  // Called with each effect as it is recorded (null: none).
  void setListener(std::function<void(const Json&)> listener) { listener_ = std::move(listener); }
  const std::vector<Json>& all() const { return effects_; }
  std::vector<Json> ofKind(const std::string& kindPrefix) const;
  void clear() { effects_.clear(); }

 private:
  const Scheduler& scheduler_;
  std::vector<Json> effects_;
  std::function<void(const Json&)> listener_;
};

class Failures {
 public:
  // Throws std::invalid_argument naming the known operations when `operation`
  // is not one of them.
  void failNext(const std::string& operation, std::string detail);
  // The operations whose calls can be made to fail, in the order they are
  // documented (hosts/sim/README.md lists the same).
  static const std::vector<std::string>& operations();
  // The detail of an armed failure of `operation`, consumed; empty if none.
  std::optional<std::string> take(const std::string& operation);
  void clear() { armed_.clear(); }

 private:
  std::map<std::string, std::deque<std::string>> armed_;
};

class WebStorage;

// What every simulated service is built with.
struct SimContext {
  Scheduler& scheduler;
  EffectLog& effects;
  Failures& failures;
  // The device's localStorage (null: each web view keeps its own).
  WebStorage* webStorage = nullptr;
  // What an origin serves its pages (the host's, for documents it loaded from
  // files): a file's text by its path on the origin ("/js/app.js"), and the
  // page script of the document at a path; nullopt: nothing there, and unset:
  // the origin serves nothing.
  using Served = std::function<std::optional<std::string>(const std::string& origin, const std::string& path)>;
  Served servedFile = nullptr;
  Served servedPage = nullptr;
};

// An error for an armed failure: a detail such as
//   Error Domain=NSOSStatusErrorDomain Code=-50 "(null)"
// is kept verbatim as the error's full description; its domain and code are read
// from it when it has that form.
platform::Error errorFromDetail(const std::string& detail);

}  // namespace sim
