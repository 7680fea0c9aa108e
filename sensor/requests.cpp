#include "sensor/requests.h"

namespace velmor {

Frame probeRequest() {
    return readRequest(kBroadcast, reg::Temperature, 5);
}

} // namespace velmor
