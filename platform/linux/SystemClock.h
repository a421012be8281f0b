// The system's wall clock as the platform's Clock: seconds since 1970 in UTC,
// as set on the machine (it may jump when the clock is set). Thread-safe.
#pragma once

#include "platform/Platform.h"

namespace linuxp {

class SystemClock : public platform::Clock {
 public:
  platform::Date now() override;
};

}  // namespace linuxp
