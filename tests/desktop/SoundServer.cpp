#include "SoundServer.h"

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace desktoptest {

SoundServer::SoundServer() : dir_(freshDirectory("pulse")) {
  const std::string socket = dir_ + "/native";
  setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  setenv("PULSE_RUNTIME_PATH", dir_.c_str(), 1);
  setenv("PULSE_STATE_PATH", dir_.c_str(), 1);
  server_ = std::make_unique<AppProcess>(
      "/usr/bin/pulseaudio",
      std::vector<std::string>{"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "--use-pid-file=no",
                               "--system=no", "--log-target=stderr", "--log-level=error",
                               "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline && !ready_) {
    ready_ = pactl({"info"});
    if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

SoundServer::~SoundServer() {
  server_.reset();
  unsetenv("PULSE_SERVER");
}

bool SoundServer::pactl(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string binary = "pactl";
  argv.push_back(binary.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  gint status = -1;
  gboolean ran = g_spawn_sync(
      nullptr, argv.data(), nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
      nullptr, nullptr, nullptr, &status, nullptr);
  return ran && g_spawn_check_wait_status(status, nullptr);
}

bool SoundServer::addSink(const std::string& name, const std::string& properties) {
  return pactl({"load-module", "module-null-sink", "sink_name=" + name, "sink_properties=\"" + properties + "\""});
}

}  // namespace desktoptest
