/*
 * Runs the commands of velmor and turns each outcome into an exit status. The public runCommand
 * makes the device, and its overload builds a Context on it and picks the command by its word;
 * ports is served before that, as it needs no line. The other commands here open the line, send
 * requests through the session and judge the answers one by one. Results go to out, while
 * progress, notes and failures go to err, so that out can be piped. scan and watch also listen to
 * the session's events, for late answers and for the health of the line.
 */
#include "cli/commands.h"

#include "cli/command_context.h"
#include "cli/commission_commands.h"
#include "cli/port_name.h"
#include "cli/readings.h"
#include "cli/rows.h"
#include "cli/session.h"
#include "road/answer_window.h"
#include "road/line_health.h"
#include "sensor/register_map.h"
#include "sensor/value_checks.h"
#include "serial/latency.h"

#include "sensor/csv.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <map>
#include <unistd.h>
#include <vector>

namespace velmor::cli {

namespace {

// Meant to be called once the good answers have been handled. It only warns: the exit status
// remains the caller's, so stray bytes beside good answers do not make a command fail.
void warnCollisions(const Context& c, const std::string& what, const Answer& answer) {
    if (answer.damagedToo)
        c.fail(what + ": besides the answers above, bytes came that formed no frame: several "
                      "sensors answering address 0 at once spoil each other's answers. Ask each "
                      "by --station (velmor scan finds them).");
}

// ---------------------------------------------------------------------------
// read

int readCommand(Context& c) {
    // The order of the words is the order of the requests and of the columns. A word given twice
    // is asked twice and gets two cells, since cells are found by position and not by name.
    std::vector<const Reading*> wanted;
    for (const std::string& word : c.options.words) {
        if (word == "all") {
            for (const Reading& r : readings())
                wanted.push_back(&r);
        } else if (const Reading* r = reading(word)) {
            wanted.push_back(r);
        } else {
            // An unknown word ends the command before the port is opened, so nothing has been sent
            // even when the words before it were good.
            std::string names;
            for (const Reading& r : readings())
                names += std::string(r.name) + ", ";
            c.fail("\"" + word + "\" is nothing velmor can read. Enter any of " + names +
                   "or all.");
            return exit_status::BadUsage;
        }
    }
    // No words at all means the same as "all".
    if (wanted.empty())
        for (const Reading& r : readings())
            wanted.push_back(&r);

    if (const int status = openLine(c, c.options.rate))
        return status;

    // One row for each station that answered (several for a broadcast or
    // --stations), with a cell for each value wanted; a value not read
    // stays empty.
    const bool broadcast = c.options.station == kBroadcast && c.options.stations.empty();
    // --stations wins over --station when both are there; without it the list has the one station,
    // which may be the broadcast address.
    const std::vector<std::uint8_t> asked = c.options.stations.empty()
                                                ? std::vector<std::uint8_t>{c.options.station}
                                                : c.options.stations;
    const bool named = broadcast || asked.size() > 1; // each text line names its station
    struct Row {
        int station;
        std::vector<Cell> cells;
    };
    std::vector<Row> rows;
    // Finds the row of a station or adds one whose cells are all marked as not present, one for
    // each value wanted. The reference returned holds only until the next row is added, as the
    // vector may move its rows, so use it at once.
    auto rowOf = [&](int station) -> Row& {
        for (Row& row : rows)
            if (row.station == station)
                return row;
        Row row{station, {}};
        for (const Reading* r : wanted)
            row.cells.push_back({std::string(r->name), {}, {}, false});
        rows.push_back(std::move(row));
        return rows.back();
    };
    int status = exit_status::Done;
    for (const std::uint8_t target : asked) {
        for (std::size_t k = 0; k < wanted.size(); ++k) {
            const Reading& r = *wanted[k];
            const Frame request = readRequest(target, r.reg, r.count);
            const Answer all = c.session.ask(request);
            // These two endings concern the line and not one value, so the command stops here.
            // Text lines already printed stay; the other formats write their rows at the end, so
            // none come out in this case.
            if (all.kind == Answer::Interrupted || all.kind == Answer::LineFailed) {
                c.fail(std::string(r.name) + ": " + failureText(all, request, c.session));
                return exit_status::NoAnswer;
            }
            if (!all.answered()) {
                // Each value is asked: one unanswered says nothing of the next
                // (a register the gateway does not pass, an answer spoilt once).
                c.fail(std::string(r.name) + ": " + failureText(all, request, c.session));
                status = exit_status::NoAnswer;
                continue;
            }
            // The bound is inclusive because answerOf counts the first answer as 0 and the further
            // ones from 1: with two in more, i runs over 0, 1 and 2.
            for (std::size_t i = 0; i <= all.more.size(); ++i) {
                const Answer answer = answerOf(all, i);
                const int station = answer.frame[0];
                if (!answer.ok()) {
                    c.fail(std::string(r.name) + ": " + failureText(answer, request, c.session));
                    status = exit_status::NoAnswer;
                    // Makes the row although there is no value for it, so that a station that
                    // refused everything still appears, with empty cells.
                    rowOf(station);
                    continue;
                }
                const Value value = valueOf(r, answer.frame);
                if (c.options.format == Format::Text) {
                    std::string line = valueWithUnit(value, r.unit);
                    if (named)
                        line += " (station " + std::to_string(station) + ")";
                    std::fprintf(c.out, "%-16s %s\n", std::string(r.name).c_str(), line.c_str());
                    std::fflush(c.out);
                }
                // Position k ties the cell to the word asked for. A second answer from the same
                // station to the same request would replace the first.
                rowOf(station).cells[k] = cellOf(std::string(r.name), value);
            }
            warnCollisions(c, std::string(r.name), all);
        }
    }
    // Written only now because a row is filled across several requests: a broadcast brings one
    // value of every station at a time, and a row is whole only after the last value.
    if (c.options.format != Format::Text) {
        RowWriter writer(c.options.format, c.out);
        for (Row& row : rows) {
            // The station goes in front here and not in rowOf, so that the index k above matches
            // the list of values wanted without an offset.
            row.cells.insert(row.cells.begin(), numberCell("station", std::to_string(row.station)));
            writer.write(row.cells);
        }
    }
    if (broadcast && rows.size() > 1) {
        std::vector<int> stations;
        for (const Row& row : rows)
            stations.push_back(row.station);
        std::fprintf(c.err, "velmor: %zu sensors answered the broadcast: stations %s.\n",
                     rows.size(), listText(stations).c_str());
    }
    return status;
}

// ---------------------------------------------------------------------------
// set

int setCommand(Context& c) {
    const std::vector<std::string>& words = c.options.words;
    if (words.size() != 2) {
        c.fail("set takes what to set and its value, e.g. set address 7.\nTry 'velmor --help'.");
        return exit_status::BadUsage;
    }
    // The name and the value are both checked before the line is opened, so a mistyped command
    // changes nothing on the sensor.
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
        c.fail(valueRefusal(*field, words[1], checked.problem));
        return exit_status::BadUsage;
    }
    const std::uint16_t sent = *checked.value;
    // Every writable field needs a reading of the same name, as the pointer is dereferenced here.
    // That reading supplies the unit and the way in which both the value sent and the value read
    // back are shown.
    const Reading& shown = *reading(field->name);
    const Value sentValue = valueOfWords(shown, std::array{sent});
    const std::string name(field->name);

