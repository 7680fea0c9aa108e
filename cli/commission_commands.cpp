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
// Stands in when the build passes no version, so that the tool text of a record reads "velmor
// unknown".
#define VELMOR_VERSION "unknown"
#endif

namespace velmor::cli {

namespace {

using commission::Record;
using commission::RecordValue;

// Wall-clock time in milliseconds since the Unix epoch. It can jump when the system clock is set,
// so it suits stamps in a record and not the measuring of intervals.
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
        // The record file is opened before the line, so a path that cannot be opened ends the
        // command while the port is still untouched. An empty text from open means success.
        if (!c_.options.recordPath.empty())
            if (const std::string problem = file_.open(c_.options.recordPath); !problem.empty()) {
                c_.fail(problem + " Nothing was sent.");
                return exit_status::BadUsage;
            }
        return openLine(c_, rate);
    }

    // Fills in what is known before a sensor is spoken to; the steps that ask for the record add
    // the rest. The time set here is provisional, since write() stamps the record again.
    Record start(std::string command, int station) const {
        Record r;
        r.unixMs = unixNowMs();
        r.tool = std::string("velmor ") + VELMOR_VERSION;
        r.command = std::move(command);
        r.port = c_.session.deviceName();
        // A rate of 0 marks a line whose rate is not set from here, so the record claims no rate
        // that was not chosen.
        r.rate = c_.line.setsRate() ? c_.line.line().rate : 0;
        r.station = station;
        return r;
    }

    // Takes its own copy because it changes it: the time becomes that of the writing, and the
    // result is settled before either output sees the record. Standard output and the file
    // therefore carry the same time and result.
    void write(Record record) {
        record.unixMs = unixNowMs();
        commission::settleResult(record);
        if (c_.options.format != Format::Text) {
            const auto format = c_.options.format == Format::Csv
                                    ? commission::RecordFormat::Csv
                                    : commission::RecordFormat::JsonLines;
            // The header waits for the first record, so a CSV run that writes no record prints
            // nothing at all, and later records follow without a second header.
            if (format == commission::RecordFormat::Csv && !headerOut_)
                std::fputs(commission::csvHeader().c_str(), c_.out);
            headerOut_ = true;
            std::fputs(commission::recordLine(format, record).c_str(), c_.out);
            // Flushed per record, so that a program reading a pipe gets each sensor's outcome at
            // once and not when the buffer fills or the run ends.
            std::fflush(c_.out);
        }
        if (file_.isOpen())
            if (const std::string problem = file_.append(record); !problem.empty())
                c_.fail(problem);
    }

private:
    Context& c_;
    commission::RecordFile file_;
    // Kept per Recorder, and each command makes just one, which gives one header per run.
    bool headerOut_ = false;
};

// ---------------------------------------------------------------------------
// assign

// What an assignment tells, as velmor tells it: the line's situation and
// each failure to standard error, the technician's cue beside the records
// when they go to standard output.
class AssignmentTrace : public commission::AssignmentLog {
public:
    AssignmentTrace(Context& c, Recorder& recorder) : c_(c), recorder_(recorder) {}

    // Repeats are judged by key, not by text. A new key with empty text prints nothing but still
    // replaces the old one: after "a", a silent "b" and "a" again, the text of "a" is printed
    // twice.
    void situation(const std::string& key, const std::string& text) override {
        if (key == situation_)
            return;
        situation_ = key;
        if (!text.empty()) {
            std::fprintf(c_.err, "assign: %s\n", text.c_str());
            std::fflush(c_.err);
        }
    }
    void failed(const std::string& text) override { c_.fail(text); }
    void done(int station, std::uint32_t id) override {
        // With CSV or JSON, standard output must hold records alone to stay parseable, so the cue
        // moves to standard error.
        std::FILE* cue = c_.options.format == Format::Text ? c_.out : c_.err;
        std::fprintf(cue, "%s\n", commission::doneWords(station, id).c_str());
        std::fflush(cue);
    }
    Record startRecord(int station) override { return recorder_.start("assign", station); }
    void write(Record record) override { recorder_.write(std::move(record)); }

private:
    Context& c_;
    Recorder& recorder_;
    std::string situation_; // what was last said about the line, not said again
};

