// A mutex that clang's thread-safety analysis knows (-Wthread-safety), with
// the annotations the classes that take it use: a member written under the
// mutex is GUARDED_BY it, a function called with it held REQUIRES it. Under
// other compilers the annotations compile to nothing and Mutex is std::mutex.
//
// Condition waits take the Mutex itself (std::condition_variable_any), inside a
// loop written in the function that holds it: a predicate lambda would be a
// function of its own, which the analysis sees holding nothing.
#pragma once

#include <mutex>

#if defined(__clang__)
#define KESTRANE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KESTRANE_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) KESTRANE_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY KESTRANE_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) KESTRANE_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) KESTRANE_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) KESTRANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) KESTRANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) KESTRANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KESTRANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace platform {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds `mutex` for its scope; unlock() and lock() let it go and take it again
// inside the scope (around work that must run without it).
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() RELEASE() {
    mutex_.unlock();
    held_ = false;
  }
  void lock() ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

}  // namespace platform
