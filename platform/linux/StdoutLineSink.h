// Standard output as the platform's line sink: whole lines, flushed at once,
// never interleaved with another thread's line. Thread-safe.
#pragma once

#include <mutex>
#include <string>

#include "platform/Platform.h"

namespace linuxp {

class StdoutLineSink : public platform::LineSink {
 public:
  void writeLine(const std::string& line) override;

 private:
  std::mutex mutex_;
};

}  // namespace linuxp
