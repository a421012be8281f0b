#include "SystemClock.h"

#include <chrono>

namespace linuxp {

platform::Date SystemClock::now() {
  using namespace std::chrono;
  return {duration<double>(system_clock::now().time_since_epoch()).count()};
}

}  // namespace linuxp
