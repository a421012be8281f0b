// The desktop's audio session (platform/AVFoundation.h) over the sound server
// (libpulse).
//
// Contract:
//  - Every call may come from any thread.
//  - The session works without a sound server: the route is then the built-in
//    speaker and microphone, and it never changes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Platform.h"

namespace linuxp {

struct DesktopAudioOptions {
  // Where route changes are posted (the platform's default center).
  std::shared_ptr<platform::NotificationCenter> center;
  // The sound server, as libpulse names it ("unix:/run/user/1000/pulse/native");
  // empty: libpulse's own lookup (PULSE_SERVER, the session's server). A server
  // is never spawned.
  std::string server;
  // How long the start may wait for the server (connection and first state).
  double connectTimeoutSeconds = 1.5;
  std::string appName = "Kestrane";
};

// The session (platform/AVFoundation.h), and how it keeps the contract:
//  - With a sound server (PulseAudio, or PipeWire's Pulse service), the route is
//    the server's default sink and default source with their active ports,
//    mapped to the platform's port types (PulsePorts.h); a sink's monitor is not
//    an input. When the default devices or their active ports change, the route
//    change is posted to `center` synchronously from the session's sound-server
//    thread, with AVAudioSessionRouteChangeReasonKey: 1 when the route moved to
//    a device or port that was not there before, 2 when the previous one went
//    away, 4 when the speaker override switched the port, 8 otherwise.
//  - The speaker override selects a speaker port of the default sink where it has
//    one and it is not active; the override none puts back the port that the
//    speaker override replaced, if that port is still there. Where there is no
//    speaker port the override changes nothing and succeeds.
//  - Category, mode, options and activation are kept as set; nothing here
//    refuses them.
//  - Without a server (none running, or none answering within the timeout), and
//    after losing the server, the route is the built-in speaker and microphone.
//    Losing the server posts one route change (2); there is no reconnection.
class DesktopAudioSession : public platform::AudioSession {
 public:
  virtual std::string mode() = 0;
  virtual std::uint64_t categoryOptions() = 0;
  virtual bool isActive() = 0;
  virtual platform::AudioPortOverride portOverride() = 0;
  // Whether the route comes from a sound server now.
  virtual bool hasSoundServer() = 0;
};

std::shared_ptr<DesktopAudioSession> makeDesktopAudioSession(DesktopAudioOptions options);

}  // namespace linuxp
