// Why a COM port did not open, in Windows' terms. Windows gives a port to
// one program at a time and names no holder; the ports present are those
// of the registry's SERIALCOMM key (serial/ports.h). Nothing of the POSIX
// diagnosis (lock files, /proc, groups) applies here.
#include "link/port_diagnosis.h"

#include "link/diagnosis_text.h"
#include "link/port_map.h"

#include <QStringList>

namespace velmor {

namespace {

using diagnosis::where;
using diagnosis::withSystemText;

// "The COM ports present are COM1 and COM3." and the like.
QString presentPortsText() {
    // The ports are read afresh on each call, so the text names those present while the message is
    // being written, which may differ from those at the failed open.
    const QList<SerialDevice> devices = presentSerialDevices();
    if (devices.isEmpty())
        return QStringLiteral("No COM port is present.");
    QStringList names;
    for (const SerialDevice& device : devices)
        names << describeDevice(device);
    // One name gets its own sentence; below this at least two are left, so takeLast() still leaves
    // something to join: three devices A, B and C read "A, B and C".
    if (names.size() == 1)
        return QStringLiteral("The one COM port present is %1.").arg(names.first());
    const QString last = names.takeLast();
    return QStringLiteral("The COM ports present are %1 and %2.")
        .arg(names.join(QStringLiteral(", ")), last);
}

} // namespace

QString deviceBehind(const QString& path) {
    return path;
}

// The empty result means that the holder is unknown, not that the port is free: an InUse error
// comes with no holder too.
std::optional<PortHolder> findHolder(const QString&, const DiagnosisPlaces&) {
    return std::nullopt;
}

// False whatever the path; the messages below add usbAdapterHint() without asking this.
bool looksLikeUsbAdapter(const QString&) {
    return false;
}

QString usbAdapterHint() {
    return QStringLiteral(
        "A USB adapter that is plugged in gets its COM number from Windows: Device Manager "
        "shows it under Ports (COM & LPT), or under Other devices when its driver is missing.");
}

QString describeOpenFailure(const QString& port, const QString& path, const serial::Error& error,
                            const DiagnosisPlaces&) {
    // The system's message is decoded from the local 8-bit encoding once here, and every case
    // hands it to withSystemText() along with its own sentence.
    const QString systemText = QString::fromLocal8Bit(error.systemText);
    switch (error.kind) {
    // Only this case lists the ports present and adds the adapter hint, since they help when the
    // name was not found; in the other cases the port was there to answer.
    case serial::ErrorKind::Missing:
        return withSystemText(QStringLiteral("%1 does not exist: is the adapter unplugged? %2\n%3")
                                  .arg(where(port, path), presentPortsText(), usbAdapterHint()),
                              systemText);
    case serial::ErrorKind::InUse:
        return withSystemText(
            QStringLiteral("%1 is in use by another program: Windows gives a COM port to one "
                           "program at a time and answers every other one \"access denied\". "
                           "Close the program that has it (a terminal, another window of this "
                           "one) and open it again.")
                .arg(where(port, path)),
            systemText);
    case serial::ErrorKind::Permission:
        return withSystemText(QStringLiteral("%1 refuses your user.").arg(where(port, path)),
                              systemText);
    case serial::ErrorKind::NotSerial:
        return withSystemText(QStringLiteral("%1 is not a serial device: it takes no baud rate.")
                                  .arg(where(port, path)),
                              systemText);
    // Kinds without a text of their own land here, so a new ErrorKind still gives a message, but a
    // general one until it gets a case.
    default:
        return withSystemText(QStringLiteral("%1 could not be opened.").arg(where(port, path)),
                              systemText);
    }
}

QString describeNoDevice(int portNumber) {
    return describeNoDevice(portNumber, {});
}

// The second argument is ignored, so both overloads give the same text.
QString describeNoDevice(int portNumber, const QString&) {
    // The number goes in first, which leaves %2 and %3 for the two-string arg(). That one fills
    // both in a single pass, so a "%1" within a device's description is not taken for a place.
    return QStringLiteral("COM%1 is not a COM port of this PC. %2\n%3")
        .arg(portNumber)
        .arg(presentPortsText(), usbAdapterHint());
}

} // namespace velmor
