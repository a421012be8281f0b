/*
 * Runs the programs the tests talk to, a private session bus with a mock notification service and
 * a PulseAudio server, as child processes. Child::spawn lies under both: it gives the child a pipe
 * as standard input, and shell wrappers wait on that pipe, so closing it ends the server. Each
 * start() checks for the programs, spawns the wrapper and polls until the server answers or a
 * deadline passes; on failure it returns null with the reason in *problem. After that the daemon
 * is asked over D-Bus which calls it recorded, and the sound server is driven by running pactl.
 */
#include "Peers.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace peers {

namespace {

using Steady = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system's time neither shortens nor stretches a wait.
Steady::time_point deadlineIn(double seconds) {
  return Steady::now() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
}

// Never negative, because poll() takes a negative timeout as "wait without limit". Part
// milliseconds are cut off: 0.4 ms left gives 0, a check without waiting.
int millisecondsUntil(Steady::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Opens a connection of its own by address, apart from the process's shared session bus. The
// message bus flag makes GLib do the opening Hello exchange that a bus requires. Returns null on
// failure; otherwise the caller owns the reference.
GDBusConnection* connectTo(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// Asks the bus itself, so the service need not be running. No reply within two seconds counts as
// "not owned", which lets the polling caller simply try again.
bool nameHasOwner(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

}  // namespace

std::unique_ptr<Child> Child::spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                    const std::string& logFile) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    bool replaced = false;
    // Compares the names before the '='. An inherited HOME=/a is dropped when env brings HOME=/b,
    // since with two entries for one name it is up to the reader which one counts.
    for (const auto& extra : env) replaced |= extra.substr(0, extra.find('=')) == key;
    if (!replaced) environment.push_back(entry);
  }
  environment.insert(environment.end(), env.begin(), env.end());
  // These hold pointers into the strings, so both string vectors must be complete before the
  // pointers are taken: growing a vector can move its strings.
  std::vector<char*> envp, args;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = argv;
  for (auto& a : argvCopy) args.push_back(a.data());
  args.push_back(nullptr);

  int pipeFds[2] = {-1, -1};
  // Without a log file the child's output comes back through this pipe. With one, both ends stay
  // -1 and readLine() has nothing to read.
  if (logFile.empty() && ::pipe2(pipeFds, O_CLOEXEC) != 0) return nullptr;
  // Standard input is a pipe that only this process writes to: it reads as ended
  // once this process is gone, however it went, which the peers' wrappers watch.
  int lifeline[2] = {-1, -1};
  // Close-on-exec matters for the write end: a copy inherited by this or another child would hold
  // the pipe open after this process has gone. The dup2 onto standard input below clears the flag
  // for the child's copy of the read end.
  if (::pipe2(lifeline, O_CLOEXEC) != 0) {
    for (int fd : pipeFds)
      if (fd >= 0) ::close(fd);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, lifeline[0], STDIN_FILENO);
  if (logFile.empty()) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Errors join the output in the log file. In the pipe case standard error stays the one
    // inherited from the test.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 puts the child at the head of a new group whose id is its own pid, so kill() can
  // signal the shell together with what it started in the background, and not the test.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  // Takes a path and does not search PATH, so argv must hold at least one entry, and the first
  // must lead to the program.
  int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent drops its copy of the write end, otherwise readLine() would not see the end of the
  // output when the child exits.
  if (pipeFds[1] >= 0) ::close(pipeFds[1]);
  ::close(lifeline[0]);
  if (rc != 0) {
    if (pipeFds[0] >= 0) ::close(pipeFds[0]);
    ::close(lifeline[1]);
    return nullptr;
  }
  auto child = std::unique_ptr<Child>(new Child());
  child->pid_ = pid;
  child->out_ = pipeFds[0];
  child->lifeline_ = lifeline[1];
  return child;
}

Child::~Child() {
  kill();
  if (out_ >= 0) ::close(out_);
}

