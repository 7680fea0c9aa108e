// assign, apply and calibrate: a batch of sensors commissioned from the
// command line, each request through the session like any other, each
// sensor's outcome in the commissioning record (commission/record.h).
#include "cli/commission_commands.h"

#include "commission/calibration.h"
#include "commission/profile.h"
#include "commission/record.h"
#include "commission/steps.h"
#include "sensor/register_map.h"
#include "sensor/value_text.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#ifndef VELMOR_VERSION
#define VELMOR_VERSION "unknown"
#endif

namespace velmor::cli {

namespace {

using commission::Record;
using commission::RecordValue;

std::int64_t unixNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

using commission::idText;
using commission::joined;
using commission::ofStation;
using commission::shownValue;

// Every record goes to the file of --record, and with --format csv or
// json to standard output as well (text: the commands' own lines).
class Recorder {
public:
    explicit Recorder(Context& c) : c_(c) {}

    // Opens the file of --record, if any, then the line at the rate: the
    // exit status (Done when both are open). Nothing is sent before.
    int openWithLine(std::uint32_t rate) {
        if (!c_.options.recordPath.empty())
            if (const std::string problem = file_.open(c_.options.recordPath); !problem.empty()) {
                c_.fail(problem + " Nothing was sent.");
                return exit_status::BadUsage;
            }
        return openLine(c_, rate);
    }

    Record start(std::string command, int station) const {
        Record r;
        r.unixMs = unixNowMs();
        r.tool = std::string("velmor ") + VELMOR_VERSION;
        r.command = std::move(command);
        r.port = c_.session.deviceName();
        r.rate = c_.line.setsRate() ? c_.line.line().rate : 0;
        r.station = station;
        return r;
    }

