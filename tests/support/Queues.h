// Queue doubles for the tests and benchmarks. Both keep the queue contract
// (platform/Dispatch.h): posts from any thread, nothing run inside the post, one
// item at a time, and an exact isCurrent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Dispatch.h"
#include "platform/foundation/Mutex.h"

namespace testsupport {

// Work waits until a thread runs it: `drain` runs what is queued and what that
// posts, `runNext` waits (real time, bounded) for one item. A timer's delay is
// not waited for: it runs at the next drain, in posting order.
//
// A main queue (Home::MakingThread) belongs to the thread that made it, as the
// main queue belongs to the main thread: it is current there at any time, and
// inside its items. A completion queue (Home::ItemsOnly) is current only inside
// its items.
class PumpedQueue : public platform::Queue {
 public:
  enum class Home { MakingThread, ItemsOnly };
  explicit PumpedQueue(Home home = Home::MakingThread);
  void async(platform::Work work) override;
  void after(double seconds, platform::Work work) override { async(std::move(work)); }
  bool isCurrent() const override;
  // Runs what is queued now, and what that posts; returns how many ran.
  std::size_t drain();
  // Runs the next item; false when none came within `timeout`.
  bool runNext(std::chrono::milliseconds timeout);
  std::size_t pending() const;

 private:
  void run(platform::Work& work);

  mutable platform::Mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<platform::Work> work_ GUARDED_BY(mutex_);
  const Home home_;
  const std::thread::id maker_ = std::this_thread::get_id();
  std::thread::id runner_ GUARDED_BY(mutex_);  // the thread inside an item, if any
};

// A serial queue on a worker thread of its own, current on that thread only.
// Counts the items it has run.
class ThreadQueue : public platform::Queue {
 public:
  ThreadQueue();
  ~ThreadQueue() override;
  void async(platform::Work work) override { after(0, std::move(work)); }
  void after(double seconds, platform::Work work) override;
  bool isCurrent() const override { return std::this_thread::get_id() == worker_; }
  // Waits until `count` items in all have run; false on timeout.
  bool waitForRuns(std::size_t count, std::chrono::milliseconds timeout);
  std::size_t runs() const;
  // Waits until everything posted before this call has run.
  void sync();

 private:
  using Clock = std::chrono::steady_clock;
  mutable platform::Mutex mutex_;
  std::condition_variable_any wake_, ran_;
  std::multimap<Clock::time_point, platform::Work> pending_ GUARDED_BY(mutex_);
  std::size_t runs_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
  std::thread::id worker_;
};

// Queues by name, to say which of them the calling code is on.
using NamedQueues = std::vector<std::pair<std::string, platform::QueueRef>>;
// The name of the first of `queues` that is current; "" when none is.
std::string currentQueueName(const NamedQueues& queues);

}  // namespace testsupport
