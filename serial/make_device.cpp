// Which backend a path gets: the one place that tells a network address from
// a serial device.
#include "serial/backend.h"
#include "serial/device.h"

#include <string_view>

namespace velmor::serial {

namespace {

bool isNetworkAddress(std::string_view path) {
    for (std::string_view scheme : {"tcp://", "rfc2217://", "modbus-tcp://"})
        if (path.starts_with(scheme))
            return true;
    return false;
}

} // namespace

std::unique_ptr<Device> makeDevice(const std::string& path) {
    if (isNetworkAddress(path))
        return nullptr; // no network transport is built yet
    return makeSerialPortDevice();
}

} // namespace velmor::serial
