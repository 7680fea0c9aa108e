/*
 * Words --port for platforms with device paths; the example also ends up in resolvePort's advice
 * when a COM number has no device.
 */
#include "cli/port_words.h"

namespace velmor::cli {

// Wrapped by hand: continuation lines are indented by 24 spaces to line up with the first
// description.
const char* const kPortOptionHelp =
    "  --port PORT           COM1 ... (mapped as in the window: VELMOR_COMn, else\n"
    "                        the n-th serial device), a device path such as\n"
    "                        /dev/ttyUSB0, or a network address: tcp://HOST:PORT\n"
    "                        (serial server, raw), rfc2217://HOST:PORT (serial\n"
    "                        server with RFC 2217), modbus-tcp://HOST[:502]\n"
    "                        (Modbus TCP gateway) [COM1]\n";
const char* const kPortKinds =
    "COM1 ..., a device path such as /dev/ttyUSB0, or a network address such as "
    "tcp://192.168.1.20:4001";
const char* const kPortExample = "/dev/ttyUSB0";

} // namespace velmor::cli
