// gnome-keyring-daemon for tests and benchmarks: in the foreground with its
// Secret Service only, on the session bus that DBUS_SESSION_BUS_ADDRESS names,
// its files under `root` (root/keyring-data, root/run, and HOME), the login
// keyring made or unlocked with `password`. Returns the daemon's pid (-1 when it
// could not be started); it owns the Secret Service's name a moment later
// (linuxp::secretServiceRunning()).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace testsupport {

inline pid_t startKeyringDaemon(const std::string& root, const std::string& password) {
  int in[2];
  if (::pipe(in) != 0) return -1;
  const pid_t daemon = ::fork();
  if (daemon == 0) {
    ::dup2(in[0], 0);
    ::close(in[0]);
    ::close(in[1]);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::setenv("XDG_DATA_HOME", (root + "/keyring-data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    ::execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  const bool told =
      daemon > 0 && ::write(in[1], password.data(), password.size()) == static_cast<ssize_t>(password.size());
  ::close(in[1]);
  return told ? daemon : -1;
}

}  // namespace testsupport
