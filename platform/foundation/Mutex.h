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

// Mutex over std::mutex; RecursiveMutex over std::recursive_mutex, for a class
// whose locked call runs a caller's code that may call it again (the analysis
// sees each function alone, so it does not object to the inner lock).
template <typename Underlying>
class CAPABILITY("mutex") BasicMutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  Underlying mutex_;
};
using Mutex = BasicMutex<std::mutex>;
using RecursiveMutex = BasicMutex<std::recursive_mutex>;

// Holds `mutex` for its scope; unlock() and lock() let it go and take it again
// inside the scope (around work that must run without it).
template <typename MutexType>
class SCOPED_CAPABILITY BasicMutexLock {
 public:
  explicit BasicMutexLock(MutexType& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~BasicMutexLock() RELEASE() {
    if (held_) mutex_.unlock();
  }
  BasicMutexLock(const BasicMutexLock&) = delete;
  BasicMutexLock& operator=(const BasicMutexLock&) = delete;

  void unlock() RELEASE() {
    mutex_.unlock();
    held_ = false;
  }
  void lock() ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }

 private:
  MutexType& mutex_;
  bool held_ = true;
};
using MutexLock = BasicMutexLock<Mutex>;
using RecursiveMutexLock = BasicMutexLock<RecursiveMutex>;

}  // namespace platform
