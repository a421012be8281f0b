// AVFoundation: the shared audio session and its route.
//
// Contract:
//  - Thread-safe; every call may come from any thread.
//  - Each call that can fail returns the platform error (a value), or nothing on
//    success. A failed call may still have changed the session, in part or in
//    full (iOS deactivating a session whose audio I/O still runs reports an error
//    and deactivates it all the same). The system assumes nothing about the state
//    a failure left: it stops the sequence it was in, logs the error, and reads
//    the session afresh (category(), currentRoute()) whenever it next decides.
//  - Calls may block their thread: activation is synchronous on the phone and
//    may take a while (another app's session, a call in progress).
//  - A route change is posted to the default notification center under
//    AVAudioSessionRouteChangeNotification, from whatever thread the host
//    notices it on (on the phone a secondary thread, never promised to be the
//    main one), with user information that usually holds
//    AVAudioSessionRouteChangeReasonKey (an unsigned integer). It is posted for
//    the app's own calls too (a category set, an override: reasons 3 and 4), and
//    may arrive before or after the call that caused it has returned. It is
//    posted only when the route changed: a call that leaves the route as it was
//    (an override to the output already playing) posts nothing, which the
//    system relies on, since one of its observers asks for an override at every
//    route change.
//  - The route follows the category, mode, options, output override and the
//    ports present. Under play-and-record with the video-chat mode (which turns
//    on default-to-speaker by itself) or with default-to-speaker, the default
//    output with nothing plugged in is the built-in speaker, not the receiver: the
//    override none then plays from the speaker too.
//  - An output override lasts only until the route next changes for another
//    reason (a device comes or goes, an interruption, a new category):
//    afterwards the route is the default one again. Nothing may assume an
//    override survives a route change.
//  - The platform may interrupt the session (another app, a call: the session is
//    deactivated) or reset its media services (category, mode and options are
//    lost). The system observes neither: after one, category() and
//    currentRoute() answer what the platform left, and the next profile the
//    system sets is applied as usual.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Foundation.h"

namespace platform {

inline constexpr const char* AVAudioSessionCategoryPlayAndRecord = "AVAudioSessionCategoryPlayAndRecord";
inline constexpr const char* AVAudioSessionCategoryPlayback = "AVAudioSessionCategoryPlayback";
inline constexpr const char* AVAudioSessionCategorySoloAmbient = "AVAudioSessionCategorySoloAmbient";
inline constexpr const char* AVAudioSessionModeVideoChat = "AVAudioSessionModeVideoChat";
inline constexpr const char* AVAudioSessionModeDefault = "AVAudioSessionModeDefault";

inline constexpr const char* AVAudioSessionPortBuiltInSpeaker = "Speaker";
inline constexpr const char* AVAudioSessionPortBuiltInReceiver = "Receiver";
inline constexpr const char* AVAudioSessionPortBuiltInMic = "MicrophoneBuiltIn";
inline constexpr const char* AVAudioSessionPortHeadsetMic = "MicrophoneWired";
inline constexpr const char* AVAudioSessionPortLineIn = "LineIn";
inline constexpr const char* AVAudioSessionPortHeadphones = "Headphones";
inline constexpr const char* AVAudioSessionPortLineOut = "LineOut";
inline constexpr const char* AVAudioSessionPortBluetoothHFP = "BluetoothHFP";
inline constexpr const char* AVAudioSessionPortBluetoothA2DP = "BluetoothA2DPOutput";
inline constexpr const char* AVAudioSessionPortBluetoothLE = "BluetoothLE";
inline constexpr const char* AVAudioSessionPortUSBAudio = "USBAudio";
inline constexpr const char* AVAudioSessionPortAirPlay = "AirPlay";
inline constexpr const char* AVAudioSessionPortCarAudio = "CarAudio";
inline constexpr const char* AVAudioSessionPortHDMI = "HDMIOutput";

inline constexpr const char* AVAudioSessionRouteChangeNotification = "AVAudioSessionRouteChangeNotification";
inline constexpr const char* AVAudioSessionRouteChangeReasonKey = "AVAudioSessionRouteChangeReasonKey";

// AVAudioSessionCategoryOptions bits.
enum : std::uint64_t {
  AVAudioSessionCategoryOptionMixWithOthers = 1,
  AVAudioSessionCategoryOptionDuckOthers = 2,
  AVAudioSessionCategoryOptionAllowBluetooth = 4,
  AVAudioSessionCategoryOptionDefaultToSpeaker = 8,
  AVAudioSessionCategoryOptionAllowBluetoothA2DP = 32,
};

// AVAudioSessionSetActiveOptions bits.
enum : std::uint64_t { AVAudioSessionSetActiveOptionNotifyOthersOnDeactivation = 1 };

// AVAudioSessionPortOverride raw values.
enum class AudioPortOverride : std::uint32_t { None = 0, Speaker = 0x73706b72 /* 'spkr' */ };

struct AudioSessionPortDescription {
  std::string portType;  // one of the AVAudioSessionPort* texts, or another text
  std::string portName;  // the display name
};

struct AudioSessionRouteDescription {
  std::vector<AudioSessionPortDescription> inputs;
  std::vector<AudioSessionPortDescription> outputs;
};

class AudioSession {
 public:
  virtual ~AudioSession() = default;
  virtual std::optional<Error> setCategory(const std::string& category, const std::string& mode,
                                           std::uint64_t options) = 0;
  virtual std::optional<Error> setActive(bool active, std::uint64_t options) = 0;
  virtual std::string category() = 0;
  virtual AudioSessionRouteDescription currentRoute() = 0;
  virtual std::optional<Error> overrideOutputAudioPort(AudioPortOverride portOverride) = 0;
};

}  // namespace platform