    if (const int status = openLine(c, c.options.rate))
        return status;

    std::uint8_t station = c.options.station;
    // Setting address 7 on a sensor asked as station 7 is no move, so the checks for a new address
    // are skipped. They would find the sensor itself at 7 and call the address taken.
    const bool newAddress = field->reg == reg::StationAddress && sent != station;
    std::optional<std::uint32_t> idBefore;
    if (newAddress) {
        // The sensor told, by its ID, so that the read-back can tell it
        // from another one at the new address.
        if (station != kBroadcast) {
            // Without the ID the sensor could not be told from another one later, so nothing is
            // written if this fails. A broadcast has no single sensor to identify: idBefore stays
            // empty, and the comparison after the write is left out.
            const IdAnswer before = askId(c, station);
            if (!before.id) {
                c.fail(name + ": " + failureText(before.answer, before.request, c.session) +
                       " Nothing was sent.");
                return exit_status::NoAnswer;
            }
            idBefore = before.id;
        }
        // No address taken twice: whoever answers there keeps it.
        if (!c.options.force) {
            const AddressCheck there = checkFree(c, static_cast<std::uint8_t>(sent));
            if (there.kind == AddressCheck::LineTrouble) {
                c.fail(name + ": " + there.text);
                return exit_status::NoAnswer;
            }
            if (there.kind == AddressCheck::Taken) {
                c.fail("address " + std::to_string(sent) + " is taken: " + there.text +
                       ". Nothing was sent. Pick a free address (velmor scan lists those in "
                       "use), or add --force to send it anyway.");
                return exit_status::AddressTaken;
            }
        }
    }

    // The value travels high byte first: 300 is 0x012C and goes out as 0x01, 0x2C.
    const Frame write = writeRequest(station, field->reg, static_cast<std::uint8_t>(sent >> 8),
                                     static_cast<std::uint8_t>(sent & 0xFF));
    const Answer echo = c.session.ask(write);
    if (!echo.answered()) {
        c.fail(name + ": " + failureText(echo, write, c.session));
        return exit_status::NoAnswer;
    }
    for (std::size_t i = 0; i <= echo.more.size(); ++i) {
        const Answer one = answerOf(echo, i);
        if (!one.ok()) {
            c.fail(name + ": " + failureText(one, write, c.session));
            // A lone refusal ends the command. When several stations answered a broadcast, one
            // refusal is told and the work goes on, because the others may have taken the value;
            // reading back shows which did.
            if (echo.more.empty())
                return exit_status::NoAnswer;
        }
    }

    // The sensor answers at its new station address and rate from now on.
    const bool moves = field->reg == reg::StationAddress || field->reg == reg::BaudIndex;
    // The read-back has to go where the sensor now is. After a broadcast the station stays the
    // broadcast address, which reaches the sensors whatever their new address is.
    if (field->reg == reg::StationAddress && station != kBroadcast)
        station = static_cast<std::uint8_t>(sent);
    std::uint32_t rate = c.line.line().rate;
    // A line whose rate cannot be set from here cannot follow the sensor to its new rate, so there
    // is no read-back. The user is told which rate to set, and the command counts as done because
    // the write was answered.
    if (field->reg == reg::BaudIndex && !c.line.setsRate()) {
        std::fprintf(c.err,
                     "baud: the sensor was told %u baud and talks at that rate from now on; "
                     "set the port of %s to %u baud to reach it again.\n",
                     *baudRateOfIndex(sent), c.session.deviceName().c_str(),
                     *baudRateOfIndex(sent));
        return exit_status::Done;
    }
    if (field->reg == reg::BaudIndex) {
        rate = *baudRateOfIndex(sent);
        // The port changes its rate only after the answer to the write has come, since that
        // exchange ran at the old rate. If the device refuses the new rate, the sensor has already
        // moved and can no longer be read here.
        if (c.line.setLine({rate})) {
            c.fail("baud: the sensor was told " + std::to_string(rate) +
                   " baud, but the serial device refuses that rate; the sensor cannot be read "
                   "back here.");
            return exit_status::NoAnswer;
        }
    }
    // Only a change of address or rate needs this pause, as the next request already goes to the
    // new place. Other fields are read back at once.
    if (moves)
        sleepUntil(monotonicMs() + kSettleMs);

