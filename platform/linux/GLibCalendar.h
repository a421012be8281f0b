// The calendar (platform/Foundation.h) over GLib's time zones.
#pragma once

#include <memory>
#include <string>

#include "platform/Platform.h"

namespace linuxp {

// Calendar in the named IANA zone (or a fixed offset such as "+03:00"); empty
// name: the system's local zone. Null when the zone database has no such zone.
std::shared_ptr<platform::Calendar> makeGLibCalendar(const std::string& zoneName);

}  // namespace linuxp
