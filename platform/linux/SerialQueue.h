// A serial queue on a worker thread of its own (platform/Dispatch.h).
#pragma once

#include <string>

#include "platform/Platform.h"

namespace linuxp {

// One item at a time, equal due times in posting order, delays on the monotonic
// clock. Destroying the queue drops the work that has not started; it may be
// destroyed from one of its own work items.
platform::QueueRef makeSerialQueue(const std::string& threadName);

}  // namespace linuxp
