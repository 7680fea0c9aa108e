/*
 * Creates a pseudo-terminal pair step by step and hands back both descriptors, or closes what was
 * opened and reports which call failed.
 */
#include "sim/pty.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace velmor::sim {

std::optional<Pty> openPty(std::string& error) {
    Pty pty;
    pty.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (pty.master < 0) {
        error = std::string("posix_openpt: ") + std::strerror(errno);
        return std::nullopt;
    }
    // Formats errno before closing anything, because close() may overwrite it.
    auto fail = [&](const char* what) {
        error = std::string(what) + ": " + std::strerror(errno);
        close(pty.master);
        if (pty.slave >= 0)
            close(pty.slave);
        return std::nullopt;
    };
    // The slave can be opened only after grantpt and unlockpt have succeeded.
    if (grantpt(pty.master) != 0)
        return fail("grantpt");
    if (unlockpt(pty.master) != 0)
        return fail("unlockpt");
    char name[128];
    if (ptsname_r(pty.master, name, sizeof name) != 0)
        return fail("ptsname");
    pty.slavePath = name;
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
    pty.slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (pty.slave < 0)
        return fail(name);
    const int flags = fcntl(pty.master, F_GETFL);
    if (flags < 0 || fcntl(pty.master, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail("fcntl");
    fcntl(pty.master, F_SETFD, FD_CLOEXEC);
    return pty;
}

} // namespace velmor::sim