int assignCommand(Context& c) {
    Recorder recorder(c);
    // Done is 0, so any other status ends the command here, before the plan is made. 9600 is only
    // the rate the line is opened at; the plan decides which rates are tried.
    if (const int status = recorder.openWithLine(9600))
        return status;
    commission::AssignPlan plan; // at every rate, the factory's first
    // A given rate narrows the plan only where the line can set its rate; otherwise plan.rate
    // stays empty and the message below names no rate.
    if (c.options.rateGiven && c.line.setsRate())
        plan.rate = c.options.rate;
    plan.first = c.options.firstAddress;
    // A count of 0 means no limit, and the range then runs up to kLastStation. With first 10 and
    // count 5, last is 10 + 5 - 1 = 14, and the message says 10-14.
    plan.count = c.options.count ? static_cast<int>(*c.options.count) : 0;
    const int last = plan.count ? plan.first + plan.count - 1 : int(kLastStation);
    std::fprintf(c.err, "assign: addresses %d-%d%s; plug in one sensor at a time (Ctrl-C ends)\n",
                 plan.first, last,
                 plan.rate ? (" at " + std::to_string(*plan.rate) + " baud").c_str() : "");
    std::fflush(c.err);

    SessionLine line(c);
    AssignmentTrace trace(c, recorder);
    const commission::Assigned assigned = runNow(commission::assign(line, trace, plan));

    std::fprintf(c.err, "assign: %s\n", commission::givenWords(assigned.given).c_str());
    if (!assigned.failures.empty())
        c.fail(commission::failedListWords(assigned.failures));
    if (!assigned.leftAlone.empty())
        c.fail(commission::leftAloneListWords(assigned.leftAlone));
    // Done needs both lists empty. A run that gave out no address but also had no failure and left
    // no sensor alone still ends with Done.
    return assigned.failures.empty() && assigned.leftAlone.empty() ? exit_status::Done
                                                                   : exit_status::NoAnswer;
}

// ---------------------------------------------------------------------------
// apply

int applyCommand(Context& c) {
    // The options must hold at least one word, since front() on an empty list is undefined.
    const std::string& path = c.options.words.front();
    // Binary mode hands the parser the file's bytes unchanged, line endings included, on every
    // platform.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        c.fail("the profile \"" + path + "\" cannot be read. Nothing was sent.");
        return exit_status::BadUsage;
    }
    std::stringstream text;
    text << in.rdbuf();
    // The whole profile is parsed before the record file or the line is opened, so one bad line
    // keeps the good ones from being sent too, and all errors are told in one go.
    const commission::Profile profile = commission::parseProfile(text.str());
    if (!profile.ok()) {
        for (const commission::ProfileError& e : profile.errors)
            c.fail(path + ": " + e.message);
        c.fail("the profile has " + std::to_string(profile.errors.size()) + " bad line" +
               (profile.errors.size() == 1 ? "" : "s") + ". Nothing was sent.");
        return exit_status::BadUsage;
    }
    // A profile without settings can parse without errors, so it needs its own refusal.
    if (profile.settings.empty()) {
        c.fail("the profile \"" + path + "\" sets nothing. Nothing was sent.");
        return exit_status::BadUsage;
    }
    Recorder recorder(c);
    if (const int status = recorder.openWithLine(c.options.rate))
        return status;

    // Each value that did not take named as it goes; a station that took
    // them all said so in text (CSV and JSON have its record).
    class Trace : public commission::ApplyLog {
    public:
        Trace(Context& c, Recorder& recorder, const commission::Profile& profile)
            : c_(c), recorder_(recorder), profile_(profile) {}
        void failedAt(std::uint8_t station, const std::string& text) override {
            c_.fail(ofStation(station, text));
        }
        // Speaks only for a full success in text format. Failures have been told one by one
        // through failedAt, and the other formats carry the outcome in the record.
        void ended(std::uint8_t station, const Record& record, bool tookEvery) override {
            if (!tookEvery || c_.options.format != Format::Text)
                return;
            // The values shown come from the profile, in its order, and not from the record. That
            // holds only because tookEvery was checked above.
            std::vector<std::pair<const Field*, std::uint16_t>> values;
            for (const commission::ProfileSetting& s : profile_.settings)
                values.emplace_back(s.field, s.value);
            std::fprintf(c_.out, "%s\n",
                         commission::everyValueTookWords(station, record.id, values).c_str());
            std::fflush(c_.out);
        }
        Record startRecord(int station) override { return recorder_.start("apply", station); }
        void write(Record record) override { recorder_.write(std::move(record)); }

    private:
        Context& c_;
        Recorder& recorder_;
        // A reference, so the profile must outlive the trace; in applyCommand it is declared
        // earlier and does.
        const commission::Profile& profile_;
    };
    SessionLine line(c);
    Trace trace(c, recorder, profile);
    const commission::Applied applied =
        runNow(commission::apply(line, trace, profile, c.options.stationList));
    std::fprintf(
        c.err, "apply: %s\n",
        commission::tookEveryValueWords(applied.took, c.options.stationList.size()).c_str());
    if (!applied.notTaken.empty())
        c.fail("not done: station " + joined(applied.notTaken) + ".");
    return applied.notTaken.empty() ? exit_status::Done : exit_status::NoAnswer;
}

