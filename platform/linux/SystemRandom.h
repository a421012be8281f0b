// The operating system's secure random source (getrandom), as the platform's
// RandomSource. Thread-safe; a failure of the system source answers
// errSecNotAvailable with the buffer cleared.
#pragma once

#include <memory>

#include "platform/Platform.h"

namespace linuxp {

std::shared_ptr<platform::RandomSource> makeSystemRandom();

}  // namespace linuxp
