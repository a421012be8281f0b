// A Secret Service for tests and benchmarks: a private D-Bus session bus for the
// process, and gnome-keyring-daemon on it.
//
// PrivateSessionBus: dbus-daemon with no service files (nothing is started on
// demand), its socket in a folder of its own; it becomes the process's session
// bus (DBUS_SESSION_BUS_ADDRESS). GLib keeps one session connection a process
// (libsecret's too), so one bus serves the whole process; that connection is
// kept from ending the process when the bus goes at exit.
//
// startKeyringDaemon: in the foreground with its Secret Service only, on the
// session bus that DBUS_SESSION_BUS_ADDRESS names, its files under `root`
// (root/keyring-data, root/run, and HOME), the login keyring made or unlocked
// with `password`. Returns the daemon's pid (-1 when it could not be started);
// it owns the Secret Service's name a moment later (awaitSecretService(true)).
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/linux/SecretServiceKeychain.h"
#include "tests/support/TempDir.h"

namespace testsupport {

class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    if (dir_.empty()) return;
    std::ofstream(dir_ + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>session</type>"
           "<listen>unix:tmpdir="
        << dir_ << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
        << "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
        << "</policy></busconfig>\n";
    const std::string command =
        "dbus-daemon --config-file=" + dir_ + "/bus.conf --fork --print-address=1 --print-pid=1";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return;
    char address[512] = {}, pid[32] = {};
    const bool read = std::fgets(address, sizeof address, out) && std::fgets(pid, sizeof pid, out);
    if (::pclose(out) != 0 || !read) return;
    address[std::strcspn(address, "\n")] = 0;
    if (!*address || std::atoi(pid) <= 0) return;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    pid_ = std::atoi(pid);
    if (GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr))
      g_dbus_connection_set_exit_on_close(connection, FALSE);  // kept for the process's life
  }
  ~PrivateSessionBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  bool ok() const { return pid_ > 0; }

 private:
  TempDir temp_{"kestrane-bus"};  // the bus may be removing its socket as it goes
  std::string dir_ = temp_.path();
  pid_t pid_ = -1;
};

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

// Waits until the Secret Service's name is owned (`running`) or no longer is,
// at most `seconds` (a readiness wait, not a timing assertion); returns whether
// it came to that.
inline bool awaitSecretService(bool running, double seconds = 10) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (linuxp::secretServiceRunning() != running) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace testsupport
