// The session bus as the desktop's services reach it.
#pragma once

#include <string>

namespace linuxp {

// DBUS_SESSION_BUS_ADDRESS, else the per-user bus socket ($XDG_RUNTIME_DIR/bus),
// else "". GLib would otherwise fall back to D-Bus's autolaunch, which starts a
// bus of its own on a headless machine; an application must not do that.
std::string sessionBusAddress();

}  // namespace linuxp
