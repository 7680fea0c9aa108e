// Which device --port names, and what the technician is told when it cannot
// be opened: the window's own words, from the link. The only place the
// command line calls into link/.
#pragma once

#include "serial/device.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A serial port present, as `velmor ports` lists it.
struct PortListing {
    std::string port;   // "COM1" where that COM number opens it, else empty
    std::string device; // /dev/ttyUSB0, COM5
    std::string name;   // as the system names it: the by-id link, Device Manager's name
    std::string maker;
    std::string product;
    std::string serial;
};

// Every serial port present now, in COM order.
std::vector<PortListing> listPorts();

// The reason a device could not be opened at the rate, for the technician.
std::string describeOpenFailure(const PortDevice& device, const serial::Error& failure,
                                std::uint32_t rate);

} // namespace velmor::cli
