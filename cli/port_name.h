// Which device --port names, and what the technician is told when it cannot
// be opened: the window's own words, from the link. The only place the
// command line calls into link/.
#pragma once

#include "serial/device.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::cli {

struct PortDevice {
    std::string path;  // the device to open
    std::string where; // how failures name it: "COM1 is /dev/ttyUSB0 (...)" or the path
    std::string port;  // "COM1", or the path as given
};

struct ResolvedPort {
    std::optional<PortDevice> device;
    std::string failure; // when there is no device: why
};

// "COM1".."COMn" (any case) is mapped as in the window (VELMOR_COMn, else
// the n-th serial device present); anything else is a device path.
ResolvedPort resolvePort(std::string_view name);

// The reason a device could not be opened at the rate, for the technician.
std::string describeOpenFailure(const PortDevice& device, const serial::Error& failure,
                                std::uint32_t rate);

} // namespace velmor::cli
