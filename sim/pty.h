// A pseudo-terminal pair standing in for the sensor's serial line.
#pragma once

#include <optional>
#include <string>

namespace velmor::sim {

struct Pty {
    int master = -1;       // the sensor's end, non-blocking
    int slave = -1;        // kept open so the master never sees a hang-up when clients close
    std::string slavePath; // what a client opens, e.g. /dev/pts/7
};

// Opens a pair; on failure returns nullopt and sets `error`.
std::optional<Pty> openPty(std::string& error);

} // namespace velmor::sim
