/*
 * Opens the line for the commands and carries out the steps they share. openLine resolves the
 * port, sets the direction mode, opens the device and names it for the session; nothing may be
 * asked before it returns Done. The other functions take answers apart, or, in SessionLine,
 * translate them into the form that the commissioning steps expect. Everything works on the
 * Context, which holds the one session and the one device.
 */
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
        // A port COM1 at /dev/ttyUSB0 gets "COM1: " in front of the words. When port and path are
        // the same and the words already contain the name, only the first letter is raised.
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
        // A direction mode can be refused by setDirection above or only when the device is opened;
        // both end in the same wording.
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

// Index 0 is the first answer without its list of further ones, and index i is more[i - 1].
// Callers therefore loop from 0 up to and including more.size().
Answer answerOf(const Answer& all, std::size_t i) {
    if (i == 0) {
        Answer first = all;
        first.more.clear();
        return first;
    }
    const Frame& f = all.more[i - 1];
    // A set exception bit in the function code marks a refusal, whose reason is the next byte.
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
    // The first register holds the high word: words 0x0001 and 0x0002 give 0x00010002, which is
    // 65538.
    if (a.answer.ok())
        a.id =
            static_cast<std::uint32_t>(wordAt(a.answer.frame, 3)) << 16 | wordAt(a.answer.frame, 5);
    return a;
}

AddressCheck checkFree(Context& c, std::uint8_t address) {
    SessionLine line(c);
    return runNow(commission::checkFree(line, address));
}

Task<commission::Asked> SessionLine::ask(Frame request, bool wholeWindow) {
    using commission::Asked;
    const Answer answer = c_.session.ask(request, wholeWindow);
    Asked asked;
    // Done on this function's own copy, so that the request handed back in Asked and worded in the
    // failure carries its checksum.
    completeChecksum(request);
    asked.request = request;
    switch (answer.kind) {
    case Answer::Reply:
        asked.kind = Asked::Answered;
        break;
    case Answer::Exception:
        asked.kind = Asked::Refused;
        break;
    case Answer::NoAnswer:
        asked.kind = Asked::NoAnswer;
        break;
    case Answer::Damaged:
        asked.kind = Asked::Damaged;
        break;
    case Answer::LineFailed:
        asked.kind = Asked::LineFailed;
        break;
    case Answer::Interrupted:
        asked.kind = Asked::Stopped;
        break;
    }
    asked.frame = answer.frame;
    asked.further = answer.more;
    asked.damagedToo = answer.damagedToo;
    asked.failure = failureText(answer, request, c_.session);
    co_return asked;
}

Task<bool> SessionLine::pause(std::int64_t ms) {
    co_return c_.session.pause(c_.session.now() + ms);
}

SessionLine::RateSet SessionLine::setRate(std::uint32_t rate) {
    // A rate the serial device refuses: find says so; commissioning leaves it out.
    if (c_.line.line().rate == rate)
        return RateSet::Done;
    return c_.line.setLine({rate}) ? RateSet::Refused : RateSet::Done;
}

} // namespace velmor::cli
