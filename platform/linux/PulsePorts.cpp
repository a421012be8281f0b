/*
 * Classifies an audio device by putting its facts through a chain of guesses, from the most
 * telling to the least. Each helper answers with an empty string when it cannot tell, and
 * audioPortTypeFor moves on to the next one. Matching relies on text already in lower case, which
 * the entry point sees to for names and the helpers' callers must keep to. No state is kept
 * between calls.
 */
#include "PulsePorts.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "platform/AVFoundation.h"

namespace linuxp {

namespace {

std::string lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool containsAny(const std::string& text, std::initializer_list<const char*> words) {
  return std::any_of(words.begin(), words.end(), [&](const char* w) { return text.find(w) != std::string::npos; });
}

// `port` is consulted only for microphones, where the type alone does not tell built-in from
// plugged in. A type that makes no sense for the direction, such as a speaker on an input, gives
// no answer.
std::string byPortType(const AudioDeviceFacts& f, const std::string& port) {
  using namespace platform;
  switch (f.portType) {
    case PA_DEVICE_PORT_TYPE_SPEAKER:
      return f.output ? AVAudioSessionPortBuiltInSpeaker : "";
    case PA_DEVICE_PORT_TYPE_HEADPHONES:
      return f.output ? AVAudioSessionPortHeadphones : AVAudioSessionPortHeadsetMic;
    case PA_DEVICE_PORT_TYPE_HEADSET:
      return f.output ? AVAudioSessionPortHeadphones : AVAudioSessionPortHeadsetMic;
    case PA_DEVICE_PORT_TYPE_HANDSET:
    case PA_DEVICE_PORT_TYPE_EARPIECE:
      return f.output ? AVAudioSessionPortBuiltInReceiver : AVAudioSessionPortBuiltInMic;
    case PA_DEVICE_PORT_TYPE_LINE:
    case PA_DEVICE_PORT_TYPE_SPDIF:
      return f.output ? AVAudioSessionPortLineOut : AVAudioSessionPortLineIn;
    case PA_DEVICE_PORT_TYPE_HDMI:
    case PA_DEVICE_PORT_TYPE_TV:
      return f.output ? AVAudioSessionPortHDMI : "";
    case PA_DEVICE_PORT_TYPE_USB:
      return AVAudioSessionPortUSBAudio;
    // Reached only when bus, api and device name did not already mark the device as Bluetooth.
    case PA_DEVICE_PORT_TYPE_BLUETOOTH:
      return f.output ? AVAudioSessionPortBluetoothA2DP : AVAudioSessionPortBluetoothHFP;
    case PA_DEVICE_PORT_TYPE_HANDSFREE:
      return AVAudioSessionPortBluetoothHFP;
    case PA_DEVICE_PORT_TYPE_CAR:
      return AVAudioSessionPortCarAudio;
    case PA_DEVICE_PORT_TYPE_MIC:
      if (f.output) return "";
      // ALSA names the built-in one "internal-mic"; the others are jacks.
      return containsAny(port, {"internal", "builtin", "built-in"}) ? AVAudioSessionPortBuiltInMic
                                                                    : AVAudioSessionPortHeadsetMic;
    default:
      return "";
  }
}

// Serves for port names and device names alike. The first matching group wins, so a name holding
// both "hdmi" and "speaker" is HDMI; an empty name matches nothing.
std::string byName(const AudioDeviceFacts& f, const std::string& name) {
  using namespace platform;
  if (f.output) {
    if (containsAny(name, {"hdmi", "displayport"})) return AVAudioSessionPortHDMI;
    if (containsAny(name, {"headphone", "headset"})) return AVAudioSessionPortHeadphones;
    if (containsAny(name, {"lineout", "line-out", "line_out", "iec958", "spdif"})) return AVAudioSessionPortLineOut;
    if (containsAny(name, {"speaker"})) return AVAudioSessionPortBuiltInSpeaker;
  } else {
    if (containsAny(name, {"internal-mic", "internal_mic", "builtin"})) return AVAudioSessionPortBuiltInMic;
    if (containsAny(name, {"headset", "headphone", "front-mic", "rear-mic"})) return AVAudioSessionPortHeadsetMic;
    if (containsAny(name, {"linein", "line-in", "line_in", "iec958", "spdif"})) return AVAudioSessionPortLineIn;
  }
  return "";
}

// Compares whole words, unlike byName. Values such as "internal" or "speaker" give no answer and
// are left to the caller's default.
std::string byFormFactor(const AudioDeviceFacts& f) {
  using namespace platform;
  const std::string ff = lower(f.formFactor);
  if (ff == "headphone" || ff == "headset")
    return f.output ? AVAudioSessionPortHeadphones : AVAudioSessionPortHeadsetMic;
  if (ff == "hands-free" || ff == "handset")
    return f.output ? AVAudioSessionPortBuiltInReceiver : AVAudioSessionPortBuiltInMic;
  if (ff == "car") return AVAudioSessionPortCarAudio;
  if (ff == "tv") return f.output ? AVAudioSessionPortHDMI : "";
  return "";
}

}  // namespace

std::string audioPortTypeFor(const AudioDeviceFacts& f) {
  using namespace platform;
  const std::string bus = lower(f.bus), api = lower(f.api), device = lower(f.deviceName), port = lower(f.portName);
  // The rfind at position 0 is a prefix test, so a "bluez_" name is enough when both properties
  // are missing.
  if (bus == "bluetooth" || api == "bluez" || device.rfind("bluez_", 0) == 0) {
    if (!f.output) return AVAudioSessionPortBluetoothHFP;
    const std::string profile = lower(f.bluetoothProfile);
    // For example "headset-head-unit" contains "headset" and is hands-free, while "a2dp-sink" or
    // an empty profile falls through to A2DP unless the port type says hands-free.
    if (containsAny(profile, {"headset", "handsfree", "hands-free", "hfp", "hsp"}) ||
        f.portType == PA_DEVICE_PORT_TYPE_HANDSFREE)
      return AVAudioSessionPortBluetoothHFP;
    return AVAudioSessionPortBluetoothA2DP;
  }
  if (bus == "usb") return AVAudioSessionPortUSBAudio;
  // List order is the priority. An output of unknown port type with port
  // "analog-output-headphones" gets nothing from byPortType, then matches "headphone" in byName,
  // whatever the device name says.
  for (const std::string& type : {byPortType(f, port), byName(f, port), byName(f, device), byFormFactor(f)})
    if (!type.empty()) return type;
  return f.output ? AVAudioSessionPortBuiltInSpeaker : AVAudioSessionPortBuiltInMic;
}

}  // namespace linuxp
