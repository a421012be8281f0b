// Wall clocks for the tests and benchmarks, safe to read and set from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/Foundation.h"
#include "platform/foundation/Mutex.h"

namespace testsupport {

// Stands at the time it was given (seconds since 1970) until it is set again.
class FixedClock : public platform::Clock {
 public:
  explicit FixedClock(double seconds) : seconds_(seconds) {}
  platform::Date now() override { return {seconds_.load()}; }
  void set(double seconds) { seconds_ = seconds; }

 private:
  std::atomic<double> seconds_;
};

// Runs at real speed from the time it was last set.
class RunningClock : public platform::Clock {
 public:
  explicit RunningClock(double start) { set(start); }
  void set(double seconds) {
    platform::MutexLock lock(mutex_);
    base_ = seconds;
    since_ = std::chrono::steady_clock::now();
  }
  platform::Date now() override {
    platform::MutexLock lock(mutex_);
    return {base_ + std::chrono::duration<double>(std::chrono::steady_clock::now() - since_).count()};
  }

 private:
  platform::Mutex mutex_;
  double base_ GUARDED_BY(mutex_) = 0;
  std::chrono::steady_clock::time_point since_ GUARDED_BY(mutex_);
};

}  // namespace testsupport