// ---------------------------------------------------------------------------
// calibrate

int calibrateCommand(Context& c) {
    commission::CalibrationPlan plan;
    // Every word but "temperature" selects humidity, so other words have to be turned away before
    // this point.
    plan.quantity = c.options.words.front() == "temperature" ? commission::Quantity::Temperature
                                                             : commission::Quantity::Humidity;
    // Without a given interval the plan keeps its own default, which settling() describes as the
    // sensor's update time.
    if (c.options.everyGiven)
        plan.everyMs = c.options.everyMs;
    for (const std::uint8_t station : c.options.stationList) {
        // A station's own reference wins over the one for all, and the last entry wins if a
        // station is named twice. With 250 for all and 248 for station 7, station 7 gets 248 and
        // the others 250, in tenths.
        int reference = c.options.referenceAll.value_or(0);
        for (const auto& [s, tenths] : c.options.referenceByStation)
            if (s == station)
                reference = tenths;
        plan.references.emplace_back(station, reference);
    }
    Recorder recorder(c);
    if (const int status = recorder.openWithLine(c.options.rate))
        return status;

    // The rule said once the readings begin; each station's end as it is through.
    class Trace : public commission::CalibrationLog {
    public:
        Trace(Context& c, Recorder& recorder, std::string what)
            : c_(c), recorder_(recorder), what_(std::move(what)) {}
        void settling() override {
            // The text built for the interval is a temporary, but it lives until the whole fprintf
            // call is over, so its c_str() stays valid there.
            std::fprintf(c_.err,
                         "calibrate: reading %s until it is stable (the last %d readings within "
                         "0.1), at most %d readings%s\n",
                         what_.c_str(), commission::kStableReadings, commission::kMaxReadings,
                         c_.options.everyGiven
                             ? (", " + std::to_string(c_.options.everyMs) + " ms apart").c_str()
                             : ", the sensor's update time apart (at least 1 s)");
            std::fflush(c_.err);
        }
        // A failure is told in every format, a success only in text, where no record reaches
        // standard output. An empty failed() is what marks success.
        void ended(const commission::SensorCalibration& run, const Record& record) override {
            if (!run.failed().empty()) {
                c_.fail(ofStation(run.station(), run.failed()));
            } else if (c_.options.format == Format::Text) {
                std::fprintf(c_.out, "%s\n", run.doneWords(record.id).c_str());
                std::fflush(c_.out);
            }
        }
        Record startRecord(int station) override { return recorder_.start("calibrate", station); }
        void write(Record record) override { recorder_.write(std::move(record)); }

    private:
        Context& c_;
        Recorder& recorder_;
        std::string what_;
    };
    SessionLine line(c);
    Trace trace(c, recorder, std::string(commission::quantityName(plan.quantity)));
    // Counted before the plan is moved into calibrate, because its references cannot be relied on
    // afterwards.
    const std::size_t stations = plan.references.size();
    const commission::Calibrated calibrated =
        runNow(commission::calibrate(line, trace, std::move(plan)));
    std::fprintf(c.err, "calibrate: %s\n",
                 commission::calibratedCountWords(calibrated.passed, stations).c_str());
    if (!calibrated.notDone.empty())
        c.fail("not calibrated: station " + listText(calibrated.notDone) + ".");
    return calibrated.notDone.empty() ? exit_status::Done : exit_status::NoAnswer;
}

} // namespace

// Whatever is neither assign nor apply runs as calibrate, so a new command needs its own test
// above the last return.
int runCommissionCommand(Context& c) {
    if (c.options.command == "assign")
        return assignCommand(c);
    if (c.options.command == "apply")
        return applyCommand(c);
    return calibrateCommand(c);
}

} // namespace velmor::cli