    void write(Record record) {
        record.unixMs = unixNowMs();
        commission::settleResult(record);
        if (c_.options.format != Format::Text) {
            const auto format = c_.options.format == Format::Csv
                                    ? commission::RecordFormat::Csv
                                    : commission::RecordFormat::JsonLines;
            if (format == commission::RecordFormat::Csv && !headerOut_)
                std::fputs(commission::csvHeader().c_str(), c_.out);
            headerOut_ = true;
            std::fputs(commission::recordLine(format, record).c_str(), c_.out);
            std::fflush(c_.out);
        }
        if (file_.isOpen())
            if (const std::string problem = file_.append(record); !problem.empty())
                c_.fail(problem);
    }

private:
    Context& c_;
    commission::RecordFile file_;
    bool headerOut_ = false;
};

// Every value of a station, read one request each.
struct Values : commission::StationValues {
    bool interrupted = false;
    bool read() const { return failure.empty() && !interrupted; }
};

Values readValues(Context& c, std::uint8_t station) {
    Values v;
    for (const Reading& r : readings()) {
        const Frame request = readRequest(station, r.reg, r.count);
        const Answer answer = c.session.ask(request);
        if (answer.kind == Answer::Interrupted) {
            v.interrupted = true;
            return v;
        }
        if (answer.kind == Answer::Exception) {
            v.refuse(r, failureText(answer, request, c.session));
            continue;
        }
        if (!answer.ok()) {
            v.failure = failureText(answer, request, c.session);
            return v;
        }
        v.take(r, answer.frame);
    }
    return v;
}

// Writes one value and reads it back: empty when it took, else why not.
// silent: the station did not answer at all (no use asking it more).
struct Written {
    std::string failure;
    bool silent = false;
    bool interrupted = false;
};

Written writeValue(Context& c, std::uint8_t station, const Field& field, std::uint16_t value) {
    const Frame write = writeRequest(station, field.reg, static_cast<std::uint8_t>(value >> 8),
                                     static_cast<std::uint8_t>(value & 0xFF));
    const Answer echo = c.session.ask(write);
    if (echo.kind == Answer::Interrupted)
        return {"interrupted", false, true};
    if (!echo.ok())
        return {commission::writeFailedWords(field, failureText(echo, write, c.session)),
                !echo.answered()};
    const Frame readBack = readRequest(station, field.reg, 1);
    const Answer back = c.session.ask(readBack);
    if (back.kind == Answer::Interrupted)
        return {"interrupted", false, true};
    if (!back.ok())
        return {
            commission::readBackFailedWords(field, value, failureText(back, readBack, c.session)),
            !back.answered()};
    return {commission::readBackWords(field, value, wordAt(back.frame, 3))};
}

// ---------------------------------------------------------------------------
// assign

struct Done {
    int station;
    std::uint32_t id;
};

// A probe at each rate in turn until one is answered: the answer and its
// rate (0: the server's own), or nothing when no rate was answered.
struct Heard {
    Answer answer;
    std::uint32_t rate = 0;
    bool any = false;
    bool stop = false; // Ctrl-C or the line failed
};

Heard probeRates(Context& c, const std::vector<std::uint32_t>& rates) {
    Heard heard;
    for (const std::uint32_t rate : rates) {
        if (rate && c.line.line().rate != rate && c.line.setLine({rate}))
            continue; // a rate the device refuses: find says so; here it is not tried
        const Answer answer = c.session.ask(probeRequest());
        if (answer.kind == Answer::Interrupted || answer.kind == Answer::LineFailed) {
            if (answer.kind == Answer::LineFailed)
                c.fail(failureText(answer, withChecksum(probeRequest()), c.session));
            heard.stop = true;
            return heard;
        }
        if (answer.kind == Answer::NoAnswer)
            continue;
        heard = {answer, rate, true, false};
        return heard;
    }
    return heard;
}

int assignCommand(Context& c) {
    Recorder recorder(c);
    if (const int status = recorder.openWithLine(9600))
        return status;
    // The factory's rate first, then the others slowest first, as find
    // tries them; after each sensor, the rate it came at first.
    constexpr std::uint32_t kFactoryRate = 9600;
    std::vector<std::uint32_t> rates{kFactoryRate};
    for (const std::uint32_t rate : kSensorRates)
        if (rate != kFactoryRate)
            rates.push_back(rate);
    if (!c.line.setsRate())
        rates = {0};
    const std::optional<std::uint32_t> newRate =
        c.options.rateGiven && c.line.setsRate() ? std::optional(c.options.rate) : std::nullopt;
    const int first = c.options.firstAddress;
    // The plan's addresses: a sensor found at one of them keeps it. Those
    // given run on past the last when some were kept.
    const int last =
        c.options.count ? first + static_cast<int>(*c.options.count) - 1 : int(kLastStation);

    std::vector<Done> done;
    std::set<int> taken;  // addresses of the plan other sensors were seen holding
    std::set<int> spoilt; // addresses this run gave and could not confirm: a sensor there is ours
    std::vector<std::string> failures, leftAlone;
    std::set<std::uint32_t> leftAloneIds;
    std::set<std::uint32_t> failedIds; // failed, and not yet seen unplugged: not tried again
    std::string situation;             // what was last said about the line, not said again
    auto say = [&](const std::string& key, const std::string& text) {
        if (key == situation)
            return;
        situation = key;
        if (!text.empty()) {
            std::fprintf(c.err, "assign: %s\n", text.c_str());
            std::fflush(c.err);
        }
    };
    // While the line waits for a hand (a sensor to unplug), it is asked
    // twice a second, not as fast as it answers.
    auto waitForTechnician = [&] { return c.session.pause(c.session.now() + 500); };
    auto isDone = [&](int station, std::optional<std::uint32_t> id) {
        return std::any_of(done.begin(), done.end(), [&](const Done& d) {
            return d.station == station && (!id || d.id == *id);
        });
    };
    std::fprintf(c.err, "assign: addresses %d-%d%s; plug in one sensor at a time (Ctrl-C ends)\n",
                 first, last, newRate ? (" at " + std::to_string(*newRate) + " baud").c_str() : "");
    std::fflush(c.err);

    while (static_cast<int>(done.size()) < (c.options.count ? *c.options.count : 247)) {
        int target = first;
        while (target <= kLastStation && (taken.contains(target) || isDone(target, std::nullopt)))
            ++target;
        if (target > kLastStation) {
            say("used up", commission::usedUpWords());
            break;
        }
        const Heard heard = probeRates(c, rates);
        if (heard.stop)
            break;
        if (!heard.any) {
            say("none", commission::waitingWords());
            failedIds.clear(); // unplugged: plugged in again, each is tried once more
            continue;
        }
        const commission::ProbeHeard probe =
            commission::probeHeard(heard.answer.answered(),
                                   heard.answer.kind == Answer::Damaged || heard.answer.damagedToo,
                                   heard.answer.frame, heard.answer.more);
        if (probe.kind == commission::ProbeHeard::Several) {
            std::optional<int> stillOn;
            for (int s : probe.stations)
                if (isDone(s, std::nullopt))
                    stillOn = s;
            say("several" + listText(probe.stations) + commission::rateWords(heard.rate),
                commission::severalWords(probe.stations, heard.rate, stillOn, "assign"));
            if (!waitForTechnician())
                break;
            continue;
        }
        const auto found = static_cast<std::uint8_t>(probe.station);
        const IdAnswer idBefore = askId(c, found);
        if (idBefore.answer.kind == Answer::Interrupted)
            break;
        if (!idBefore.id)
            continue; // gone again, or spoilt by another: heard again next round
        const std::uint32_t id = *idBefore.id;
        if (isDone(found, id)) {
            say("done" + std::to_string(found), ""); // the last one, not unplugged yet
            if (!waitForTechnician())
                break;
            continue;
        }
        const std::string who = commission::sensorAt(found, id, heard.rate);
        if (failedIds.contains(id)) {
            say("failed" + std::to_string(id), commission::failedBeforeWords(who));
            if (!waitForTechnician())
                break;
            continue;
        }
        if (found >= first && found <= last && !spoilt.contains(found)) {
            // Given its address before: it keeps it, and the plan leaves it to it.
            say("alone" + std::to_string(id), commission::alreadyPlannedWords(who, found));
            if (leftAloneIds.insert(id).second) {
                taken.insert(found);
                leftAlone.push_back(std::to_string(found) + " (ID " + std::to_string(id) + ")");
                Record r = recorder.start("assign", found);
                r.id = id;
                r.result = "not written";
                r.failed = commission::alreadyPlannedFailure(found);
                const Values now = readValues(c, found);
                r.found = r.left = now.values;
                recorder.write(std::move(r));
            }
            if (!waitForTechnician())
                break;
            continue;
        }

        say("assigning" + std::to_string(id), "");
        Record r = recorder.start("assign", found); // its station once it takes the new one
        r.id = id;
        const Values before = readValues(c, found);
        if (before.interrupted)
            break;
        r.found = before.values;
        auto failed = [&](const std::string& why) {
            c.fail(commission::stationFailedWords(target, id, why));
            failures.push_back(std::to_string(target) + " (ID " + std::to_string(id) + ")");
            failedIds.insert(id);
            r.failed = why;
            r.rate = c.line.setsRate() ? c.line.line().rate : 0;
            recorder.write(r);
        };
        if (!before.read()) {
            failed(before.failure);
            continue;
        }
        // No address given twice: whoever answers there keeps it, at this
        // rate and at the one the sensor is given.
        std::vector<std::uint32_t> checkRates{heard.rate};
        if (newRate && *newRate != heard.rate)
            checkRates.push_back(*newRate);
        std::optional<AddressCheck> there;
        for (const std::uint32_t rate :
             found == target ? std::vector<std::uint32_t>{} : checkRates) {
            if (rate && c.line.setLine({rate}))
                continue;
            const AddressCheck check = checkFree(c, static_cast<std::uint8_t>(target));
            if (check.kind != AddressCheck::Free) {
                there = check;
                there->text += rate ? " at " + std::to_string(rate) + " baud" : "";
                break;
            }
        }
        if (heard.rate)
            c.line.setLine({heard.rate});
        if (there && there->kind == AddressCheck::LineTrouble)
            break;
        if (there) {
            c.fail(commission::takenWords(target, there->text));
            taken.insert(target);
            continue;
        }

        if (found != target) {
            const Frame write =
                writeRequest(found, reg::StationAddress, 0, static_cast<std::uint8_t>(target));
            const Answer echo = c.session.ask(write);
            if (echo.kind == Answer::Interrupted)
                break;
            if (!echo.ok()) {
                failed("address: " + failureText(echo, write, c.session));
                continue;
            }
            c.session.pause(c.session.now() + kSettleMs);
        }
        r.station = target;
        // The one that answers at the new address is the one told, and alone
        // there: every answer is heard.
        auto confirm = [&](const std::string& step) -> bool {
            const IdAnswer after = askId(c, static_cast<std::uint8_t>(target), true);
            if (after.answer.kind == Answer::Interrupted)
                return false;
            if (!after.answer.more.empty() || after.answer.damagedToo ||
                (after.id && *after.id != id)) {
                spoilt.insert(target);
                failed(commission::severalAtTargetWords(step, target));
                failedIds.erase(id); // no fault of its own: alone again, it is tried again
                return false;
            }
            if (!after.id) {
                spoilt.insert(target);
                failed(commission::noIdWords(step, target,
                                             failureText(after.answer, after.request, c.session)));
                return false;
            }
            return true;
        };
        if (!confirm("address " + std::to_string(target)))
            continue;
        if (newRate && *newRate != heard.rate) {
            const Checked baud = checkValue(*writableField("baud"), std::to_string(*newRate));
            const Frame write = writeRequest(static_cast<std::uint8_t>(target), reg::BaudIndex,
                                             static_cast<std::uint8_t>(*baud.value >> 8),
                                             static_cast<std::uint8_t>(*baud.value & 0xFF));
            const Answer echo = c.session.ask(write);
            if (echo.kind == Answer::Interrupted)
                break;
            if (!echo.ok()) {
                failed("baud: " + failureText(echo, write, c.session));
                continue;
            }
            if (c.line.setLine({*newRate})) {
                failed(commission::rateRefusedWords(*newRate));
                continue;
            }
            c.session.pause(c.session.now() + kSettleMs);
            if (!confirm("baud " + std::to_string(*newRate)))
                continue;
        }
        const Values after = readValues(c, static_cast<std::uint8_t>(target));
        r.left = after.values;
        r.rate = c.line.setsRate() ? c.line.line().rate : 0;
        if (!after.read()) {
            failed("reading it back: " + after.failure);
            continue;
        }
        recorder.write(r);
        done.push_back({target, id});
        // The next sensor is most likely at the rate this one came at.
        rates.erase(std::find(rates.begin(), rates.end(), heard.rate));
        rates.insert(rates.begin(), heard.rate);
        // The technician's cue: beside the records when they go to standard output.
        std::FILE* cue = c.options.format == Format::Text ? c.out : c.err;
        std::fprintf(cue, "%s\n", commission::doneWords(target, id).c_str());
        std::fflush(cue);
    }

    std::vector<int> given;
    for (const Done& d : done)
        given.push_back(d.station);
    std::fprintf(c.err, "assign: %s\n", commission::givenWords(given).c_str());
    if (!failures.empty())
        c.fail(commission::failedListWords(failures));
    if (!leftAlone.empty())
        c.fail(commission::leftAloneListWords(leftAlone));
    return failures.empty() && leftAlone.empty() ? exit_status::Done : exit_status::NoAnswer;
}

// ---------------------------------------------------------------------------
// apply

int applyCommand(Context& c) {
    const std::string& path = c.options.words.front();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        c.fail("the profile \"" + path + "\" cannot be read. Nothing was sent.");
        return exit_status::BadUsage;
    }
    std::stringstream text;
    text << in.rdbuf();
    const commission::Profile profile = commission::parseProfile(text.str());
    if (!profile.ok()) {
        for (const commission::ProfileError& e : profile.errors)
            c.fail(path + ": " + e.message);
        c.fail("the profile has " + std::to_string(profile.errors.size()) + " bad line" +
               (profile.errors.size() == 1 ? "" : "s") + ". Nothing was sent.");
        return exit_status::BadUsage;
    }
    if (profile.settings.empty()) {
        c.fail("the profile \"" + path + "\" sets nothing. Nothing was sent.");
        return exit_status::BadUsage;
    }
    Recorder recorder(c);
    if (const int status = recorder.openWithLine(c.options.rate))
        return status;

