// The Linux listing of serial devices under given roots of sysfs and /dev,
// so that tests can bring trees of their own. presentPorts() reads the
// system's (VELMOR_SYS_ROOT and VELMOR_DEV_ROOT when set, else /sys, /dev).
#pragma once

#include "serial/ports.h"

namespace velmor::serial {

std::vector<PortInfo> presentPortsIn(const std::string& sysRoot, const std::string& devRoot);

} // namespace velmor::serial
