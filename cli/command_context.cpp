#include "cli/command_context.h"

#include "cli/port_name.h"
#include "sensor/register_map.h"
#include "serial/latency.h"

#include <algorithm>
#include <cctype>

namespace velmor::cli {

int openLine(Context& c, std::uint32_t rate) {
    const ResolvedPort port = resolvePort(c.options.port);
    if (!port.device) {
        c.fail(port.failure);
        return exit_status::PortFailed;
    }
    // The serial layer words a direction mode the device cannot do itself.
    const auto directionRefused = [&](const serial::Error& refused) {
        // The port named once: as given, unless the words name it already.
        std::string text = refused.systemText;
        if (port.device->port != port.device->path ||
            text.find(port.device->port) == std::string::npos)
            text = port.device->port + ": " + text;
        else if (!text.empty())
            text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        c.fail(text + ".");
        return exit_status::PortFailed;
    };
    if (const std::optional<serial::Error> refused = c.line.setDirection(c.options.direction))
        return directionRefused(*refused);
    if (const std::optional<serial::Error> failure = c.line.open(port.device->path, {rate})) {
        if (failure->kind == serial::ErrorKind::NoDirectionControl)
            return directionRefused(*failure);
        c.fail(describeOpenFailure(*port.device, *failure, rate));
        return exit_status::PortFailed;
    }
    // A timer lowered is news for -v; one that could not be is a cost on
    // every answer, told always.
    if (const std::optional<serial::LatencyReport> latency = c.line.latency();
        latency && (!latency->lowered || c.options.verbose))
        std::fprintf(c.err, "velmor: note: %s\n", serial::latencyWords(*latency).c_str());
    c.session.setDeviceName(port.device->port == port.device->path
                                ? port.device->path
                                : port.device->port + " (" + port.device->path + ")");
    if (c.options.rateGiven && !c.line.setsRate())
        std::fprintf(c.err,
                     "velmor: --rate has no effect on %s: the line runs at the rate set on the "
                     "server.\n",
                     c.session.deviceName().c_str());
    return exit_status::Done;
}

Answer answerOf(const Answer& all, std::size_t i) {
    if (i == 0) {
        Answer first = all;
        first.more.clear();
        return first;
    }
    const Frame& f = all.more[i - 1];
    const bool refused = (f[1] & function::ExceptionBit) != 0;
    return {refused ? Answer::Exception : Answer::Reply, f, refused ? f[2] : std::uint8_t(0)};
}

std::vector<int> stationsOf(const Answer& answer) {
    if (!answer.answered())
        return {};
    return commission::stationsAnswering(answer.frame, answer.more);
}

std::string valueWithUnit(const Value& value, std::string_view unit) {
    return readout::withUnit(value, unit);
}

Cell cellOf(std::string name, const Value& value) {
    return {std::move(name), value.text, value.json, value.present};
}

IdAnswer askId(Context& c, std::uint8_t station, bool wholeWindow) {
    IdAnswer a{{}, std::nullopt, readRequest(station, reg::DeviceId, 2)};
    a.answer = c.session.ask(a.request, wholeWindow);
    if (a.answer.ok())
        a.id =
            static_cast<std::uint32_t>(wordAt(a.answer.frame, 3)) << 16 | wordAt(a.answer.frame, 5);
    return a;
}

AddressCheck checkFree(Context& c, std::uint8_t address) {
    const IdAnswer there = askId(c, address);
    if (there.answer.kind == Answer::Interrupted || there.answer.kind == Answer::LineFailed)
        return {AddressCheck::LineTrouble, failureText(there.answer, there.request, c.session), {}};
    if (there.answer.kind == Answer::NoAnswer)
        return {};
    return {AddressCheck::Taken,
            there.id ? "the sensor with ID " + std::to_string(*there.id) + " answers there"
            : there.answer.kind == Answer::Exception
                ? "a sensor answers there (" + failureText(there.answer, there.request, c.session) +
                      ")"
                : "something answers there (" +
                      failureText(there.answer, there.request, c.session) + ")",
            there.id};
}

} // namespace velmor::cli
