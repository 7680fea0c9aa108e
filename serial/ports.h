// The serial devices present on this machine, for the COM port mapping of
// link/ and `velmor ports`: what each is called and what it says of itself.
#pragma once

#include <string>
#include <vector>

namespace velmor::serial {

struct PortInfo {
    std::string name;         // ttyUSB0, COM3
    std::string path;         // /dev/ttyUSB0, COM3
    std::string description;  // what the adapter calls itself (its product); may be empty
    std::string serialNumber; // may be empty
    std::string manufacturer; // the adapter's maker as it says; may be empty
    std::string byId;         // Linux: the /dev/serial/by-id/ link to it; may be empty
    std::string friendlyName; // Windows: as Device Manager names it, "USB Serial Port (COM5)"
};

// In no particular order. Read afresh on every call: an adapter plugged in
// since is there.
std::vector<PortInfo> presentPorts();

} // namespace velmor::serial
