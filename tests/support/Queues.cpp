#include "tests/support/Queues.h"

#include <future>

namespace testsupport {

PumpedQueue::PumpedQueue(Home home) : home_(home) {}

void PumpedQueue::async(platform::Work work) {
  {
    platform::MutexLock lock(mutex_);
    work_.push_back(std::move(work));
  }
  ready_.notify_all();
}

bool PumpedQueue::isCurrent() const {
  const auto self = std::this_thread::get_id();
  platform::MutexLock lock(mutex_);
  return runner_ == self || (home_ == Home::MakingThread && self == maker_);
}

void PumpedQueue::run(platform::Work& work) {
  std::thread::id outer;
  {
    platform::MutexLock lock(mutex_);
    outer = runner_;
    runner_ = std::this_thread::get_id();
  }
  if (work) work();
  work = nullptr;  // what the item holds goes while it still counts as running
  platform::MutexLock lock(mutex_);
  runner_ = outer;
}

std::size_t PumpedQueue::drain() {
  std::size_t ran = 0;
  for (;;) {
    platform::Work work;
    {
      platform::MutexLock lock(mutex_);
      if (work_.empty()) return ran;
      work = std::move(work_.front());
      work_.pop_front();
    }
    run(work);
    ++ran;
  }
}

bool PumpedQueue::runNext(std::chrono::milliseconds timeout) {
  platform::Work work;
  {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    platform::MutexLock lock(mutex_);
    while (work_.empty())
      if (ready_.wait_until(mutex_, deadline) == std::cv_status::timeout && work_.empty()) return false;
    work = std::move(work_.front());
    work_.pop_front();
  }
  run(work);
  return true;
}

std::size_t PumpedQueue::pending() const {
  platform::MutexLock lock(mutex_);
  return work_.size();
}

ThreadQueue::ThreadQueue() {
  thread_ = std::thread([this] {
    platform::MutexLock lock(mutex_);
    while (true) {
      if (stopping_) return;
      if (pending_.empty()) {
        wake_.wait(mutex_);
        continue;
      }
      auto first = pending_.begin();
      if (first->first > Clock::now()) {
        wake_.wait_until(mutex_, first->first);
        continue;
      }
      platform::Work work = std::move(first->second);
      pending_.erase(first);
      lock.unlock();
      if (work) work();
      work = nullptr;
      lock.lock();
      ++runs_;
      ran_.notify_all();
    }
  });
  worker_ = thread_.get_id();
}

ThreadQueue::~ThreadQueue() {
  {
    platform::MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void ThreadQueue::after(double seconds, platform::Work work) {
  if (!(seconds > 0)) seconds = 0;
  {
    platform::MutexLock lock(mutex_);
    auto due = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    pending_.emplace(due, std::move(work));  // equal keys keep their order of insertion
  }
  wake_.notify_all();
}

bool ThreadQueue::waitForRuns(std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  platform::MutexLock lock(mutex_);
  while (runs_ < count)
    if (ran_.wait_until(mutex_, deadline) == std::cv_status::timeout) return runs_ >= count;
  return true;
}

void ThreadQueue::sync() {
  std::promise<void> done;
  async([&done] { done.set_value(); });
  done.get_future().wait();
}

std::size_t ThreadQueue::runs() const {
  platform::MutexLock lock(mutex_);
  return runs_;
}

std::string currentQueueName(const NamedQueues& queues) {
  for (const auto& [name, queue] : queues)
    if (queue && queue->isCurrent()) return name;
  return "";
}

}  // namespace testsupport
