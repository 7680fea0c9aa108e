#include "cli/port_words.h"

namespace velmor::cli {

const char* const kPortOptionHelp =
    "  --port PORT           COM1 ... (mapped as in the window: VELMOR_COMn, else\n"
    "                        the n-th serial device) or a device path such as\n"
    "                        /dev/ttyUSB0 [COM1]\n";
const char* const kPortKinds = "COM1 ... or a device path such as /dev/ttyUSB0";
const char* const kPortExample = "/dev/ttyUSB0";

} // namespace velmor::cli
