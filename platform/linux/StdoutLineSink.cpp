#include "StdoutLineSink.h"

#include <cstdio>

namespace linuxp {

void StdoutLineSink::writeLine(const std::string& line) {
  platform::MutexLock lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace linuxp
