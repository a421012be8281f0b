// The real peers of the desktop services, started by the tests: a notification
// daemon (python3-dbusmock's notification_daemon template) on a private session
// bus made by dbus-run-session, and a PulseAudio server. Each runs in a process
// group of its own, in a temporary folder of its own, and is ended with its handle.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace peers {

using testsupport::TempDir;

// A process started with extra environment entries, its standard output on a
// pipe (or, with `logFile`, both outputs in that file), and on its standard input
// a pipe that ends when this process does. Destroying the handle ends the
// process's whole group.
class Child {
 public:
  static std::unique_ptr<Child> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                      const std::string& logFile = "");
  ~Child();
  // The next line of standard output, without its newline.
  std::optional<std::string> readLine(double timeoutSeconds);
  // Waits for the process to end; its exit status, or none on timeout.
  std::optional<int> wait(double timeoutSeconds);
  void kill();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int lifeline_ = -1;  // the write end of the child's standard input
  std::string buffered_;
  bool reaped_ = false;
};

// Why a peer cannot be started here: a program that is missing. Empty when all are present.
std::string missingPrograms(const std::vector<std::string>& programs);

class NotificationDaemon {
 public:
  struct Notify {
    std::string appName;
    std::uint32_t replacesId = 0;
    std::string summary, body;
    std::map<std::string, std::string> hints;  // strings as they are, other values in GVariant text form
  };

  // A private session bus with the daemon on it (`withService` false: the bus
  // alone). Null with `problem` set when it does not come up.
  static std::unique_ptr<NotificationDaemon> start(std::string* problem, bool withService = true);
  ~NotificationDaemon();

  const std::string& address() const { return address_; }
  // The Notify calls the daemon received, in order.
  std::vector<Notify> calls();
  bool waitForCalls(std::size_t count, double timeoutSeconds);

 private:
  NotificationDaemon() = default;
  std::unique_ptr<Child> child_;
  std::string address_;
  void* bus_ = nullptr;  // GDBusConnection*
};

class PulseServer {
 public:
  // A server with the unix protocol on <folder>/native and `script` (default.pa
  // lines) loaded. Null with `problem` set when it does not come up.
  static std::unique_ptr<PulseServer> start(const std::vector<std::string>& script, std::string* problem);
  ~PulseServer();

  std::string server() const { return "unix:" + dir_->path() + "/native"; }
  // Runs pactl against this server; true when it succeeded.
  bool pactl(const std::vector<std::string>& args);
  // The same, with what pactl printed (its first line), or none when it failed.
  std::optional<std::string> pactlOutput(const std::vector<std::string>& args);
  void stop() { child_.reset(); }

 private:
  PulseServer() = default;
  std::vector<std::string> environment() const;
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<Child> child_;
};

}  // namespace peers
