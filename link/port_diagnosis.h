// Why a serial device did not open, in words for the operator, with the cure
// where one is known. Given what the serial layer reported, these functions
// look around the system for the reason: the device itself, the lock files
// of programs holding it, /proc, the device's group and the user's groups.
// Every place they look can be moved (see DiagnosisPlaces) so that tests can
// arrange files instead of needing a second user or a real adapter.
#pragma once

#include "serial/device.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace velmor {

struct DiagnosisPlaces {
    // Where programs leave LCK..<device> files (this program's serial layer,
    // minicom, picocom, ...).
    QStringList lockDirectories{QStringLiteral("/var/lock"), QStringLiteral("/run/lock")};
    QString procRoot = QStringLiteral("/proc");
    // The groups this process has; nullopt: the process's own.
    std::optional<QList<unsigned>> processGroups;
    // The groups the user's account is in now (/etc/group), which a session
    // started before a usermod does not have yet; nullopt: the system's.
    std::optional<QList<unsigned>> accountGroups;
};

// A program that holds a device, found through a lock file or /proc.
struct PortHolder {
    qint64 pid = 0;
    QString program;     // "velmor-debug"; empty when nothing tells
    QString lockFile;    // the lock file that names it; empty when found in /proc
    bool running = true; // false: the lock file is left over from a process that ended
};

// The device a path stands for, symbolic links followed; the path itself
// when it leads nowhere.
QString deviceBehind(const QString& path);

// Who holds the device at `path`: the lock file under the device's name or
// the path's, else a process that has the device open.
std::optional<PortHolder> findHolder(const QString& path, const DiagnosisPlaces& places = {});

// Device names of USB serial adapters: ttyUSB*, ttyACM*.
bool looksLikeUsbAdapter(const QString& deviceName);

// One line on the usual reasons a plugged-in USB adapter does not show up.
QString usbAdapterHint();

// The description of a failed open of `port` ("COM1") on `path`, from the
// error the serial layer gave. Plain words first; the system's own text,
// when it adds anything, last and in brackets.
QString describeOpenFailure(const QString& port, const QString& path, const serial::Error& error,
                            const DiagnosisPlaces& places = {});

// COMn maps to no device: which devices there are and how to map one, in
// the window's words ("To use another device as COM3, start the program
// with VELMOR_COM3=/dev/ttyXXX set.").
QString describeNoDevice(int portNumber);
// The same with `mapping` for how to name another device instead, for a
// program that names it differently ("Name the device with --port, ...").
// On Windows COMn is the system's own port and no such advice is given.
QString describeNoDevice(int portNumber, const QString& mapping);

// A network address (tcp://, rfc2217://, modbus-tcp://) that did not open:
// the name not known, nobody listening, no route or no answer, a server
// that refuses RFC 2217's COM port option or the rate (`rate`, what was
// asked), an address that is not written right. `port` is "COM1", or the
// address itself when it was named directly.
QString describeNetworkFailure(const QString& port, const QString& address,
                               const serial::Error& error, quint32 rate);

// The server closed (or reset) the connection of an open network port.
QString describeClosedConnection(const QString& port, const QString& address,
                                 const serial::Error& error);

} // namespace velmor
