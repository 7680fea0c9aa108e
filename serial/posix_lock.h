// The UUCP lock file of a serial device (LCK..ttyUSB0 in /var/lock), as Qt
// SerialPort, minicom and picocom write and honour it: the process id on the
// first line, the program on the second. It keeps out other programs that
// look for it, and names the holder when they ask (link/port_diagnosis reads
// it); the exclusive mark of the terminal (TIOCEXCL) keeps out the rest
// except root.
#pragma once

#include "serial/device.h"

#include <optional>
#include <string>

namespace velmor::serial {

class LockFile {
public:
    LockFile() = default;
    ~LockFile() { release(); }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Takes the lock of the device at path (symbolic links followed);
    // ErrorKind::InUse while a running process holds it. A lock left by a
    // process that has ended is taken over. Where no lock directory may be
    // written the device goes without one.
    std::optional<Error> acquire(const std::string& path);
    void release();

    // LCK..ttyUSB0 for /dev/ttyUSB0, LCK..pts_3 for /dev/pts/3.
    static std::string nameFor(const std::string& devicePath);

private:
    std::string file_; // empty while none is held
};

} // namespace velmor::serial
