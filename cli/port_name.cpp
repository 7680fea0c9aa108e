/*
 * Turns what was given as --port into a device to open, lists the devices present with a COM
 * number where one applies, and words the failure when opening does not work. A resolved device
 * carries its path and two names, which describeOpenFailure later puts into its message, so
 * resolvePort fills all three together. Resolving and listing both ask deviceForPort for the COM
 * mapping, which keeps the two in agreement.
 */
#include "cli/port_name.h"

#include "cli/port_words.h"

#include "link/port_diagnosis.h"
#include "link/port_map.h"
#include "serial/network_device.h"

namespace velmor::cli {

ResolvedPort resolvePort(std::string_view name) {
    const PortNumber number =
        readPortNumber(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    const std::optional<int> n =
        number.plain ? std::optional(static_cast<int>(number.number)) : std::nullopt;
    // Anything that is no plain COM number, a network address included, passes through unchecked
    // as its own path and name, so a mistyped one shows up only at opening.
    if (!n) {
        const std::string path(name);
        return {PortDevice{path, path, path}, {}};
    }
    const std::optional<SerialDevice> device = deviceForPort(*n);
    if (!device) {
        // The window's advice names its environment variable; here the
        // device is named on the command line.
        const QString text =
            describeNoDevice(*n, QStringLiteral("Name the device with --port, e.g. --port %1.")
                                     .arg(QLatin1String(kPortExample)));
        return {std::nullopt, text.toStdString()};
    }
    return {
        PortDevice{device->path.toStdString(),
                   QStringLiteral("COM%1 is %2").arg(*n).arg(describeDevice(*device)).toStdString(),
                   "COM" + std::to_string(*n)},
        {}};
}

std::vector<PortListing> listPorts() {
    std::vector<PortListing> ports;
    const QList<SerialDevice> present = presentSerialDevices();
    for (qsizetype i = 0; i < present.size(); ++i) {
        const SerialDevice& d = present.at(i);
        // COMn is this device unless the environment maps COMn elsewhere.
        const int n = static_cast<int>(i) + 1;
        // The list already fetched is passed in, so the position and the mapping are judged
        // against the same set of devices.
        const std::optional<SerialDevice> mapped = deviceForPort(n, present);
        // A system name that begins with COM wins. Otherwise the second device, i = 1, is COM2
        // only if COM2 maps back to its path; if not, the number stays empty.
        const QString number = d.name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive)
                                   ? d.name.toUpper()
                               : mapped && mapped->path == d.path ? QStringLiteral("COM%1").arg(n)
                                                                  : QString();
        ports.push_back({number.toStdString(), d.path.toStdString(),
                         (d.friendlyName.isEmpty() ? d.byId : d.friendlyName).toStdString(),
                         d.manufacturer.toStdString(), d.description.toStdString(),
                         d.serialNumber.toStdString()});
    }
    return ports;
}

std::string describeOpenFailure(const PortDevice& device, const serial::Error& failure,
                                std::uint32_t rate) {
    // Network addresses go first, so that a BadSettings failure there is not worded as refused
    // serial line settings.
    if (serial::isNetworkAddress(device.path))
        return velmor::describeNetworkFailure(QString::fromStdString(device.port),
                                              QString::fromStdString(device.path), failure, rate)
            .toStdString();
    if (failure.kind == serial::ErrorKind::BadSettings)
        return QStringLiteral("%1 refused the line settings %2,n,8,1: %3.")
            .arg(QString::fromStdString(device.where))
            .arg(rate)
            .arg(QString::fromLocal8Bit(failure.systemText))
            .toStdString();
    // The window's words for the same failure.
    return velmor::describeOpenFailure(QString::fromStdString(device.port),
                                       QString::fromStdString(device.path), failure)
        .toStdString();
}

} // namespace velmor::cli