    // The answer to the write alone is not taken as proof: success is judged by the register as it
    // reads afterwards.
    const Frame readBack = readRequest(station, field->reg, 1);
    const Answer back = c.session.ask(readBack);
    if (!back.answered()) {
        c.fail(name + " was sent " + valueWithUnit(sentValue, shown.unit) +
               ", but reading it back failed: " + failureText(back, readBack, c.session));
        return exit_status::NoAnswer;
    }
    int status = exit_status::Done;
    RowWriter rows(c.options.format, c.out);
    for (std::size_t i = 0; i <= back.more.size(); ++i) {
        const Answer one = answerOf(back, i);
        if (!one.ok()) {
            c.fail(name + " was sent " + valueWithUnit(sentValue, shown.unit) +
                   ", but reading it back failed: " + failureText(one, readBack, c.session));
            status = exit_status::NoAnswer;
            continue;
        }
        const std::uint16_t backWord = wordAt(one.frame, 3);
        const Value backValue = valueOf(shown, one.frame);
        // Starts as the plain comparison of the two words; the ID checks below can only turn it
        // from true to false.
        bool took = sameValue(field->kind, sent, backWord);
        const std::string from = back.more.empty() ? std::string("the sensor")
                                                   : "station " + std::to_string(one.frame[0]);

        // The one that answers at the new address must be the one told.
        std::optional<std::uint32_t> idAfter;
        // Reached only when one sensor was moved to a new address and the register there shows
        // that address. Any sensor living at that address would show it too, which is why the ID
        // has to decide.
        if (took && idBefore) {
            // Every answer there is heard: two sensors at one address
            // answer together.
            const IdAnswer after = askId(c, station, true);
            idAfter = after.id;
            // The order of these branches matters. An ID that came together with other answers or
            // stray bytes already proves a shared address, even if it is the right one. After that
            // a missing ID has to be ruled out, because the last branch dereferences it.
            if (after.id && (!after.answer.more.empty() || after.answer.damagedToo)) {
                c.fail("address " + std::to_string(sent) +
                       " is taken twice: more than one "
                       "sensor answers as station " +
                       std::to_string(station) + ". Give one of them another address.");
                status = exit_status::AddressTaken;
                took = false;
            } else if (!after.id) {
                c.fail("address was sent " + sentValue.text + " and station " +
                       std::to_string(station) + " reads it back, but its ID could not be read: " +
                       failureText(after.answer, after.request, c.session));
                status = exit_status::NoAnswer;
                took = false;
            } else if (*after.id != *idBefore) {
                c.fail("address " + std::to_string(sent) + " is taken twice: station " +
                       std::to_string(station) + " answers with ID " + std::to_string(*after.id) +
                       ", not with ID " + std::to_string(*idBefore) +
                       " of the sensor told. Two sensors may now share the address; give one "
                       "of them another address.");
                status = exit_status::AddressTaken;
                took = false;
            }
        }

        // The text is printed only on success, as failures have their own words on err. The other
        // formats write a row in both cases, and its "took" cell tells them apart.
        if (c.options.format == Format::Text && took) {
            if (field->reg == reg::BaudIndex)
                std::fprintf(c.out,
                             "baud set to %u: %s now talks at %u baud (read back at that "
                             "rate). Use --rate %u from now on.\n",
                             rate, from.c_str(), rate, rate);
            else if (field->reg == reg::StationAddress)
                std::fprintf(c.out,
                             "address set to %s: %s%s now answers as station %s (read back "
                             "there). Use --station %s from now on.\n",
                             sentValue.text.c_str(), from.c_str(),
                             idAfter ? (" with ID " + std::to_string(*idAfter)).c_str() : "",
                             backValue.text.c_str(), backValue.text.c_str());
            else
                std::fprintf(c.out, "%s set to %s: %s reads back %s.\n", name.c_str(),
                             valueWithUnit(sentValue, shown.unit).c_str(), from.c_str(),
                             valueWithUnit(backValue, shown.unit).c_str());
            std::fflush(c.out);
        } else if (c.options.format != Format::Text) {
            rows.write({numberCell("station", std::to_string(one.frame[0])), wordCell("what", name),
                        cellOf("sent", sentValue), cellOf("read_back", backValue),
                        boolCell("took", took)});
        }
        // The ID checks above have told their own failure and set the status by now, so a sensor
        // that failed them does not get this second message.
        if (!took && status == exit_status::Done) {
            c.fail(name + " did not take: sent " + valueWithUnit(sentValue, shown.unit) + ", " +
                   from + " reads back " + valueWithUnit(backValue, shown.unit) + ".");
            status = exit_status::NoAnswer;
        }
    }
    warnCollisions(c, name, back);
    return status;
}

// ---------------------------------------------------------------------------
// find

int findCommand(Context& c) {
    // The port has to be opened at some rate, so it gets the first one to be tried; the loop below
    // then sets each rate itself.
    if (const int status = openLine(c, kSensorRates.front()))
        return status;
    // A serial server's rate is its own setting: one probe, at that rate
    // (0 here: not known).
    std::vector<std::uint32_t> rates(kSensorRates.begin(), kSensorRates.end());
    if (!c.line.setsRate()) {
        std::fprintf(c.err,
                     "find: %s sets its rate itself, so find cannot try the sensor's %zu rates; "
                     "it asks once at the server's rate.\n",
                     c.session.deviceName().c_str(), kSensorRates.size());
        // Zero stands for a rate that is not known. The loop tests for it before setLine, so the
        // server is asked once with its rate left alone.
        rates = {0};
    }
    const auto rateText = commission::rateWords; // 0: the server's own
    std::vector<std::uint32_t> damagedAt;
    for (const std::uint32_t rate : rates) {
        // A true result from setLine is an error. A rate that the device cannot do is skipped, so
        // the rest are still tried.
        if (rate && c.line.setLine({rate})) {
            std::fprintf(c.err, "find: %u baud: the serial device refuses this rate\n", rate);
            continue;
        }
        const Frame probe = probeRequest();
        // The line is left open, without a newline, for the result to be added once the wait is
        // over. It is flushed because that wait would otherwise pass with nothing on the screen.
        std::fprintf(c.err, "find: %s, waiting %lld ms for every answer ... ",
                     rateText(rate).c_str(),
                     static_cast<long long>(c.session.timeoutFor(withChecksum(probe))));
        std::fflush(c.err);
        const Answer answer = c.session.ask(probe);
        if (answer.kind == Answer::Interrupted || answer.kind == Answer::LineFailed) {
            // Ends the open progress line before the failure is printed.
            std::fputs("\n", c.err);
            c.fail(failureText(answer, probe, c.session));
            return exit_status::NoAnswer;
        }
        if (answer.kind == Answer::NoAnswer) {
            std::fputs("no answer\n", c.err);
            continue;
        }
        if (answer.kind == Answer::Damaged) {
            std::fprintf(c.err, "%s\n",
                         failureText(answer, withChecksum(probe), c.session).c_str());
            // Kept for the closing message only. The search goes on, and a proper answer at a
            // later rate makes these entries irrelevant.
            damagedAt.push_back(rate);
            continue;
        }
        // A refusal is an answer too: someone talks at this rate. A reply
        // names its station in the address register as well as in its frame.
        const std::vector<int> stations = stationsOf(answer);
        std::fprintf(c.err, "answered by station%s %s%s\n", stations.size() > 1 ? "s" : "",
                     listText(stations).c_str(),
                     answer.damagedToo ? ", and bytes that formed no frame" : "");
        std::fflush(c.err);

        // The first rate with a proper answer or a refusal ends the search: everything from here
        // on leads to a return, and later rates are not tried.
        RowWriter rows(c.options.format, c.out);
        bool allIds = true;
        for (const int station : stations) {
            std::optional<Value> id;
            // A request of its own needs a station that fits in one byte and is not the broadcast
            // address. For other numbers no ID is asked, and the row shows it as unknown.
            if (station >= 1 && station <= 255) {
                const Frame idRequest =
                    readRequest(static_cast<std::uint8_t>(station), reg::DeviceId, 2);
                const Answer idAnswer = c.session.ask(idRequest);
                if (idAnswer.ok())
                    id = valueOf(*reading("id"), idAnswer.frame);
                else
                    c.fail("id: " + failureText(idAnswer, idRequest, c.session));
            }
            // One missing ID is enough to make the result NoAnswer, although the rate and the
            // station were found and printed.
            allIds = allIds && id;
            if (c.options.format == Format::Text)
                std::fprintf(c.out, "found: %s, station %d, ID %s\n", rateText(rate).c_str(),
                             station, id ? id->text.c_str() : "unknown");
            else
                rows.write(
                    {rate ? numberCell("rate", std::to_string(rate)) : Cell{"rate", {}, {}, false},
                     numberCell("station", std::to_string(station)),
                     id ? cellOf("id", *id) : Cell{"id", {}, {}, false}});
            std::fflush(c.out);
        }
        // Checked after the rows are out, so the stations heard are listed even though the command
        // then fails. Stray bytes count as a further sensor here, also when only one station could
        // be read.
        if (stations.size() > 1 || answer.damagedToo) {
            c.fail((stations.size() > 1 ? std::to_string(stations.size()) + " sensors answered" +
                                              " (stations " + listText(stations) + ")"
                                        : std::string("more than one sensor answered")) +
                   " at " + rateText(rate) +
                   ": find needs one sensor on the line. Leave one connected, or ask "
                   "each station in turn with: velmor " +
                   (rate ? "--rate " + std::to_string(rate) + " " : std::string()) + "scan");
            return exit_status::SeveralAnswered;
        }
        return allIds ? exit_status::Done : exit_status::NoAnswer;
    }
    if (!damagedAt.empty()) {
        // listText takes plain ints, hence the copy. A front() of 0 can only be the server's own
        // rate, because 0 is never tried together with others.
        std::vector<int> at(damagedAt.begin(), damagedAt.end());
        c.fail("not found: only damaged answers came (at " +
               (damagedAt.front() ? listText(at) + " baud" : rateText(0)) +
               "): check wiring and termination, or several sensors answering address 0.");
        return exit_status::NoAnswer;
    }
    if (!c.line.setsRate()) {
        c.fail("not found: no sensor answered at the rate of " + c.session.deviceName() +
               ". Set the server's port to the sensor's rate, or check the power, the A/B "
               "wiring, the common ground and the termination; --verbose shows every byte.");
        return exit_status::NoAnswer;
    }
    c.fail("not found: no sensor answered at any of the " + std::to_string(kSensorRates.size()) +
           " rates on " + c.session.deviceName() +
           ". Check the power, the A/B wiring (try A and B swapped), the common ground and the "
           "termination; --verbose shows every byte.");
    return exit_status::NoAnswer;
}

// ---------------------------------------------------------------------------
// scan

std::string durationText(std::int64_t ms) {
    // Rounds up to whole seconds, so that a remaining millisecond still shows as "1 s" and 59001
    // ms becomes 60 s, written "1 min 0 s".
    const std::int64_t s = (ms + 999) / 1000;
    if (s < 60)
        return std::to_string(s) + " s";
    return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
}

// Wall-clock time, for the stamps in the rows. It can jump when the system clock is set, so
// durations and schedules in this file use monotonicMs() instead.
std::int64_t unixMs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The road's ending of a request, as the health of the line counts it.
road::Outcome::Kind outcomeKind(Answer::Kind kind) {
    switch (kind) {
    case Answer::Reply:
        return road::Outcome::Kind::Answered;
    case Answer::Exception:
        return road::Outcome::Kind::Refused;
    case Answer::NoAnswer:
        return road::Outcome::Kind::NoAnswer;
    case Answer::Damaged:
        return road::Outcome::Kind::Damaged;
    case Answer::LineFailed:
        return road::Outcome::Kind::LineLost;
    case Answer::Interrupted:
        return road::Outcome::Kind::Cancelled;
    }
    // Reached only by a kind that no case above names.
    return road::Outcome::Kind::NoAnswer;
}

std::vector<std::uint8_t> stationsAsked(const Options& options, std::vector<std::uint8_t> dflt) {
    return options.stations.empty() ? dflt : options.stations;
}

// The temperature and humidity of one station, as one row of watch and one
// poll of the line's health.
struct Poll {
    std::string time;
    // Temperature first, then humidity. Both are there after a whole poll, but fewer may be after
    // stop or lineLost, so look at those two before using an index.
    std::vector<Value> values;
    std::string note;   // why a value is missing, and what the health says
    std::string health; // what the health says
    // False as soon as one of the two requests fails, even if the other brought a value. A sensor
    // that answers without having a reading leaves it true.
    bool answered = true;
    bool stop = false;     // Ctrl-C: no half row
    bool lineLost = false; // the device failed or went away
};

// Sends the two requests one after the other and reports how each ended to the health before
// judging it. With tell set, failures are also printed as they happen; either way they are
// gathered in the note.
Poll pollStation(Context& c, std::uint8_t station, road::LineHealth& health, bool tell) {
    Poll poll;
    poll.time = csvTime(unixMs());
    for (const Reading* r : {reading("temperature"), reading("humidity")}) {
        const Frame request = readRequest(station, r->reg, 1);
        const Answer answer = c.session.ask(request);
        health.ended(station, outcomeKind(answer.kind), answer.responseMs);
        if (answer.kind == Answer::Interrupted) {
            poll.stop = true;
            return poll;
        }
        if (!answer.ok()) {
            const std::string why =
                std::string(r->name) + ": " + failureText(answer, request, c.session);
            if (tell)
                c.fail(poll.time + " " + why);
            poll.note += (poll.note.empty() ? "" : " ") + why;
            poll.answered = false;
            poll.values.push_back({"no answer", "null", false});
            if (answer.kind == Answer::LineFailed) {
                poll.lineLost = true;
                return poll;
            }
            continue;
        }
        Value value = valueOf(*r, answer.frame);
        if (!value.present)
            poll.note += (poll.note.empty() ? "" : " ") + std::string(r->name) +
                         ": the sensor has no reading.";
        poll.values.push_back(std::move(value));
    }
    // The health closes the poll only after both requests have been made; the early returns above
    // leave it open. Its words come last in the note, after the reasons for missing values.
    poll.health = health.endPoll(station);
    if (!poll.health.empty())
        poll.note += (poll.note.empty() ? "" : " ") + poll.health;
    return poll;
}

// A negative time means that there is none to show.
std::string msText(road::Ms ms) {
    return ms < 0 ? std::string("-") : std::to_string(ms) + " ms";
}

Cell msCell(std::string name, road::Ms ms) {
    return ms < 0 ? Cell{std::move(name), {}, {}, false}
                  : numberCell(std::move(name), std::to_string(ms));
}

// scan --health: the sensors found, polled count times in turn.
int healthOfLine(Context& c, const std::vector<std::uint8_t>& stations,
                 const std::vector<std::optional<Value>>& ids) {
    // The lists of stations and IDs run in parallel: ids[i] belongs to stations[i], and so does
    // notes[i] below.
    road::LineHealth health(stations);
    c.session.setListener([&health](const road::Event& e) { health.seen(e); });
    std::vector<std::string> notes(stations.size());
    const long count = c.options.count.value_or(10);
    std::fprintf(c.err, "scan: polling %zu sensor%s %ld times ...\n", stations.size(),
                 stations.size() == 1 ? "" : "s", count);
    std::fflush(c.err);
    bool stopped = false;
    for (long n = 0; n < count && !stopped; ++n) {
        for (std::size_t i = 0; i < stations.size(); ++i) {
            const Poll poll = pollStation(c, stations[i], health, false);
            // Ends the inner loop here and the outer one through the flag. The counts gathered up
            // to this point are still printed.
            if (poll.stop || poll.lineLost) {
                stopped = true;
                break;
            }
            // A clean poll does not wipe the note, so a station that failed once in ten polls
            // still shows why.
            if (!poll.note.empty())
                notes[i] = poll.note; // the last that was said
        }
    }
    int status = exit_status::Done;
    RowWriter rows(c.options.format, c.out);
    if (c.options.format == Format::Text)
        std::fprintf(c.out, "\nstation  requests  answers  no answer  damaged  refused  late  "
                            "median   slowest\n");
    for (std::size_t i = 0; i < stations.size(); ++i) {
        // Dereferenced directly, because the health was built from this same list of stations.
        const road::LineHealth::Station& s = *health.station(stations[i]);
        const road::LineHealth::Counts& n = s.counts;
        if (n.answers < n.requests) {
            c.fail("station " + std::to_string(s.station) + " answered " +
                   std::to_string(n.answers) + " of " + std::to_string(n.requests) + " requests (" +
                   std::to_string(n.noAnswers) + " no answer, " + std::to_string(n.damaged) +
                   " damaged, " + std::to_string(n.refusals) + " refused).");
            status = exit_status::NoAnswer;
        }
        if (c.options.format == Format::Text) {
            // Only the columns of figures pass through the fixed buffer. The note can be of any
            // length, so it is printed separately and is not cut off.
            char line[160];
            std::snprintf(line, sizeof line,
                          "%7d  %8llu  %7llu  %9llu  %7llu  %7llu  %4llu  %-7s  %s", s.station,
                          static_cast<unsigned long long>(n.requests),
                          static_cast<unsigned long long>(n.answers),
                          static_cast<unsigned long long>(n.noAnswers),
                          static_cast<unsigned long long>(n.damaged),
                          static_cast<unsigned long long>(n.refusals),
                          static_cast<unsigned long long>(n.late), msText(s.medianMs()).c_str(),
                          msText(s.slowestMs()).c_str());
            std::fprintf(c.out, "%s%s%s\n", line, notes[i].empty() ? "" : "  ", notes[i].c_str());
        } else {
            rows.write(
                {numberCell("station", std::to_string(s.station)),
                 ids[i] ? cellOf("id", *ids[i]) : Cell{"id", {}, {}, false},
                 numberCell("requests", std::to_string(n.requests)),
                 numberCell("answers", std::to_string(n.answers)),
                 numberCell("no_answers", std::to_string(n.noAnswers)),
                 numberCell("damaged", std::to_string(n.damaged)),
                 numberCell("refusals", std::to_string(n.refusals)),
                 numberCell("late", std::to_string(n.late)), msCell("median_ms", s.medianMs()),
                 msCell("slowest_ms", s.slowestMs()),
                 notes[i].empty() ? Cell{"note", {}, {}, false} : wordCell("note", notes[i])});
        }
    }
    std::fflush(c.out);
    // A run that was cut short is not a success, whatever its counts say.
    return stopped ? exit_status::NoAnswer : status;
}

int scanCommand(Context& c) {
    if (const int status = openLine(c, c.options.rate))
        return status;
    std::vector<std::uint8_t> everyStation;
    // 1 to 247 are the addresses that Modbus gives to single stations.
    for (int s = 1; s <= 247; ++s)
        everyStation.push_back(static_cast<std::uint8_t>(s));
    const std::vector<std::uint8_t> stations = stationsAsked(c.options, everyStation);
    const int total = static_cast<int>(stations.size());
    const bool tty = isatty(fileno(c.err));
    // With --health in CSV or JSON the rows of the scan are held back, because the health rows
    // carry the ID as well. This keeps out to one kind of row; in text both lists are shown.
    const bool rowsNow = !c.options.health || c.options.format == Format::Text;
    const std::int64_t start = monotonicMs();
    road::AnswerWindow window({c.line.line().rate, c.line.responseMarginMs()}, c.options.timeoutMs);
    RowWriter rows(c.options.format, c.out);

    // found and ids grow together, only in list(), so that an index means the same station in
    // both; healthOfLine relies on that.
    std::vector<std::uint8_t> found;
    std::vector<std::optional<Value>> ids;
    bool damaged = false;
    // The scan's requests that went unanswered, by the road's id: a late
    // answer names one of them.
    std::map<road::RequestId, std::pair<std::uint8_t, road::Ms>> unanswered;
    struct Late {
        std::uint8_t station;
        Frame frame;
        road::Ms responseMs, windowMs;
    };
    std::vector<Late> late;
    // Only takes notes: printing and adjusting the window are left to takeLate, after the request
    // in progress has ended. Erasing the entry means that a request yields one late answer at
    // most.
    c.session.setListener([&](const road::Event& e) {
        if (e.kind != road::Event::Kind::Frame || e.role != FrameRole::Late)
            return;
        const auto it = unanswered.find(e.answers);
        if (it == unanswered.end())
            return;
        late.push_back({it->second.first, e.bytes, e.responseMs, it->second.second});
        unanswered.erase(it);
    });

    // Returns to the start of the line and erases it, so that a result does not land on top of the
    // progress text. Skipped when err is not a terminal, where the codes would end up in a file.
    auto clearProgress = [&] {
        if (tty)
            std::fputs("\r\033[K", c.err);
    };
    // Enters a station as found and prints it. Only a frame without the exception bit is read as
    // an ID; for an empty frame, as damaged answers pass, or for a refusal, the text shows the
    // reason instead.
    auto list = [&](std::uint8_t s, const Frame& frame, const std::string& why,
                    const std::string& slow) {
        std::optional<Value> id;
        if (!frame.empty() && (frame[1] & function::ExceptionBit) == 0)
            id = valueOf(*reading("id"), frame);
        found.push_back(s);
        ids.push_back(id);
        clearProgress();
        if (c.options.format == Format::Text)
            std::fprintf(c.out, "station %3d  %s%s\n", s,
                         id ? ("ID " + id->text).c_str() : why.c_str(), slow.c_str());
        else if (rowsNow)
            rows.write({numberCell("station", std::to_string(s)),
                        id ? cellOf("id", *id) : Cell{"id", {}, {}, false}});
        std::fflush(c.out);
    };
    // Late answers still count: the sensor is there, slow; the window grows.
    auto takeLate = [&] {
        for (const Late& l : late) {
            window.heard(l.responseMs);
            const std::string slow = "  (slow: answered in " + std::to_string(l.responseMs) +
                                     " ms, after its " + std::to_string(l.windowMs) + " ms window)";
            list(l.station, l.frame, "ID unknown (it refused)", slow);
            std::fprintf(c.err,
                         "velmor: station %d answered after its answer window (%lld ms, window "
                         "%lld ms): listed as found and slow%s.\n",
                         l.station, static_cast<long long>(l.responseMs),
                         static_cast<long long>(l.windowMs),
                         window.fixed() ? "" : "; the window grows to fit it");
            std::fflush(c.err);
        }
        late.clear();
    };

    bool stopped = false;
    std::int64_t lastWindow = 0;
    for (int done = 0; done < total; ++done) {
        const std::uint8_t s = stations[static_cast<std::size_t>(done)];
        // A terminal redraws one line for each station. Elsewhere a line is printed for every
        // tenth station, at done 0, 10, 20 and so on, to keep logs short.
        if (tty || done % 10 == 0) {
            std::string progress = "scan: station " + std::to_string(s) + " (" +
                                   std::to_string(done + 1) + " of " + std::to_string(total) +
                                   "), " + std::to_string(found.size()) + " found";
            if (done > 0) {
                // The average time per station so far, times the stations left. After 10 of 247 in
                // 2000 ms that is 2000 * 237 / 10 = 47400 ms, shown as "48 s". The test on done
                // above also prevents a division by zero.
                const std::int64_t left = (monotonicMs() - start) * (total - done) / done;
                progress += ", about " + durationText(left) + " left";
            }
            std::fprintf(c.err, tty ? "\r%s\033[K" : "%s\n", progress.c_str());
            std::fflush(c.err);
        }
        // The checksum is added here already, so that the window is worked out from the complete
        // frame.
        const Frame request = withChecksum(readRequest(s, reg::DeviceId, 2));
        // Asked anew for each station, because an answer heard since the last one may have changed
        // it.
        lastWindow = window.windowMs(request);
        const Answer answer = c.session.ask(request, false, lastWindow);
        // Comes before this answer is judged, so that stations heard late are listed even if the
        // scan stops right here. The list can therefore be out of numerical order.
        takeLate();
        if (answer.kind == Answer::Interrupted || answer.kind == Answer::LineFailed) {
            clearProgress();
            c.fail(failureText(answer, request, c.session));
            stopped = true;
            break;
        }
        if (answer.kind == Answer::NoAnswer) {
            // Keeps the station and the window it was given under the request's id, which is how
            // the listener recognises an answer that comes during a later request.
            unanswered[answer.id] = {s, answer.timeoutMs};
            continue;
        }
        // A negative time means that none was measured, so it must not reach the window.
        if (answer.responseMs >= 0)
            window.heard(answer.responseMs);
        // The station counts as found and will be polled by --health, but the flag makes the whole
        // scan end in NoAnswer.
        if (answer.kind == Answer::Damaged) {
            // Something is there: named, never dropped.
            damaged = true;
            const std::string words = road::damagedWords(false);
            list(s, {}, words, "");
            c.fail("station " + std::to_string(s) + ": " + words);
            continue;
        }
        // Both replies and refusals arrive here. The words about the ID are used only if the frame
        // holds none.
        list(s, answer.frame, "ID unknown (" + failureText(answer, request, c.session) + ")", "");
    }
    // The last stations' late answers.
    if (!stopped && !unanswered.empty()) {
        // Waits one more window, since no further request follows during which a late answer could
        // be heard. It is skipped when every station has been accounted for.
        stopped = !c.session.listen(lastWindow);
        takeLate();
    }
    clearProgress();
    // The summary goes to err, so that out holds nothing but the stations found.
    std::fprintf(c.err, "scan: %zu sensor%s found on stations %s at %s in %s", found.size(),
                 found.size() == 1 ? "" : "s", c.options.stationsText.c_str(),
                 rateText(c.line).c_str(), durationText(monotonicMs() - start).c_str());
    if (window.fixed())
        std::fprintf(c.err, " (answer window %lld ms, set)\n", static_cast<long long>(lastWindow));
    else if (window.heardAny())
        std::fprintf(c.err, " (answer window %lld ms; the slowest answer %lld ms)\n",
                     static_cast<long long>(lastWindow),
                     static_cast<long long>(window.slowestMs()));
    else
        std::fputs("\n", c.err);
    // Comes before the test for an empty list: a scan that was cut short cannot say that no sensor
    // is there, and its stations are not polled for health.
    if (stopped)
        return exit_status::NoAnswer;
    if (found.empty()) {
        c.fail("no sensor answered on stations " + c.options.stationsText + " at " +
               rateText(c.line) + ".");
        return exit_status::NoAnswer;
    }
    if (c.options.health) {
        // Only the stations found are polled. Damaged answers in the scan decide the exit status,
        // even if every poll then goes well.
        const int status = healthOfLine(c, found, ids);
        return damaged ? exit_status::NoAnswer : status;
    }
    return damaged ? exit_status::NoAnswer : exit_status::Done;
}

// ---------------------------------------------------------------------------
// watch

int watchCommand(Context& c) {
    if (const int status = openLine(c, c.options.rate))
        return status;
    const Reading& temperature = *reading("temperature");
    const Reading& humidity = *reading("humidity");
    const std::vector<std::uint8_t> stations = stationsAsked(c.options, {c.options.station});
    road::LineHealth health(stations);
    c.session.setListener([&health](const road::Event& e) { health.seen(e); });
    RowWriter rows(c.options.format, c.out);
    // Remembers a failure for good: one missed answer makes the command end in NoAnswer, however
    // many good rounds follow.
    int status = exit_status::Done;
    std::int64_t next = monotonicMs();

    // Without --count there is no upper limit, and the loop ends through Ctrl-C or a lost line.
    for (long round = 0; !c.options.count || round < *c.options.count; ++round) {
        for (const std::uint8_t station : health.round()) {
            const Poll poll = pollStation(c, station, health, true);
            if (poll.stop)
                return status; // Ctrl-C: no half row
            // The order of these tests matters. Ctrl-C is dealt with first, so it does not count
            // as a failure; a lost line comes after, so it does. Both return before the row is
            // built, which needs the two values.
            if (!poll.answered)
                status = exit_status::NoAnswer;
            if (poll.lineLost)
                return status;
            if (c.options.format == Format::Text) {
                // The station in every row, as in CSV and JSON. Failures
                // went to standard error as they came; what the health says
                // stays with its row.
                const std::string who = "  station " + std::to_string(station);
                std::fprintf(c.out, "%s%s  %s  %s%s%s\n", poll.time.c_str(), who.c_str(),
                             valueWithUnit(poll.values[0], temperature.unit).c_str(),
                             valueWithUnit(poll.values[1], humidity.unit).c_str(),
                             poll.health.empty() ? "" : "  ", poll.health.c_str());
                std::fflush(c.out);
            } else {
                // The station asked, also when it did not answer.
                rows.write(
                    {wordCell("time", poll.time), numberCell("station", std::to_string(station)),
                     cellOf("temperature", poll.values[0]), cellOf("humidity", poll.values[1]),
                     poll.note.empty() ? Cell{"note", {}, {}, false}
                                       : wordCell("note", poll.note)});
            }
        }
        // Leaves right after the last round, without sitting out the interval that would follow
        // it.
        if (c.options.count && round + 1 >= *c.options.count)
            break;
        // Counts from the planned time and not from the end of the round, so the time taken by
        // polling does not add up. At 1000 ms apart, a round from 0 to 300 is followed by one at
        // 1000; if it lasts until 2500, the next starts at 2500.
        next += c.options.everyMs;
        if (next < monotonicMs())
            next = monotonicMs(); // behind: poll now, do not catch up in a burst
        if (!sleepUntil(next))
            break;
    }
    return status;
}

// ---------------------------------------------------------------------------
// ports

int portsCommand(const Options& options, std::FILE* out, std::FILE* err) {
    const std::vector<PortListing> ports = listPorts();
    // Having no ports is worth a note but is no failure: the command still ends with Done.
    if (ports.empty())
        std::fputs("velmor: no serial port is present.\n", err);
    RowWriter rows(options.format, out);
    for (const PortListing& p : ports) {
        if (options.format != Format::Text) {
            // Details that the system does not give become empty cells, marked as not present, so
            // every row has the same columns.
            const auto cell = [](std::string name, const std::string& text) {
                return text.empty() ? Cell{std::move(name), {}, "null", false}
                                    : wordCell(std::move(name), text);
            };
            rows.write({cell("port", p.port), cell("device", p.device), cell("name", p.name),
                        cell("maker", p.maker), cell("product", p.product),
                        cell("serial", p.serial)});
            continue;
        }
        // "COM1 /dev/ttyUSB0: /dev/serial/by-id/…, maker FTDI, product
        // FT232R USB UART, serial A1B2C3"; on Windows, where the COM
        // number is the device, "COM5: USB Serial Port (COM5), maker FTDI".
        std::string line =
            p.port.empty() || p.port == p.device ? p.device : p.port + " " + p.device;
        std::vector<std::string> details;
        if (!p.name.empty())
            details.push_back(p.name);
        if (!p.maker.empty())
            details.push_back("maker " + p.maker);
        if (!p.product.empty())
            details.push_back("product " + p.product);
        if (!p.serial.empty())
            details.push_back("serial " + p.serial);
        for (std::size_t i = 0; i < details.size(); ++i)
            line += (i == 0 ? ": " : ", ") + details[i];
        std::fprintf(out, "%s\n", line.c_str());
    }
    std::fflush(out);
    return exit_status::Done;
}

} // namespace

