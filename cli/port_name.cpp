#include "cli/port_name.h"

#include "link/port_diagnosis.h"
#include "link/port_map.h"

#include <cerrno>
#include <charconv>

namespace velmor::cli {

namespace {

std::optional<int> comNumber(std::string_view name) {
    if (name.size() < 4)
        return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if ((name[i] | 0x20) != "com"[i])
            return std::nullopt;
    int n = 0;
    const auto [end, ec] = std::from_chars(name.data() + 3, name.data() + name.size(), n);
    if (ec != std::errc{} || end != name.data() + name.size() || n < 1)
        return std::nullopt;
    return n;
}

} // namespace

ResolvedPort resolvePort(std::string_view name) {
    const std::optional<int> n = comNumber(name);
    if (!n) {
        const std::string path(name);
        return {PortDevice{path, path, path}, {}};
    }
    const std::optional<SerialDevice> device = deviceForPort(*n);
    if (!device)
        return {std::nullopt, describeNoDevice(*n).toStdString()};
    return {
        PortDevice{device->path.toStdString(),
                   QStringLiteral("COM%1 is %2").arg(*n).arg(describeDevice(*device)).toStdString(),
                   "COM" + std::to_string(*n)},
        {}};
}

std::string describeOpenFailure(const PortDevice& device, const OpenFailure& failure,
                                std::uint32_t rate) {
    const QString where = QString::fromStdString(device.where);
    const QString system = QString::fromStdString(failure.systemText);
    // The window's words for the same failure.
    auto text = [&device, &failure](serial::ErrorKind kind, int code) {
        return velmor::describeOpenFailure(QString::fromStdString(device.port),
                                           QString::fromStdString(device.path),
                                           {kind, code, failure.systemText})
            .toStdString();
    };
    switch (failure.problem) {
    case OpenProblem::BadRate:
        return QStringLiteral("%1 refused the line settings %2,n,8,1: %3.")
            .arg(where)
            .arg(rate)
            .arg(system)
            .toStdString();
    case OpenProblem::None:
    case OpenProblem::Other:
        break;
    case OpenProblem::Missing:
        return text(serial::ErrorKind::Missing, 0);
    case OpenProblem::NotSerial:
        return text(serial::ErrorKind::NotSerial, 0);
    case OpenProblem::Permission:
        return text(serial::ErrorKind::Permission, EACCES);
    case OpenProblem::InUse:
        return text(serial::ErrorKind::InUse, EBUSY);
    }
    return text(serial::ErrorKind::Other, 0);
}

} // namespace velmor::cli
