// What --port takes, in the words of the platform: COMn mapped to the
// devices present and device paths on POSIX, the system's own COMn on
// Windows. One file per platform, picked by cli/CMakeLists.txt.
#pragma once

namespace velmor::cli {

// The --port lines of --help, from "  --port PORT" to the line end.
extern const char* const kPortOptionHelp;
// What a port may be, for a message: "COM1 ... or a device path such as
// /dev/ttyUSB0".
extern const char* const kPortKinds;
// A port to give as an example: "/dev/ttyUSB0", "COM3".
extern const char* const kPortExample;

} // namespace velmor::cli
