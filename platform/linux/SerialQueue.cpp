// A serial queue on a worker thread. The thread shares the queue's state, so the
// queue object may go away while the thread finishes its current item (the last
// owner of the queue is often a service released from inside a work item).
#include "SerialQueue.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <thread>

#include "platform/foundation/Mutex.h"

namespace linuxp {

namespace {

using Clock = std::chrono::steady_clock;

struct QueueState {
  platform::Mutex mutex;
  std::condition_variable_any wake;
  // Ordered by due time, then by posting order.
  std::map<std::pair<Clock::time_point, std::uint64_t>, platform::Work> work GUARDED_BY(mutex);
  std::uint64_t sequence GUARDED_BY(mutex) = 0;
  bool stopping GUARDED_BY(mutex) = false;
};

void runQueue(const std::shared_ptr<QueueState>& state) {
  platform::MutexLock lock(state->mutex);
  while (!state->stopping) {
    if (state->work.empty()) {
      state->wake.wait(state->mutex);
      continue;
    }
    auto first = state->work.begin();
    if (first->first.first > Clock::now()) {
      state->wake.wait_until(state->mutex, first->first.first);
      continue;
    }
    platform::Work item = std::move(first->second);
    state->work.erase(first);
    lock.unlock();
    if (item) item();
    item = nullptr;  // release what the item holds before taking the lock again
    lock.lock();
  }
}

class SerialQueue : public platform::Queue {
 public:
  explicit SerialQueue(const std::string& name) : state_(std::make_shared<QueueState>()) {
    thread_ = std::thread([state = state_] { runQueue(state); });
    pthread_setname_np(thread_.native_handle(), name.substr(0, 15).c_str());
    worker_ = thread_.get_id();
  }

  ~SerialQueue() override {
    std::map<std::pair<Clock::time_point, std::uint64_t>, platform::Work> dropped;
    {
      platform::MutexLock lock(state_->mutex);
      state_->stopping = true;
      dropped.swap(state_->work);
    }
    state_->wake.notify_all();
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();  // the thread ends when the current item returns
    else
      thread_.join();
  }

  void async(platform::Work work) override { after(0, std::move(work)); }
  // The worker thread runs nothing but this queue's items.
  bool isCurrent() const override { return std::this_thread::get_id() == worker_; }

  void after(double seconds, platform::Work work) override {
    // Negative, NaN and huge delays: now, now, and a day short of forever.
    if (!(seconds > 0)) seconds = 0;
    if (seconds > 1e9) seconds = 1e9;
    auto due = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    {
      platform::MutexLock lock(state_->mutex);
      if (state_->stopping) return;
      state_->work.emplace(std::make_pair(due, state_->sequence++), std::move(work));
    }
    state_->wake.notify_all();
  }

 private:
  std::shared_ptr<QueueState> state_;
  std::thread thread_;
  std::thread::id worker_;  // kept apart from thread_, which a detach clears
};

}  // namespace

platform::QueueRef makeSerialQueue(const std::string& threadName) { return std::make_shared<SerialQueue>(threadName); }

}  // namespace linuxp
