#include "cli/commands.h"

#include "cli/port_name.h"
#include "cli/readings.h"
#include "cli/rows.h"
#include "cli/session.h"
#include "sensor/register_map.h"
#include "sensor/value_checks.h"

#include <array>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace velmor::cli {

namespace {

// A sensor that changes its station address or rate needs a moment after
// its echo before it listens on the new one.
constexpr std::int64_t kSettleMs = 50;

struct Context {
    const Options& options;
    std::FILE* out;
    std::FILE* err;
    serial::Device& line;
    Session session;

    Context(const Options& o, std::FILE* outStream, std::FILE* errStream, serial::Device& device)
        : options(o), out(outStream), err(errStream), line(device),
          session(line, o.verbose ? errStream : nullptr, o.timeoutMs) {}

    void fail(const std::string& message) const {
        std::fprintf(err, "velmor: %s\n", message.c_str());
        std::fflush(err);
    }
};

int openLine(Context& c, std::uint32_t rate) {
    const ResolvedPort port = resolvePort(c.options.port);
    if (!port.device) {
        c.fail("Error opening serial port: " + port.failure);
        return exit_status::PortFailed;
    }
    if (const std::optional<serial::Error> failure = c.line.open(port.device->path, {rate})) {
        c.fail("Error opening serial port: " + describeOpenFailure(*port.device, *failure, rate));
        return exit_status::PortFailed;
    }
    return exit_status::Done;
}

std::string valueWithUnit(const Value& value, std::string_view unit) {
    if (!value.present || unit.empty())
        return value.text;
    return value.text + " " + std::string(unit);
}

Cell cellOf(std::string name, const Value& value) {
    return {std::move(name), value.text, value.json, value.present};
}

// ---------------------------------------------------------------------------
// read

int readCommand(Context& c) {
    std::vector<const Reading*> wanted;
    for (const std::string& word : c.options.words) {
        if (word == "all") {
            for (const Reading& r : readings())
                wanted.push_back(&r);
        } else if (const Reading* r = reading(word)) {
            wanted.push_back(r);
        } else {
            std::string names;
            for (const Reading& r : readings())
                names += std::string(r.name) + ", ";
            c.fail("\"" + word + "\" is nothing velmor can read. Enter any of " + names +
                   "or all.");
            return exit_status::BadUsage;
        }
    }
    if (wanted.empty())
        for (const Reading& r : readings())
            wanted.push_back(&r);

    if (const int status = openLine(c, c.options.rate))
        return status;

    int status = exit_status::Done;
    std::optional<int> station;
    std::vector<Cell> cells;
    for (const Reading* r : wanted) {
        const Frame request = readRequest(c.options.station, r->reg, r->count);
        const Answer answer = c.session.ask(request);
        if (!answer.ok()) {
            c.fail(std::string(r->name) + ": " + failureText(answer, request, c.session));
            status = exit_status::NoAnswer;
            cells.push_back({std::string(r->name), {}, {}, false});
            // A refusal is about this register; silence is about the sensor.
            if (answer.kind != Answer::Exception)
                break;
            continue;
        }
        if (!station)
            station = answer.frame[0];
        const Value value = valueOf(*r, answer.frame);
        if (c.options.format == Format::Text) {
            std::fprintf(c.out, "%-16s %s\n", std::string(r->name).c_str(),
                         valueWithUnit(value, r->unit).c_str());
            std::fflush(c.out);
        }
        cells.push_back(cellOf(std::string(r->name), value));
    }
    if (c.options.format != Format::Text && station) {
        // Columns that were never asked for are left out, not shown empty.
        while (cells.size() < wanted.size())
            cells.push_back({std::string(wanted[cells.size()]->name), {}, {}, false});
        cells.insert(cells.begin(), numberCell("station", std::to_string(*station)));
        RowWriter(c.options.format, c.out).write(cells);
    }
    return status;
}

// ---------------------------------------------------------------------------
// set

bool sameValue(FieldKind kind, std::uint16_t sent, std::uint16_t back) {
    if (kind == FieldKind::Choice || kind == FieldKind::OnOff)
        return (sent & 0xFF) == (back & 0xFF);
    return sent == back;
}

int setCommand(Context& c) {
    const std::vector<std::string>& words = c.options.words;
    if (words.size() != 2) {
        c.fail("set takes what to set and its value, e.g. set address 7.\nTry 'velmor --help'.");
        return exit_status::BadUsage;
    }
    const Field* field = writableField(words[0]);
    if (!field) {
        std::string names;
        for (const Field& f : writableFields())
            names += (names.empty() ? "" : ", ") + std::string(f.name);
        c.fail("\"" + words[0] + "\" cannot be set. Enter one of " + names + ".");
        return exit_status::BadUsage;
    }
    const Checked checked = checkValue(*field, words[1]);
    if (!checked.value) {
        c.fail(withLineBreaks(checked.message));
        return exit_status::BadUsage;
    }
    const std::uint16_t sent = *checked.value;
    const Reading& shown = *reading(field->name);
    const Value sentValue = valueOfWords(shown.kind, std::array{sent});

    if (const int status = openLine(c, c.options.rate))
        return status;

    const Frame write =
        writeRequest(c.options.station, field->reg, static_cast<std::uint8_t>(sent >> 8),
                     static_cast<std::uint8_t>(sent & 0xFF));
    const Answer echo = c.session.ask(write);
    if (!echo.ok()) {
        c.fail(std::string(field->name) + ": " + failureText(echo, write, c.session));
        return exit_status::NoAnswer;
    }

    // The sensor answers at its new station address and rate from now on.
    std::uint8_t station = c.options.station;
    const bool moves = field->reg == reg::StationAddress || field->reg == reg::BaudIndex;
    if (field->reg == reg::StationAddress && station != kBroadcast)
        station = static_cast<std::uint8_t>(sent);
    std::uint32_t rate = c.line.line().rate;
    if (field->reg == reg::BaudIndex) {
        rate = *baudRateOfIndex(sent);
        if (c.line.setLine({rate})) {
            c.fail("baud: the sensor was told " + std::to_string(rate) +
                   " baud, but the serial device refuses that rate; the sensor cannot be read "
                   "back here.");
            return exit_status::NoAnswer;
        }
    }
    if (moves)
        sleepUntil(monotonicMs() + kSettleMs);

    const Frame readBack = readRequest(station, field->reg, 1);
    const Answer back = c.session.ask(readBack);
    if (!back.ok()) {
        c.fail(std::string(field->name) + " was sent " + valueWithUnit(sentValue, shown.unit) +
               ", but reading it back failed: " + failureText(back, readBack, c.session));
        return exit_status::NoAnswer;
    }
    const std::uint16_t backWord = wordAt(back.frame, 3);
    const Value backValue = valueOf(shown, back.frame);
    const bool took = sameValue(field->kind, sent, backWord);

    if (c.options.format == Format::Text && took) {
        if (field->reg == reg::BaudIndex)
            std::fprintf(c.out,
                         "baud set to %u: the sensor now talks at %u baud (read back at that "
                         "rate). Use --rate %u from now on.\n",
                         rate, rate, rate);
        else if (field->reg == reg::StationAddress)
            std::fprintf(c.out,
                         "address set to %s: the sensor now answers as station %s (read back "
                         "there). Use --station %s from now on.\n",
                         sentValue.text.c_str(), backValue.text.c_str(), backValue.text.c_str());
        else
            std::fprintf(c.out, "%s set to %s: the sensor reads back %s.\n",
                         std::string(field->name).c_str(),
                         valueWithUnit(sentValue, shown.unit).c_str(),
                         valueWithUnit(backValue, shown.unit).c_str());
    } else if (c.options.format != Format::Text) {
        RowWriter(c.options.format, c.out)
            .write({numberCell("station", std::to_string(back.frame[0])),
                    wordCell("what", std::string(field->name)), cellOf("sent", sentValue),
                    cellOf("read_back", backValue), boolCell("took", took)});
    }
    if (!took) {
        c.fail(std::string(field->name) + " did not take: sent " +
               valueWithUnit(sentValue, shown.unit) + ", the sensor reads back " +
               valueWithUnit(backValue, shown.unit) + ".");
        return exit_status::NoAnswer;
    }
    return exit_status::Done;
}

// ---------------------------------------------------------------------------
// find

int findCommand(Context& c) {
    if (const int status = openLine(c, kSensorRates.front()))
        return status;
    for (const std::uint32_t rate : kSensorRates) {
        if (c.line.setLine({rate})) {
            std::fprintf(c.err, "find: %u baud: the serial device refuses this rate\n", rate);
            continue;
        }
        const Frame probe = probeRequest();
        std::fprintf(c.err, "find: %u baud, waiting up to %lld ms ... ", rate,
                     static_cast<long long>(c.session.timeoutFor(withChecksum(probe))));
        std::fflush(c.err);
        const Answer answer = c.session.ask(probe);
        if (answer.kind == Answer::Interrupted || answer.kind == Answer::LineFailed) {
            std::fputs("\n", c.err);
            c.fail(failureText(answer, probe, c.session));
            return exit_status::NoAnswer;
        }
        if (answer.kind == Answer::NoAnswer) {
            std::fputs("no answer\n", c.err);
            continue;
        }
        // A refusal is an answer too: someone talks at this rate.
        const std::uint16_t station =
            answer.ok() && answer.frame.size() >= 9 ? wordAt(answer.frame, 5) : answer.frame[0];
        std::fprintf(c.err, "answered by station %u\n", station);
        std::fflush(c.err);

        std::optional<Value> id;
        if (station >= 1 && station <= 255) {
            const Frame idRequest =
                readRequest(static_cast<std::uint8_t>(station), reg::DeviceId, 2);
            const Answer idAnswer = c.session.ask(idRequest);
            if (idAnswer.ok())
                id = valueOf(*reading("id"), idAnswer.frame);
            else
                c.fail("id: " + failureText(idAnswer, idRequest, c.session));
        }
        if (c.options.format == Format::Text)
            std::fprintf(c.out, "found: %u baud, station %u, ID %s\n", rate, station,
                         id ? id->text.c_str() : "unknown");
        else
            RowWriter(c.options.format, c.out)
                .write({numberCell("rate", std::to_string(rate)),
                        numberCell("station", std::to_string(station)),
                        id ? cellOf("id", *id) : Cell{"id", {}, {}, false}});
        return id ? exit_status::Done : exit_status::NoAnswer;
    }
    // The window's own words when its search finds nothing.
    c.fail("Not found\nPlease make sure that the hardware connection is normal");
    return exit_status::NoAnswer;
}

// ---------------------------------------------------------------------------
// scan

std::string durationText(std::int64_t ms) {
    const std::int64_t s = (ms + 999) / 1000;
    if (s < 60)
        return std::to_string(s) + " s";
    return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
}

int scanCommand(Context& c) {
    if (const int status = openLine(c, c.options.rate))
        return status;
    const int first = c.options.firstStation, last = c.options.lastStation;
    const int total = last - first + 1;
    const bool tty = isatty(fileno(c.err));
    const std::int64_t start = monotonicMs();
    int found = 0;
    RowWriter rows(c.options.format, c.out);

    for (int s = first; s <= last; ++s) {
        const int done = s - first;
        if (tty || done % 10 == 0) {
            std::string progress = "scan: station " + std::to_string(s) + " (" +
                                   std::to_string(done + 1) + " of " + std::to_string(total) +
                                   "), " + std::to_string(found) + " found";
            if (done > 0) {
                const std::int64_t left = (monotonicMs() - start) * (total - done) / done;
                progress += ", about " + durationText(left) + " left";
            }
            std::fprintf(c.err, tty ? "\r%s\033[K" : "%s\n", progress.c_str());
            std::fflush(c.err);
        }
        const Frame request = readRequest(static_cast<std::uint8_t>(s), reg::DeviceId, 2);
        const Answer answer = c.session.ask(request);
        if (answer.kind == Answer::Interrupted || answer.kind == Answer::LineFailed) {
            if (tty)
                std::fputs("\n", c.err);
            c.fail(failureText(answer, request, c.session));
            return exit_status::NoAnswer;
        }
        if (answer.kind == Answer::NoAnswer)
            continue;
        ++found;
        if (tty)
            std::fputs("\r\033[K", c.err);
        const std::optional<Value> id =
            answer.ok() ? std::optional(valueOf(*reading("id"), answer.frame)) : std::nullopt;
        if (c.options.format == Format::Text)
            std::fprintf(c.out, "station %3d  ID %s\n", s,
                         id ? id->text.c_str()
                            : ("unknown (the sensor refused: " +
                               failureText(answer, request, c.session) + ")")
                                  .c_str());
        else
            rows.write({numberCell("station", std::to_string(s)),
                        id ? cellOf("id", *id) : Cell{"id", {}, {}, false}});
        std::fflush(c.out);
    }
    if (tty)
        std::fputs("\r\033[K", c.err);
    std::fprintf(c.err, "scan: %d sensor%s found on stations %d-%d at %u baud in %s\n", found,
                 found == 1 ? "" : "s", first, last, c.line.line().rate,
                 durationText(monotonicMs() - start).c_str());
    if (found == 0) {
        c.fail("no sensor answered on stations " + std::to_string(first) + "-" +
               std::to_string(last) + " at " + std::to_string(c.line.line().rate) + " baud.");
        return exit_status::NoAnswer;
    }
    return exit_status::Done;
}

// ---------------------------------------------------------------------------
// watch

std::int64_t unixMs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int watchCommand(Context& c) {
    if (const int status = openLine(c, c.options.rate))
        return status;
    const Reading& temperature = *reading("temperature");
    const Reading& humidity = *reading("humidity");
    RowWriter rows(c.options.format, c.out);
    int status = exit_status::Done;
    std::int64_t next = monotonicMs();

    for (long row = 0; !c.options.count || row < *c.options.count; ++row) {
        const std::string time = isoTime(unixMs());
        std::optional<int> station;
        std::vector<Value> values;
        bool stop = false;
        for (const Reading* r : {&temperature, &humidity}) {
            const Frame request = readRequest(c.options.station, r->reg, 1);
            const Answer answer = c.session.ask(request);
            if (answer.kind == Answer::Interrupted) {
                stop = true;
                break;
            }
            if (!answer.ok()) {
                c.fail(time + " " + std::string(r->name) + ": " +
                       failureText(answer, request, c.session));
                status = exit_status::NoAnswer;
                values.push_back({"no answer", "null", false});
                if (answer.kind == Answer::LineFailed)
                    return status;
                continue;
            }
            station = answer.frame[0];
            values.push_back(valueOf(*r, answer.frame));
        }
        if (stop)
            break; // Ctrl-C: no half row
        if (c.options.format == Format::Text) {
            std::fprintf(c.out, "%s  %s  %s\n", time.c_str(),
                         valueWithUnit(values[0], temperature.unit).c_str(),
                         valueWithUnit(values[1], humidity.unit).c_str());
            std::fflush(c.out);
        } else {
            rows.write({wordCell("time", time),
                        station ? numberCell("station", std::to_string(*station))
                                : Cell{"station", {}, {}, false},
                        cellOf("temperature", values[0]), cellOf("humidity", values[1])});
        }
        if (c.options.count && row + 1 >= *c.options.count)
            break;
        next += c.options.everyMs;
        if (next < monotonicMs())
            next = monotonicMs(); // behind: poll now, do not catch up in a burst
        if (!sleepUntil(next))
            break;
    }
    return status;
}

} // namespace

std::string isoTime(std::int64_t unixMs) {
    const time_t seconds = static_cast<time_t>(unixMs / 1000);
    tm local{};
    localtime_r(&seconds, &local);
    char stamp[32], zone[8];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03d%.3s:%.2s", stamp, static_cast<int>(unixMs % 1000), zone,
                  zone + 3);
    return out;
}

int runCommand(const Options& options, std::FILE* out, std::FILE* err) {
    // Ctrl-C ends a wait early, so every command leaves through its own end
    // and closes the port.
    catchInterrupts();
    const std::unique_ptr<serial::Device> device = serial::makeDevice(options.port);
    if (!device) {
        std::fprintf(err,
                     "velmor: Error opening serial port: %s is a network address, which this "
                     "build of velmor cannot reach.\n",
                     options.port.c_str());
        return exit_status::PortFailed;
    }
    Context c(options, out, err, *device);
    if (options.command == "read")
        return readCommand(c);
    if (options.command == "set")
        return setCommand(c);
    if (options.command == "find")
        return findCommand(c);
    if (options.command == "scan")
        return scanCommand(c);
    return watchCommand(c);
}

} // namespace velmor::cli
