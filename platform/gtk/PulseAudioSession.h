// The audio session on a PulseAudio (or PipeWire-Pulse) sound server.
//
// Contract (platform/AVFoundation.h), and how this host keeps it:
//  - The route is the server's default sink and default source with their
//    active ports, each mapped to the platform's port types (portTypeFor). A
//    monitor of a sink is not an input.
//  - When the route changes, AVAudioSessionRouteChangeNotification is posted to
//    the default notification centre, from a queue of the session's own, with
//    the reason: the previous default device gone (2, oldDeviceUnavailable), a
//    device made the default within seconds of appearing (1,
//    newDeviceAvailable), the speaker override switching the port (4,
//    override), and any other change of the default sink or source or their
//    active ports (8, routeConfigurationChange).
//  - The speaker override selects the default sink's speaker port where it has
//    one, and the override none puts back the port it replaced; on a sink
//    without a speaker port it changes nothing. Categories, modes, options and
//    activation are kept as set (BuiltInAudioSession).
//  - Thread-safe. `connect` answers null when no server answers in time; the
//    host then uses the built-in speaker route.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "DesktopAudioSession.h"

struct pa_threaded_mainloop;
struct pa_context;

namespace gtkp {

// What the server says about a device and its active port.
struct PortFacts {
  bool output = true;
  int portType = 0;          // pa_device_port_type_t; 0 unknown or no port
  std::string portName;      // e.g. "analog-output-headphones"
  std::string formFactor;    // device.form_factor
  std::string bus;           // device.bus
};
// The platform's port type for a device (AVAudioSessionPort* text).
std::string portTypeFor(const PortFacts& facts);

class PulseAudioSession : public BuiltInAudioSession, public std::enable_shared_from_this<PulseAudioSession> {
 public:
  static std::shared_ptr<PulseAudioSession> connect(std::shared_ptr<platform::NotificationCenter> center,
                                                    double timeoutSeconds = 2);
  ~PulseAudioSession() override;

  platform::AudioSessionRouteDescription currentRoute() override;
  std::optional<platform::Error> overrideOutputAudioPort(platform::AudioPortOverride portOverride) override;

  struct Device {
    std::string name, description;
    PortFacts facts;
    std::string activePort;
    std::string speakerPort;  // a port of this sink of the speaker type, if any
    bool monitor = false;
  };
  struct State;

 private:
  explicit PulseAudioSession(std::shared_ptr<platform::NotificationCenter> center);
  static void contextState(pa_context* c, void* self);
  static void subscribed(pa_context* c, int event, unsigned index, void* self);
  void refresh();  // on the server thread
  void finishRefresh();

  std::shared_ptr<platform::NotificationCenter> center_;
  platform::QueueRef postQueue_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::unique_ptr<State> state_;
};

}  // namespace gtkp