    std::vector<std::string> notTaken;
    int took = 0;
    bool interrupted = false;
    for (const std::uint8_t station : c.options.stationList) {
        if (interrupted) {
            notTaken.push_back(std::to_string(station) + " (not reached)");
            continue;
        }
        Record r = recorder.start("apply", station);
        const Values before = readValues(c, station);
        r.found = before.values;
        r.id = before.id;
        std::vector<std::string> failed;
        if (before.interrupted) {
            interrupted = true;
            notTaken.push_back(std::to_string(station) + " (not reached)");
            continue;
        }
        if (!before.read()) {
            r.failed = before.failure + " Nothing was written.";
            c.fail(ofStation(station, r.failed));
            notTaken.push_back(std::to_string(station) + " (no answer)");
            recorder.write(std::move(r));
            continue;
        }
        bool silent = false;
        for (const commission::ProfileSetting& s : profile.settings) {
            const Written w = writeValue(c, station, *s.field, s.value);
            if (w.interrupted) {
                interrupted = true;
                failed.push_back("interrupted");
                break;
            }
            if (!w.failure.empty()) {
                c.fail(ofStation(station, w.failure));
                failed.push_back(w.failure);
            }
            if (w.silent) {
                silent = true;
                break;
            }
        }
        if (!silent && !interrupted) {
            const Values after = readValues(c, station);
            r.left = after.values;
            interrupted = after.interrupted;
        }
        r.failed = joined(failed);
        if (failed.empty()) {
            ++took;
            if (c.options.format == Format::Text) {
                std::vector<std::pair<const Field*, std::uint16_t>> values;
                for (const commission::ProfileSetting& s : profile.settings)
                    values.emplace_back(s.field, s.value);
                std::fprintf(c.out, "%s\n",
                             commission::everyValueTookWords(station, r.id, values).c_str());
                std::fflush(c.out);
            }
        } else {
            notTaken.push_back(std::to_string(station) +
                               (silent ? " (stopped answering)" : " (a value did not take)"));
        }
        recorder.write(std::move(r));
    }
    std::fprintf(c.err, "apply: %s\n",
                 commission::tookEveryValueWords(took, c.options.stationList.size()).c_str());
    if (!notTaken.empty())
        c.fail("not done: station " + joined(notTaken) + ".");
    return notTaken.empty() ? exit_status::Done : exit_status::NoAnswer;
}

// ---------------------------------------------------------------------------
// calibrate

struct Calibration {
    commission::SensorCalibration run;
    Record record;
    std::optional<std::int64_t> lastReadAt;
};

int calibrateCommand(Context& c) {
    const commission::Quantity quantity = c.options.words.front() == "temperature"
                                              ? commission::Quantity::Temperature
                                              : commission::Quantity::Humidity;
    const std::string what(commission::quantityName(quantity));
    const Field& offsetField = *writableField(commission::offsetName(quantity));
    const std::uint16_t readingReg =
        quantity == commission::Quantity::Temperature ? reg::Temperature : reg::Humidity;
    Recorder recorder(c);
    if (const int status = recorder.openWithLine(c.options.rate))
        return status;

    std::vector<Calibration> all;
    for (const std::uint8_t station : c.options.stationList) {
        int reference = c.options.referenceAll.value_or(0);
        for (const auto& [s, tenths] : c.options.referenceByStation)
            if (s == station)
                reference = tenths;
        all.push_back({commission::SensorCalibration(quantity, station, reference),
                       recorder.start("calibrate", station), std::nullopt});
    }
    bool interrupted = false;
    for (Calibration& cal : all) {
        const auto station = static_cast<std::uint8_t>(cal.run.station());
        const Values before = readValues(c, station);
        cal.record.found = before.values;
        cal.record.id = before.id;
        if (before.interrupted) {
            interrupted = true;
            break;
        }
        cal.run.found(before,
                      c.options.everyGiven ? std::optional(c.options.everyMs) : std::nullopt);
    }
    std::fprintf(c.err,
                 "calibrate: reading %s until it is stable (the last %d readings within 0.1), at "
                 "most %d readings%s\n",
                 what.c_str(), commission::kStableReadings, commission::kMaxReadings,
                 c.options.everyGiven
                     ? (", " + std::to_string(c.options.everyMs) + " ms apart").c_str()
                     : ", the sensor's update time apart (at least 1 s)");
    std::fflush(c.err);

    // In turns, each sensor read once a turn, never sooner after its last
    // reading than its spacing.
    using Next = commission::SensorCalibration::Next;
    using Phase = commission::SensorCalibration::Phase;
    while (!interrupted) {
        bool active = false;
        for (Calibration& cal : all) {
            if (cal.run.phase() == Phase::Over)
                continue;
            const auto station = static_cast<std::uint8_t>(cal.run.station());
            if (cal.lastReadAt && !c.session.pause(*cal.lastReadAt + cal.run.spacingMs())) {
                interrupted = true;
                break;
            }
            const Frame request = readRequest(station, readingReg, 1);
            const Answer answer = c.session.ask(request);
            cal.lastReadAt = c.session.now();
            if (answer.kind == Answer::Interrupted) {
                interrupted = true;
                break;
            }
            if (!answer.ok()) {
                cal.run.fail(failureText(answer, request, c.session));
                continue;
            }
            const Next next = cal.run.take(static_cast<std::int16_t>(wordAt(answer.frame, 3)));
            if (next == Next::Over)
                continue;
            if (next == Next::Read) {
                active = true;
                continue;
            }
            const Written w = writeValue(c, station, offsetField,
                                         static_cast<std::uint16_t>(cal.run.newOffset()));
            if (w.interrupted) {
                interrupted = true;
                break;
            }
            active |= cal.run.offsetWritten(w.failure);
        }
        if (!active)
            break;
    }

    int passed = 0;
    std::vector<int> notDone;
    for (Calibration& cal : all) {
        cal.run.finish();
        if (!interrupted) {
            const Values after = readValues(c, static_cast<std::uint8_t>(cal.run.station()));
            cal.record.left = after.values;
        }
        cal.record.failed = cal.run.failed();
        cal.record.calibration = cal.run.record();
        if (cal.run.failed().empty()) {
            ++passed;
            if (c.options.format == Format::Text) {
                std::fprintf(c.out, "%s\n", cal.run.doneWords(cal.record.id).c_str());
                std::fflush(c.out);
            }
        } else {
            c.fail(ofStation(cal.run.station(), cal.run.failed()));
            notDone.push_back(cal.run.station());
        }
        recorder.write(std::move(cal.record));
    }
    std::fprintf(c.err, "calibrate: %s\n",
                 commission::calibratedCountWords(passed, all.size()).c_str());
    if (!notDone.empty())
        c.fail("not calibrated: station " + listText(notDone) + ".");
    return notDone.empty() ? exit_status::Done : exit_status::NoAnswer;
}

} // namespace

int runCommissionCommand(Context& c) {
    if (c.options.command == "assign")
        return assignCommand(c);
    if (c.options.command == "apply")
        return applyCommand(c);
    return calibrateCommand(c);
}

} // namespace velmor::cli