// Closes the lifeline first, so that a wrapper's read ends and it can stop its server itself, then
// signals the whole group: SIGTERM, and SIGKILL if the child is still there after three seconds.
// Calling it again does nothing once the child is reaped, which the destructor relies on.
void Child::kill() {
  if (lifeline_ >= 0) ::close(lifeline_);
  lifeline_ = -1;
  if (reaped_ || pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  if (!wait(3)) {
    ::kill(-pid_, SIGKILL);
    // Collects the killed child so that no zombie is left behind.
    wait(3);
  }
}

// Polls every 10 ms without blocking in waitpid. A timeout of 0 makes one check and returns, which
// PulseServer::start uses. Empty means that the child is still running or could not be waited for.
std::optional<int> Child::wait(double timeoutSeconds) {
  if (reaped_) return 0;
  const auto deadline = deadlineIn(timeoutSeconds);
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      // Death by a signal is reported the way shells do it: SIGKILL, number 9, gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (done < 0 || Steady::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Returns one line without its newline and keeps what was read beyond it for the next call: from
// "a\nb" it returns "a" and holds "b". Text that ends without a newline is not returned as a line.
std::optional<std::string> Child::readLine(double timeoutSeconds) {
  const auto deadline = deadlineIn(timeoutSeconds);
  for (;;) {
    auto newline = buffered_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      return line;
    }
    pollfd fd{out_, POLLIN, 0};
    // The descriptor is checked before poll(), which ignores negative ones and would sit out the
    // whole timeout.
    if (out_ < 0 || ::poll(&fd, 1, millisecondsUntil(deadline)) <= 0) return std::nullopt;
    char chunk[512];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

// Returns an empty string when nothing is missing, otherwise the paths joined with commas.
// "NOTFOUND" is what CMake leaves in a path it could not find.
std::string missingPrograms(const std::vector<std::string>& programs) {
  std::string missing;
  for (const auto& p : programs)
    if (p.empty() || p.find("NOTFOUND") != std::string::npos || ::access(p.c_str(), X_OK) != 0)
      missing += (missing.empty() ? "" : ", ") + (p.empty() ? std::string("(unset)") : p);
  return missing;
}

// --- Notification daemon ---------------------------------------------------------

std::unique_ptr<NotificationDaemon> NotificationDaemon::start(std::string* problem, bool withService) {
  if (auto missing = missingPrograms({DBUS_RUN_SESSION, DEBIAN_PYTHON3}); !missing.empty()) {
    *problem = "not installed: " + missing + " (./dev setup installs dbus-daemon and python3-dbusmock)";
    return nullptr;
  }
  // The service ends when the test's end closes the wrapper's standard input;
  // dbus-run-session then ends the bus.
  const std::string service =
      (withService ? std::string(DEBIAN_PYTHON3) + " -m dbusmock --template notification_daemon >/dev/null 2>&1"
                   : std::string("sleep 600")) +
      " & read -r _; kill $!";
  std::unique_ptr<NotificationDaemon> daemon(new NotificationDaemon());
  // The shell prints the bus address before it starts the service, and the mock's own output is
  // discarded, so the first line read below is the address. The shell then blocks in read until
  // its standard input ends, and kills the background service.
  daemon->child_ =
      Child::spawn({DBUS_RUN_SESSION, "--", "/bin/sh", "-c", "echo \"$DBUS_SESSION_BUS_ADDRESS\"; " + service}, {});
  if (!daemon->child_) {
    *problem = "cannot start dbus-run-session";
    return nullptr;
  }
  auto address = daemon->child_->readLine(10);
  if (!address || address->empty()) {
    *problem = "dbus-run-session gave no bus address";
    return nullptr;
  }
  daemon->address_ = *address;
  auto* bus = connectTo(daemon->address_);
  if (!bus) {
    *problem = "cannot connect to the private bus " + daemon->address_;
    return nullptr;
  }
  // Stored before the wait below, so that a return on timeout still closes the connection through
  // the destructor.
  daemon->bus_ = bus;
  // Without the service no one will own its name, so there is nothing to wait for.
  if (!withService) return daemon;
  const auto deadline = deadlineIn(15);
  // The bus answers before the mock has started up and claimed its name, and a notification sent
  // in between would find no service.
  while (!nameHasOwner(bus, "org.freedesktop.Notifications")) {
    if (Steady::now() >= deadline) {
      *problem = "the notification daemon (python3 -m dbusmock) did not come up; is python3-dbusmock installed?";
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return daemon;
}

NotificationDaemon::~NotificationDaemon() {
  // This runs before the child_ member is destroyed, so the connection is closed while its bus is
  // still there. It is null when start() failed early.
  if (bus_) {
    g_dbus_connection_close_sync(static_cast<GDBusConnection*>(bus_), nullptr, nullptr);
    g_object_unref(bus_);
  }
}

std::vector<NotificationDaemon::Notify> NotificationDaemon::calls() {
  std::vector<Notify> out;
  GVariant* reply = g_dbus_connection_call_sync(
      static_cast<GDBusConnection*>(bus_), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.DBus.Mock", "GetMethodCalls", g_variant_new("(s)", "Notify"), G_VARIANT_TYPE("(a(tav))"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  // A failed query looks the same as "no calls yet", so waitForCalls() keeps trying until its
  // deadline.
  if (!reply) return out;
  GVariant* calls = g_variant_get_child_value(reply, 0);
  for (gsize i = 0; i < g_variant_n_children(calls); ++i) {
    GVariant* call = g_variant_get_child_value(calls, i);
    GVariant* args = g_variant_get_child_value(call, 1);
    // The mock boxes each argument in a variant. This takes the value out of its box and hands the
    // caller a reference to release.
    auto arg = [&](gsize n) {
      GVariant* boxed = g_variant_get_child_value(args, n);
      GVariant* value = g_variant_get_variant(boxed);
      g_variant_unref(boxed);
      return value;
    };
    auto text = [&](gsize n) {
      GVariant* v = arg(n);
      std::string s = g_variant_get_string(v, nullptr);
      g_variant_unref(v);
      return s;
    };
    Notify n;
    // Notify has eight arguments: application name, replaced id, icon, summary, body, actions,
    // hints and timeout. A call with another count is still added, with empty fields, so that the
    // number of calls stays right.
    if (g_variant_n_children(args) == 8) {
      n.appName = text(0);
      GVariant* replaces = arg(1);
      n.replacesId = g_variant_get_uint32(replaces);
      g_variant_unref(replaces);
      n.summary = text(3);
      n.body = text(4);
      GVariant* hints = arg(6);
      GVariantIter iter;
      g_variant_iter_init(&iter, hints);
      const gchar* key = nullptr;
      GVariant* value = nullptr;
      // "&s" lends the key from the container, so it is not freed, while "v" gives a new reference
      // that must be released in each round.
      while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
          n.hints[key] = g_variant_get_string(value, nullptr);
        } else {
          // Prints without the type, so a boolean hint becomes "true".
          gchar* printed = g_variant_print(value, FALSE);
          n.hints[key] = printed;
          g_free(printed);
        }
        g_variant_unref(value);
      }
      g_variant_unref(hints);
    }
    out.push_back(std::move(n));
    g_variant_unref(args);
    g_variant_unref(call);
  }
  g_variant_unref(calls);
  g_variant_unref(reply);
  return out;
}

// Fetches the whole record each time and is content with count or more, so a test that wants an
// exact number must check the size itself.
bool NotificationDaemon::waitForCalls(std::size_t count, double timeoutSeconds) {
  const auto deadline = deadlineIn(timeoutSeconds);
  while (calls().size() < count) {
    if (Steady::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// --- PulseAudio server -----------------------------------------------------------

std::vector<std::string> PulseServer::environment() const {
  const std::string& d = dir_->path();
  // Everything the server and pactl keep or look up stays in the folder; the bus
  // address leads nowhere, so neither touches the session's bus.
  return {"HOME=" + d + "/home",
          "XDG_RUNTIME_DIR=" + d + "/run",
          "XDG_CONFIG_HOME=" + d + "/config",
          "XDG_STATE_HOME=" + d + "/state",
          "PULSE_RUNTIME_PATH=" + d + "/run",
          "PULSE_STATE_PATH=" + d + "/state",
          "PULSE_SERVER=" + server(),
          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + d + "/no-bus"};
}

std::unique_ptr<PulseServer> PulseServer::start(const std::vector<std::string>& script, std::string* problem) {
  if (auto missing = missingPrograms({PULSEAUDIO_BIN, PACTL_BIN}); !missing.empty()) {
    *problem = "not installed: " + missing + " (./dev setup installs pulseaudio and pulseaudio-utils)";
    return nullptr;
  }
  // Until the end of this function the server object owns what has been made so far, so an early
  // return cleans up both the folder and the child.
  std::unique_ptr<PulseServer> server(new PulseServer());
  server->dir_ = std::make_unique<TempDir>("kestrane-pulse");
  const std::string& d = server->dir_->path();
  if (d.empty()) {
    *problem = "cannot make a temporary folder";
    return nullptr;
  }
  for (const char* sub : {"/home", "/run", "/config", "/state"}) ::mkdir((d + sub).c_str(), 0700);
  {
    // The inner block closes the file, and so writes it out, before the server is started to read
    // it.
    std::ofstream pa(d + "/default.pa");
    // Anonymous access spares pactl a shared cookie. The protocol module is loaded first and the
    // caller's script lines follow.
    pa << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << d << "/native\n";
    for (const auto& line : script) pa << line << "\n";
  }
  // As root the server runs only with --system=false said outright.
  // Wrapped so that the server ends with the test however the test ends.
  server->child_ =
      Child::spawn({"/bin/sh", "-c", "\"$0\" \"$@\" & read -r _; kill $!", PULSEAUDIO_BIN, "--daemonize=no", "-n", "-F",
                    d + "/default.pa", "--system=false", "--exit-idle-time=-1", "--use-pid-file=no", "--realtime=no",
                    "--high-priority=no", "--disallow-module-loading=no", "--log-target=stderr"},
                   server->environment(), d + "/pulseaudio.log");
  if (!server->child_) {
    *problem = "cannot start pulseaudio";
    return nullptr;
  }
  const auto deadline = deadlineIn(15);
  // A successful "pactl info" shows that the socket exists and the server answers on it.
  while (!server->pactl({"info"})) {
    if (Steady::now() >= deadline || server->child_->wait(0)) {
      // The log is copied into the message now, because the folder goes away with the server
      // object on return.
      std::ifstream log(d + "/pulseaudio.log");
      *problem = "pulseaudio did not come up: " + std::string(std::istreambuf_iterator<char>(log), {});
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return server;
}

// Ends the server before the members are destroyed, so its folder is still there while it shuts
// down.
PulseServer::~PulseServer() { child_.reset(); }

// True when pactl exits with 0 within ten seconds. Its output goes to a log in the folder, and a
// pactl still running after that is ended by the Child destructor.
bool PulseServer::pactl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{PACTL_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = Child::spawn(argv, environment(), dir_->path() + "/pactl.log");
  if (!child) return false;
  auto status = child->wait(10);
  return status && *status == 0;
}

// Returns the first line of output. Success without output gives an empty string, which keeps it
// apart from a failure, where the result is empty altogether.
std::optional<std::string> PulseServer::pactlOutput(const std::vector<std::string>& args) {
  std::vector<std::string> argv{PACTL_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = Child::spawn(argv, environment());
  if (!child) return std::nullopt;
  auto line = child->readLine(10);
  auto status = child->wait(10);
  if (!status || *status != 0) return std::nullopt;
  return line.value_or("");
}

}  // namespace peers
