// The local time of a moment and its offset from UTC, which the C library
// gives differently on each platform (tm_gmtoff on POSIX; on Windows
// strftime's %z writes the zone's name, not its offset). One file per
// platform behind it, picked by sensor/CMakeLists.txt.
#pragma once

#include <ctime>

namespace velmor {

// The broken-down local time of t, and how many seconds local time is ahead
// of UTC then (negative west of Greenwich).
std::tm localTimeOf(std::time_t t, long& offsetSeconds);

} // namespace velmor
