// Which backend a path gets: the one place that tells a network address from
// a serial device.
#include "serial/backend.h"
#include "serial/device.h"
#include "serial/direction.h"
#include "serial/latency.h"
#include "serial/network_device.h"

namespace velmor::serial {

std::unique_ptr<Device> makeDevice(const std::string& path) {
    if (std::unique_ptr<Device> network = makeNetworkDevice(path))
        return network;
    return makeSerialPortDevice();
}

std::optional<Error> Device::setDirection(const DirectionControl& control) {
    if (control.mode == DirectionMode::Auto)
        return std::nullopt;
    return noDirectionHere(control.mode, "on a network address: the serial server or gateway "
                                         "switches its own line. Choose auto");
}

std::optional<LatencyReport> Device::latency() const {
    return std::nullopt;
}

} // namespace velmor::serial