int runCommand(const Options& options, std::FILE* out, std::FILE* err) {
    if (options.command == "ports")
        return portsCommand(options, out, err);
    // Ctrl-C ends a wait early, so every command leaves through its own end
    // and closes the port.
    catchInterrupts();
    // COMn may stand for a network address (VELMOR_COMn).
    const ResolvedPort port = resolvePort(options.port);
    // An unresolved port still gets a device, made from the text as given; openLine resolves it
    // again and reports the failure. The device is owned here and outlives the Context in the call
    // below.
    const std::unique_ptr<serial::Device> device =
        serial::makeDevice(port.device ? port.device->path : options.port);
    return runCommand(options, out, err, *device, nullptr, nullptr);
}

// Works on a device that the caller owns and that must last for the whole call. The clock may be
// null, in which case the session keeps its own; otherwise it is set before the first request.
int runCommand(const Options& options, std::FILE* out, std::FILE* err, serial::Device& device,
               std::int64_t (*clock)(void*), void* clockContext) {
    Context c(options, out, err, device);
    if (clock)
        c.session.setClock(clock, clockContext);
    if (options.command == "read")
        return readCommand(c);
    if (options.command == "set")
        return setCommand(c);
    if (options.command == "find")
        return findCommand(c);
    if (options.command == "scan")
        return scanCommand(c);
    if (options.command == "watch")
        return watchCommand(c);
    // Any other word is passed on, so new commands handled in this file need their test above this
    // line.
    return runCommissionCommand(c);
}

} // namespace velmor::cli
