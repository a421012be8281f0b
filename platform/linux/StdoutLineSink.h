// Standard output as the platform's line sink: whole lines, flushed at once,
// never interleaved with another thread's line. Thread-safe.
#pragma once

#include <string>

#include "platform/Platform.h"
#include "platform/foundation/Mutex.h"

namespace linuxp {

class StdoutLineSink : public platform::LineSink {
 public:
  void writeLine(const std::string& line) override;

 private:
  platform::Mutex mutex_;  // held over each whole line
};

}  // namespace linuxp
