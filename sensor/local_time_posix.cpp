/*
 * Gets both results from one localtime_r call, the offset from tm_gmtoff.
 */
#include "sensor/local_time.h"

namespace velmor {

std::tm localTimeOf(std::time_t t, long& offsetSeconds) {
    std::tm local{};
    localtime_r(&t, &local);
    offsetSeconds = local.tm_gmtoff;
    return local;
}

} // namespace velmor
