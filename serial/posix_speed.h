// The termios speed constant (B9600, ...) of a rate, for the POSIX backend
// and the simulator: a standard rate is set with its constant, any other
// with BOTHER. Programs that read the line's settings back through the
// classic termios calls (wine's serial port among them) see a standard rate
// only when it was set with its constant.
#pragma once

#include <cstdint>

namespace velmor::serial {

// The constant for rate, 0 when it has none.
unsigned speedConstant(std::uint32_t rate);

} // namespace velmor::serial
