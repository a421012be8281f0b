// KESTRANE_ASSERT_ON(queue): the first line of a function that must run on
// `queue` (a platform::Queue), in practice the main queue: the bridge's state
// (the attached web view, the document being answered, the kept report line) is
// the main thread's alone, and a call from a completion queue would race it.
// Where KESTRANE_QUEUE_CHECKS is defined (debug builds, the sanitizer presets) a
// call off the queue writes the function's name to the standard error and aborts;
// elsewhere the line compiles to nothing and `queue` is not evaluated.
#pragma once

#if defined(KESTRANE_QUEUE_CHECKS)

#include <cstdio>
#include <cstdlib>

#include "platform/Dispatch.h"

namespace kestrane {

[[noreturn]] inline void offQueue(const char* function, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: %s called off its queue\n", file, line, function);
  std::fflush(stderr);
  std::abort();
}

}  // namespace kestrane

#define KESTRANE_ASSERT_ON(queue) \
  ((queue).isCurrent() ? static_cast<void>(0) : ::kestrane::offQueue(__func__, __FILE__, __LINE__))

#else

#define KESTRANE_ASSERT_ON(queue) static_cast<void>(0)

#endif
