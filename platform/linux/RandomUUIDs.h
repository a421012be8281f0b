// Random (version 4) UUIDs as the platform's UUID source, upper-case canonical
// text ("6BA7B810-9DAD-41D1-80B4-00C04FD430C8"). Thread-safe.
#pragma once

#include <string>

#include "platform/Platform.h"

namespace linuxp {

class RandomUUIDs : public platform::UUIDSource {
 public:
  std::string randomUUIDString() override;
};

}  // namespace linuxp
