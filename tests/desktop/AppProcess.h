// build/kestrane as a child process for the end-to-end tests: its standard
// output read line by line, waited for by pattern, stopped with SIGTERM.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Mutex.h"

namespace desktoptest {

class AppProcess {
 public:
  struct Options {
    std::vector<std::string> environment;  // "NAME=value" for the process, over this one's
    bool standardError = false;            // its standard error read with its output
  };
  explicit AppProcess(std::vector<std::string> args);  // build/kestrane
  AppProcess(std::string binary, std::vector<std::string> args);
  AppProcess(std::vector<std::string> args, const Options& options);
  AppProcess(std::string binary, std::vector<std::string> args, const Options& options);
  ~AppProcess();
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  // The first line (from the start) for which `match` holds, waiting up to `seconds`.
  std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& match, double seconds);
  std::optional<std::string> waitForPrefix(const std::string& prefix, double seconds);
  std::vector<std::string> lines();
  // SIGTERM, then the exit status (SIGKILL after `seconds`).
  int stop(double seconds = 10);
  // The exit status once the process ends by itself within `seconds`, else none.
  std::optional<int> waitForExit(double seconds);
  std::string transcript();  // everything read, for failure messages

 private:
  void read(int fd);
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::thread reader_;
  platform::Mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<std::string> lines_ GUARDED_BY(mutex_);
  bool closed_ GUARDED_BY(mutex_) = false;
};

// The kestrane binary of this build.
std::string kestraneBinary();
// A fresh empty private folder under the system's temporary folder, named after
// `name`. It outlives the test that asked for it (app processes and servers are
// handed its path) and goes, with everything in it, when the test program ends.
std::string freshDirectory(const std::string& name);
std::string readFile(const std::string& path);

}  // namespace desktoptest
