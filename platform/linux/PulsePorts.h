// The platform's port type (AVAudioSessionPort* text) of a sound-server device
// and its active port.
//
// In this order: a Bluetooth device is A2DP or hands-free by its profile (an
// input always hands-free); a USB device is USB audio whatever its port; then the
// active port's type as the server gives it, then the port's and the device's
// names, then the device's form factor. What none of these tells is the built-in
// speaker (outputs) or the built-in microphone (inputs).
#pragma once

#include <pulse/def.h>

#include <string>

namespace linuxp {

struct AudioDeviceFacts {
  bool output = true;
  std::string deviceName;        // sink or source name, e.g. "bluez_sink.00_11_22_33_44_55.a2dp_sink"
  std::string bus;               // property device.bus: "usb", "bluetooth", "pci", ...
  std::string api;               // property device.api: "alsa", "bluez", ...
  std::string formFactor;        // property device.form_factor: "headset", "speaker", "internal", ...
  std::string bluetoothProfile;  // property bluetooth.protocol (PulseAudio) or api.bluez5.profile (PipeWire)
  std::string portName;          // the active port's name; empty without ports
  int portType = PA_DEVICE_PORT_TYPE_UNKNOWN;  // the active port's pa_device_port_type_t
};

std::string audioPortTypeFor(const AudioDeviceFacts& facts);

}  // namespace linuxp
