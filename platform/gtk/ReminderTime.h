// When a calendar trigger comes: the first instant at which the wall clock of a
// time zone shows the trigger's components or a later time.
//
// The components need a full date and time down to the minute (the second,
// when unset, counts as zero). Across daylight-saving changes: a time that a
// fall-back repeats comes at its first occurrence; a time that a spring-forward
// skips comes at the jump, when the clock first shows a later time.
#pragma once

#include <glib.h>

#include <optional>

#include "platform/Foundation.h"

namespace gtkp {

// Seconds since 1970, or none when the components name no full date and time
// or one outside the calendar.
std::optional<double> firstInstantShowing(const platform::DateComponents& components, GTimeZone* zone);

}  // namespace gtkp
