#include "cli/port_words.h"

namespace velmor::cli {

const char* const kPortOptionHelp =
    "  --port PORT           COM1 ..., Windows' own COM ports (Device Manager,\n"
    "                        Ports (COM & LPT)) [COM1]\n";
const char* const kPortKinds = "COM1, COM2 ... (Windows' COM ports)";
const char* const kPortExample = "COM3";

} // namespace velmor::cli
