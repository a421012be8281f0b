// A private PulseAudio server for a test: its own socket in a fresh folder,
// null sinks only, and PULSE_SERVER pointing this process and its children at it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "AppProcess.h"

namespace desktoptest {

class SoundServer {
 public:
  SoundServer();
  ~SoundServer();
  bool ready() const { return ready_; }
  // Runs pactl with these arguments against this server; true on success.
  bool pactl(const std::vector<std::string>& args);
  // Adds a null sink; `properties` as pactl takes them ("device.form_factor=headphone ...").
  bool addSink(const std::string& name, const std::string& properties);

 private:
  std::string dir_;
  std::unique_ptr<AppProcess> server_;
  bool ready_ = false;
};

}  // namespace desktoptest
