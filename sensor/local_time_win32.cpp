// The offset is the local time read as if it were UTC, less the moment.
#include "sensor/local_time.h"

namespace velmor {

std::tm localTimeOf(std::time_t t, long& offsetSeconds) {
    std::tm local{};
    localtime_s(&local, &t);
    std::tm copy = local;
    offsetSeconds = static_cast<long>(_mkgmtime(&copy) - t);
    return local;
}

} // namespace velmor
