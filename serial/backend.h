// What each platform's backend gives make_device.cpp; not for callers.
#pragma once

#include "serial/device.h"

#include <memory>

namespace velmor::serial {

// A closed serial device of this platform.
std::unique_ptr<Device> makeSerialPortDevice();

} // namespace velmor::serial
