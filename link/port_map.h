// Which serial device a port number COMn stands for.
//
// On Windows COMn is the system's COMn. Elsewhere COMn is the device named by
// the environment variable VELMOR_COMn when it is set (any path: a USB
// adapter, a pseudo-terminal); otherwise the n-th serial device present,
// counting USB adapters (ttyUSB*) first, then ttyACM*, then the rest, each
// group in natural order (ttyUSB2 before ttyUSB10).
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace velmor {

struct SerialDevice {
    QString name;         // ttyUSB0
    QString path;         // /dev/ttyUSB0
    QString description;  // what the adapter calls itself, may be empty
    QString serialNumber; // may be empty
    QString variable;     // VELMOR_COMn when the mapping comes from it
    // Initialised here, so that a list of the fields above alone still
    // makes a whole device.
    QString manufacturer = {}; // the adapter's maker, may be empty
    QString byId = {};         // Linux: its /dev/serial/by-id/ link, may be empty
    QString friendlyName = {}; // Windows: Device Manager's name, "USB Serial Port (COM5)"
};

// The number in a port name, read from its fourth character on as the legacy
// window reads it: spaces, a sign and digits up to the first other character
// ("COM12" -> 12, "COM" -> 0, "COM -3x" -> -3); and whether the name is
// nothing but "COM" (any case) and a number from 1, as the command line
// takes a COM port ("com7"; not "COM 7", "COM+7", "COM0" or "COM7x").
struct PortNumber {
    qint64 number; // held within +-2^31
    bool plain;
};
PortNumber readPortNumber(const QString& portName);

// The devices in COM order (COM1 first).
QList<SerialDevice> orderSerialDevices(QList<SerialDevice> devices);

// The serial devices present now, in COM order.
QList<SerialDevice> presentSerialDevices();

// The device COMn stands for now, if any.
std::optional<SerialDevice> deviceForPort(int portNumber);
// The same, given the devices present (from presentSerialDevices()).
std::optional<SerialDevice> deviceForPort(int portNumber, const QList<SerialDevice>& present);

// One line for the operator: "/dev/ttyUSB0 (FT232R USB UART, serial A1B2)".
QString describeDevice(const SerialDevice& device);

// The port as the system names it, for the COM list's tips: Device
// Manager's name with the maker and serial number ("USB Serial Port (COM5),
// FTDI, serial A1B2"), or describeDevice() with the by-id link on a line of
// its own; describeDevice() alone where the system says no more.
QString describePort(const SerialDevice& device);

} // namespace velmor
