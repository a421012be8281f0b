// What a service reported from its own threads, kept in order, for a test thread
// to wait on (real time, bounded) and then read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace testsupport {

template <class Entry>
class WaitableLog {
 public:
  void add(Entry entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    added_.notify_all();
  }
  // True once `count` entries in all are kept; false when `seconds` pass first.
  bool waitFor(std::size_t count, double seconds) {
    std::unique_lock lock(mutex_);
    return added_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return entries_.size() >= count; });
  }
  std::vector<Entry> all() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable added_;
  std::vector<Entry> entries_;
};

}  // namespace testsupport
