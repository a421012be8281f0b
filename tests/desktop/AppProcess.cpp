/*
 * Runs a program as a child process with its output on a pipe and keeps that output as a list of
 * lines. The constructor forks and starts a reader thread, which appends to lines_ under mutex_
 * and signals changed_; the waiting methods scan that list and sleep on changed_. The exit side is
 * separate: stop and waitForExit reap the child and keep its status in status_, which mutex_ does
 * not cover.
 */
#include "AppProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "tests/support/TempDir.h"

namespace desktoptest {

std::string kestraneBinary() { return KESTRANE_BINARY_DIR "/kestrane"; }

std::string freshDirectory(const std::string& name) {
  // Removed at exit, after every test and the processes it started have ended.
  static std::vector<std::unique_ptr<testsupport::TempDir>> made;
  made.push_back(std::make_unique<testsupport::TempDir>("kestrane-" + name));
  return made.back()->path();
}

// A file that can't be opened reads as "", the same as an empty one, so callers can poll a path
// before it exists.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

AppProcess::AppProcess(std::vector<std::string> args) : AppProcess(kestraneBinary(), std::move(args)) {}

AppProcess::AppProcess(std::string binary, std::vector<std::string> args)
    : AppProcess(std::move(binary), std::move(args), Options{}) {}

AppProcess::AppProcess(std::vector<std::string> args, const Options& options)
    : AppProcess(kestraneBinary(), std::move(args), options) {}

AppProcess::AppProcess(std::string binary, std::vector<std::string> args, const Options& options) {
  // The child's environment, made before the fork (the child only execs).
  std::vector<std::string> environment = options.environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // Comparing one character past the name takes in the "=": a given "PATHX=1" does not replace
    // PATH, because "PATHX" differs from "PATH=".
    for (const auto& given : options.environment) replaced |= given.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) environment.push_back(entry);
  }
  // envp and argv point into the strings of environment, binary and args, which must not change
  // from here to the exec. Both arrays end with a null pointer, as execve requires.
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  argv.push_back(binary.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  // Close-on-exec keeps the pipe's ends out of other children, where a stray write end would hold
  // back the end of file. The dup2 copies don't inherit the flag, so the child's output stays
  // open.
  if (pipe2(out, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    if (options.standardError) dup2(out[1], STDERR_FILENO);
    execve(binary.c_str(), argv.data(), envp.data());
    // Reached when execve fails. _exit skips the exit handlers and stream buffers copied from the
    // parent; 127 then shows up as the exit status.
    _exit(127);
  }
  // While the parent holds a write end, the reader never meets the end of file.
  close(out[1]);
  reader_ = std::thread([this, fd = out[0]] { read(fd); });
}

AppProcess::~AppProcess() {
  // The child goes first: the reader's loop ends when the pipe closes, so joining before that
  // would block.
  if (pid_ > 0 && !status_) stop(5);
  if (reader_.joinable()) reader_.join();
}

// Chunks break anywhere, so the unfinished tail waits in `pending`: "ab\ncd" stores "ab" and keeps
// "cd" for the next read.
void AppProcess::read(int fd) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      platform::MutexLock lock(mutex_);
      lines_.push_back(pending.substr(0, nl));
      pending.erase(0, nl + 1);
      changed_.notify_all();
    }
  }
  close(fd);
  // An unterminated last line is stored under the same lock that sets closed_, so whoever sees
  // closed_ also sees the last of the output.
  platform::MutexLock lock(mutex_);
  if (!pending.empty()) lines_.push_back(pending);
  closed_ = true;
  changed_.notify_all();
}

std::optional<std::string> AppProcess::waitForLine(const std::function<bool(const std::string&)>& match,
                                                   double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  platform::MutexLock lock(mutex_);
  // Counts the lines already tried, so a wakeup tests just the new ones. `match` runs with mutex_
  // held.
  std::size_t checked = 0;
  for (;;) {
    for (; checked < lines_.size(); ++checked)
      if (match(lines_[checked])) return lines_[checked];
    if (closed_) return std::nullopt;
    if (changed_.wait_until(mutex_, deadline) == std::cv_status::timeout) {
      // Lines may have arrived between the timeout and getting the mutex back.
      for (; checked < lines_.size(); ++checked)
        if (match(lines_[checked])) return lines_[checked];
      return std::nullopt;
    }
  }
}

std::optional<std::string> AppProcess::waitForPrefix(const std::string& prefix, double seconds) {
  return waitForLine([&](const std::string& line) { return line.rfind(prefix, 0) == 0; }, seconds);
}

std::vector<std::string> AppProcess::lines() {
  platform::MutexLock lock(mutex_);
  return lines_;
}

std::string AppProcess::transcript() {
  std::string all;
  for (const auto& line : lines()) all += line + "\n";
  return all;
}

// Polls every 20 ms and tries at least once, even with `seconds` at 0. A child can be reaped just
// once, hence the kept status_. Death by a signal is reported as 128 plus its number: SIGTERM, 15,
// gives 143.
std::optional<int> AppProcess::waitForExit(double seconds) {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A reaped child is not signalled again, since its pid may belong to another process by then. -1
// means that the process never started or was not reaped even within 5 s of SIGKILL.
int AppProcess::stop(double seconds) {
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  if (auto s = waitForExit(seconds)) return *s;
  kill(pid_, SIGKILL);
  return waitForExit(5).value_or(-1);
}

}  // namespace desktoptest
