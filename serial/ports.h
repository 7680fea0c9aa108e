// The serial devices present on this machine, for the COM port mapping of
// link/: what each is called and what it says of itself.
#pragma once

#include <string>
#include <vector>

namespace velmor::serial {

struct PortInfo {
    std::string name;         // ttyUSB0, COM3
    std::string path;         // /dev/ttyUSB0, COM3
    std::string description;  // what the adapter calls itself; may be empty
    std::string serialNumber; // may be empty
};

// In no particular order.
std::vector<PortInfo> presentPorts();

} // namespace velmor::serial
