// Bytes of the native heap in use now: the sanitizer allocator's count in
// sanitizer builds, glibc's otherwise. JavaScriptCore's own heap is not malloc
// and is not counted.
#pragma once

#include <malloc.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// From the sanitizer runtime (sanitizer/allocator_interface.h, which gcc does
// not install).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace loadtest {

inline std::size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

}  // namespace loadtest
