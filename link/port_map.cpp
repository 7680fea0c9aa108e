/*
 * Turns a port number into a serial device, and a device into text for the operator. The system's
 * ports are read and sorted, and outside Windows COMn is a position in that sorted list unless an
 * environment variable names the device, so the sort order decides what a number means. On Windows
 * the number is itself the name and the list only adds details. Nothing is kept between calls, so
 * a device plugged in or out can shift the numbers that follow it.
 */
#include "link/port_map.h"

#include "serial/ports.h"

#include <QFileInfo>
#include <QtGlobal>
#include <algorithm>

namespace velmor {

namespace {

// The rank outweighs the rest of the name: ttyUSB9 (0) comes before ttyACM0 (1), which plain text
// order would reverse. Names such as ttyS0 or COM3 get 2.
int groupOf(const QString& name) {
    if (name.startsWith(QLatin1String("ttyUSB")))
        return 0;
    if (name.startsWith(QLatin1String("ttyACM")))
        return 1;
    return 2;
}

// "ttyUSB10" -> ("ttyUSB", 10); a name without trailing digits has number -1.
std::pair<QString, qlonglong> splitTrailingNumber(const QString& name) {
    qsizetype digits = name.size();
    while (digits > 0 && name.at(digits - 1).isDigit())
        --digits;
    // Eighteen digits always fit a qlonglong, nineteen may not; a longer run stays part of the
    // text and is compared as such.
    if (digits == name.size() || name.size() - digits > 18)
        return {name, -1};
    return {name.left(digits), name.mid(digits).toLongLong()};
}

bool naturalLess(const SerialDevice& a, const SerialDevice& b) {
    const int ga = groupOf(a.name), gb = groupOf(b.name);
    if (ga != gb)
        return ga < gb;
    const auto [pa, na] = splitTrailingNumber(a.name);
    const auto [pb, nb] = splitTrailingNumber(b.name);
    if (pa != pb)
        return pa < pb;
    if (na != nb)
        return na < nb;
    // Reached when prefix and number agree, as for "ttyS1" and "ttyS01"; the path then settles the
    // order, so that it does not hang on how the system listed them.
    return a.path < b.path;
}

} // namespace

PortNumber readPortNumber(const QString& portName) {
    // The value is capped at 2^31 after each digit, so a digit string of any length cannot
    // overflow: "COM99999999999" ends at 2147483648, which the check for a plain name then turns
    // down.
    constexpr qint64 kHeld = qint64{1} << 31;
    // The first three characters are skipped unseen, so "XYZ5" gives 5 but is not plain; a shorter
    // name leaves nothing to read and gives 0.
    const QString rest = portName.mid(3);
    qsizetype i = 0;
    while (i < rest.size() && rest.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < rest.size() && (rest.at(i) == QLatin1Char('-') || rest.at(i) == QLatin1Char('+'))) {
        negative = rest.at(i) == QLatin1Char('-');
        ++i;
    }
    const qsizetype digitsFrom = i;
    qint64 value = 0;
    // Only ASCII digits count: isDigit() would let in those of other scripts, for which
    // subtracting '0' gives a wrong value.
    for (; i < rest.size() && rest.at(i) >= QLatin1Char('0') && rest.at(i) <= QLatin1Char('9'); ++i)
        value = std::min(value * 10 + (rest.at(i).unicode() - '0'), kHeld);
    // 'C' and 'c' are the only characters that or 0x20 makes 'c'.
    bool com = portName.size() > 3;
    for (int k = 0; com && k < 3; ++k)
        com = (portName.at(k).unicode() | 0x20) == "com"[k];
    // digitsFrom == 0 rules out spaces and a sign, i == rest.size() anything after the digits.
    // Leading zeros pass: "COM007" is plain, with number 7.
    const bool plain = com && digitsFrom == 0 && i == rest.size() && value >= 1 && value < kHeld;
    return {negative ? -value : value, plain};
}

QList<SerialDevice> orderSerialDevices(QList<SerialDevice> devices) {
    std::stable_sort(devices.begin(), devices.end(), naturalLess);
    return devices;
}

QList<SerialDevice> presentSerialDevices() {
    QList<SerialDevice> devices;
    for (const serial::PortInfo& port : serial::presentPorts())
        devices.append({QString::fromStdString(port.name),
                        QString::fromStdString(port.path),
                        QString::fromStdString(port.description),
                        QString::fromStdString(port.serialNumber),
                        {},
                        QString::fromStdString(port.manufacturer),
                        QString::fromStdString(port.byId),
                        QString::fromStdString(port.friendlyName)});
    return orderSerialDevices(devices);
}

// A mapped port can do without the list because the other overload uses it there only for details;
// the device then comes back with its description and serial number empty.
std::optional<SerialDevice> deviceForPort(int portNumber) {
#ifndef Q_OS_WIN
    // Going through the system's serial devices is slow; a mapped port
    // needs none of it.
    if (qEnvironmentVariableIsSet(QByteArray("VELMOR_COM" + QByteArray::number(portNumber))))
        return deviceForPort(portNumber, {});
#endif
    return deviceForPort(portNumber, presentSerialDevices());
}

std::optional<SerialDevice> deviceForPort(int portNumber, const QList<SerialDevice>& present) {
    // This also keeps the index portNumber - 1 further down from going negative.
    if (portNumber < 1)
        return std::nullopt;
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("COM%1").arg(portNumber);
    // The device is returned even when the list does not hold it, so a result here does not mean
    // that the port is present.
    SerialDevice device{name, name, {}, {}, {}};
    for (const SerialDevice& known : present)
        if (known.name.compare(name, Qt::CaseInsensitive) == 0) {
            device.description = known.description;
            device.serialNumber = known.serialNumber;
            device.manufacturer = known.manufacturer;
            device.friendlyName = known.friendlyName;
        }
    return device;
#else
    const QByteArray variable = "VELMOR_COM" + QByteArray::number(portNumber);
    if (qEnvironmentVariableIsSet(variable.constData())) {
        const QString path = qEnvironmentVariable(variable.constData());
        SerialDevice device{
            QFileInfo(path).fileName(), path, {}, {}, QString::fromLatin1(variable)};
        // Links are resolved for the comparison alone, so a by-id link finds the details of the
        // /dev/ttyUSB0 it leads to while device.path stays as given. A path that does not exist
        // gives an empty string, and the details stay empty.
        const QString canonical = QFileInfo(path).canonicalFilePath();
        for (const SerialDevice& known : present)
            if (known.path == canonical) {
                device.description = known.description;
                device.serialNumber = known.serialNumber;
                device.manufacturer = known.manufacturer;
                device.byId = known.byId;
            }
        return device;
    }
    // With two devices present COM2 is at(1), and COM3 is none.
    if (portNumber > present.size())
        return std::nullopt;
    return present.at(portNumber - 1);
#endif
}

QString describeDevice(const SerialDevice& device) {
    QStringList details;
    if (!device.description.isEmpty())
        details << device.description;
    if (!device.serialNumber.isEmpty())
        details << QStringLiteral("serial %1").arg(device.serialNumber);
    if (!device.variable.isEmpty())
        details << QStringLiteral("from %1").arg(device.variable);
    // Without details the path stands alone, with no empty brackets after it.
    if (details.isEmpty())
        return device.path;
    return QStringLiteral("%1 (%2)").arg(device.path, details.join(QStringLiteral(", ")));
}

QString describePort(const SerialDevice& device) {
    // The friendly name replaces path and description here; without it the text is built on
    // describeDevice().
    if (!device.friendlyName.isEmpty()) {
        QStringList details{device.friendlyName};
        if (!device.manufacturer.isEmpty())
            details << device.manufacturer;
        if (!device.serialNumber.isEmpty())
            details << QStringLiteral("serial %1").arg(device.serialNumber);
        return details.join(QStringLiteral(", "));
    }
    QString text = describeDevice(device);
    if (!device.byId.isEmpty())
        text += QLatin1Char('\n') + device.byId;
    return text;
}

} // namespace velmor
