// When a calendar trigger comes: the first instant, not before a given one, at
// which a time zone's wall clock shows the trigger's components or a later time.
//
// The components need a full date and time down to the minute; an unset second
// counts as zero. Across daylight-saving changes a time that the fall-back
// repeats comes at its first showing, and a time that the spring-forward skips
// comes at the jump, when the clock first shows a later time. Offsets may change
// at most once an hour (every zone in the database keeps to that).
#pragma once

#include <optional>

#include "platform/Foundation.h"

namespace linuxp {

// Seconds since 1970: `from` itself when the wall clock shows the components or a
// later time already; none when the components name no full date and time.
std::optional<double> firstInstantReaching(platform::Calendar& calendar, const platform::DateComponents& components,
                                           double from);

}  // namespace linuxp
