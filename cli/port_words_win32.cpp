/*
 * Words --port for Windows, where COM names belong to the system and no device paths are offered.
 */
#include "cli/port_words.h"

namespace velmor::cli {

// Const objects at namespace scope are private to their file by default; the extern declarations
// in the included header make these linkable elsewhere.
const char* const kPortOptionHelp =
    "  --port PORT           COM1 ..., Windows' own COM ports (Device Manager,\n"
    "                        Ports (COM & LPT)), or a network address:\n"
    "                        tcp://HOST:PORT (serial server, raw),\n"
    "                        rfc2217://HOST:PORT (serial server with RFC 2217),\n"
    "                        modbus-tcp://HOST[:502] (Modbus TCP gateway) [COM1]\n";
const char* const kPortKinds = "COM1, COM2 ... (Windows' COM ports), or a network address such as "
                               "tcp://192.168.1.20:4001";
const char* const kPortExample = "COM3";

} // namespace velmor::cli
