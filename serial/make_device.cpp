// Which backend a path gets: the one place that tells a network address from
// a serial device.
#include "serial/backend.h"
#include "serial/device.h"
#include "serial/network_device.h"

namespace velmor::serial {

std::unique_ptr<Device> makeDevice(const std::string& path) {
    if (std::unique_ptr<Device> network = makeNetworkDevice(path))
        return network;
    return makeSerialPortDevice();
}

} // namespace velmor::serial
