// What a service reported from its own threads, kept in order, for a test thread
// to wait on (real time, bounded) and then read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/foundation/Mutex.h"

namespace testsupport {

template <class Entry>
class WaitableLog {
 public:
  void add(Entry entry) {
    platform::MutexLock lock(mutex_);
    entries_.push_back(std::move(entry));
    added_.notify_all();
  }
  // True once `count` entries in all are kept; false when `seconds` pass first.
  bool waitFor(std::size_t count, double seconds) {
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    platform::MutexLock lock(mutex_);
    while (entries_.size() < count)
      if (added_.wait_until(mutex_, deadline) == std::cv_status::timeout) return entries_.size() >= count;
    return true;
  }
  std::vector<Entry> all() const {
    platform::MutexLock lock(mutex_);
    return entries_;
  }

 private:
  mutable platform::Mutex mutex_;
  std::condition_variable_any added_;
  std::vector<Entry> entries_ GUARDED_BY(mutex_);
};

}  // namespace testsupport
