// The command line's output as its readers expect it on each platform. On
// Windows the C runtime would turn each "\n" into "\r\n" (the CSV and JSON
// lines end in a line feed everywhere), and the console would show the
// UTF-8 of "°C" in its own code page; on POSIX nothing is needed. One file
// per platform, picked by cli/CMakeLists.txt.
#pragma once

namespace velmor::cli {

// Call before anything is written.
void prepareStandardStreams();

} // namespace velmor::cli
