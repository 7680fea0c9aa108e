// The steps of commissioning on a line, written once for velmor and the
// window: a station's values read, a value written and read back, an ID
// asked, an address checked free, and the three jobs made of them (the
// assignment of addresses one sensor at a time, a profile applied to a list
// of stations, a calibration against a reference). Each step is a
// coroutine (commission/task.h) over the
// line its driver gives (StationLine): velmor's session answers each
// request at once, so the steps run to their end in one call there; the
// window's job waits for each request's completion while its event loop
// goes on. Neither has a copy of the steps.
#pragma once

#include "commission/calibration.h"
#include "commission/profile.h"
#include "commission/record.h"
#include "commission/steps.h"
#include "commission/task.h"
#include "protocol/frames.h"
#include "sensor/value_checks.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmor::commission {

// What one request came to.
struct Asked {
    enum Kind { Answered, Refused, NoAnswer, Damaged, LineFailed, Stopped };
    Kind kind = NoAnswer;
    Frame request;
    Frame frame;                // Answered, Refused: the frame
    std::vector<Frame> further; // heard for a whole window: every further answer
    bool damagedToo = false;    // damaged bytes came beside the answers
    std::string failure;        // in words, when it was not answered
    bool ok() const { return kind == Answered; }
    bool answered() const { return kind == Answered || kind == Refused; }
    // Ctrl-C, Stop, or the window's port closed or lost: nothing more is asked.
    bool stopped() const { return kind == Stopped; }
};

// The line as a driver gives it.
class StationLine {
public:
    virtual ~StationLine() = default;
    // The request asked, hearing every answer for its whole window when told.
    virtual Task<Asked> ask(Frame request, bool wholeWindow = false) = 0;
    // Waits; false when the job was stopped meanwhile.
    virtual Task<bool> pause(std::int64_t ms) = 0;
    enum class RateSet { Done, Refused, Failed };
    // The line at the rate (the port reopened there where it must be):
    // Refused where the serial device does not take that rate, Failed where
    // the line is gone with it.
    virtual RateSet setRate(std::uint32_t rate) = 0;
    virtual bool setsRate() const = 0;
    // The line's rate; 0 where a server keeps a rate of its own.
    virtual std::uint32_t rate() const = 0;
    // A stop was asked for (the window's Stop); velmor stops by Ctrl-C,
    // which its requests report as Stopped.
    virtual bool stopping() const { return false; }
    // The line's own clock, in ms, for spacing readings.
    virtual std::int64_t nowMs() const = 0;
};

// Every value of a station, one request each.
struct StationRead : StationValues {
    bool stopped = false;
    bool read() const { return failure.empty() && !stopped; }
};
Task<StationRead> readValues(StationLine& line, std::uint8_t station);

// One value written and read back: empty failure when it took. silent: the
// station did not answer at all (no use asking it more).
struct Written {
    std::string failure;
    bool silent = false;
    bool stopped = false;
};
Task<Written> writeValue(StationLine& line, std::uint8_t station, const Field& field,
                         std::uint16_t value);

struct IdAt {
    Asked asked;
    std::optional<std::uint32_t> id;
};
Task<IdAt> askId(StationLine& line, std::uint8_t station, bool wholeWindow = false);

// Whether a sensor answers at an address about to be given.
struct AddressCheck {
    enum Kind {
        Free,
        Taken,       // text: who answers there ("the sensor with ID 20260418 answers there")
        LineTrouble, // text: what went wrong (stopped, the line failed)
    };
    Kind kind = Free;
    std::string text;
    std::optional<std::uint32_t> id; // Taken: the ID of the sensor there, when it told it
};
Task<AddressCheck> checkFree(StationLine& line, std::uint8_t address);

// What an assignment tells as it goes, each driver in its own way.
class AssignmentLog {
public:
    virtual ~AssignmentLog() = default;
    // The situation on the line changed: key names it, text says it (empty:
    // nothing to say); the same key twice in a row is said once.
    virtual void situation(const std::string& key, const std::string& text) = 0;
    // A sensor is being given its address.
    virtual void assigning(const std::string& /*who*/, int /*target*/) {}
    // A sensor failed, or its address is taken: in words.
    virtual void failed(const std::string& text) = 0;
    // A sensor already at an address of the plan, left as it is.
    virtual void leftAlone(const std::string& /*text*/) {}
    // A sensor is done: the technician's cue to plug in the next.
    virtual void done(int station, std::uint32_t id) = 0;
    virtual Record startRecord(int station) = 0;
    virtual void write(Record record) = 0;
};

// The rates a sensor is looked for at: the factory's 9600 first, then the
// others slowest first, as velmor find and AUTO Find try them.
std::vector<std::uint32_t> searchRates();

struct AssignPlan {
    int first = 11;
    int count = 0;                     // 0: until stopped
    std::optional<std::uint32_t> rate; // the rate each sensor is given; none: left as found
    // The rates looked for at, in turn (none where the server keeps its own).
    std::vector<std::uint32_t> rates = searchRates();
    std::string who = "assign"; // names the program in the words on several sensors
};

struct Assigned {
    std::vector<int> given;
    std::vector<std::string> failures;  // "12 (ID 20260418)"
    std::vector<std::string> leftAlone; // "13 (ID 20260419)"
};

// Gives each sensor that comes alone onto the line the next address of the
// plan (and the rate, if the plan has one), until count are done or it is
// stopped: looked for at every rate, refused while more than one answers,
// an address another sensor holds passed over, a sensor already at an
// address of the plan left alone, a failed sensor tried again only after it
// has left the line.
Task<Assigned> assign(StationLine& line, AssignmentLog& log, AssignPlan plan);

// "3 sensors given addresses 11-13; failed: ...; not written ...".
std::string assignedWords(const Assigned& assigned);

// What applying a profile tells as it goes, each driver in its own way.
class ApplyLog {
public:
    virtual ~ApplyLog() = default;
    // The station, index-th of count, is next.
    virtual void applying(std::uint8_t /*station*/, std::size_t /*index*/, std::size_t /*count*/) {}
    // Something failed at the station: its values could not be read, or a
    // value did not take; in words.
    virtual void failedAt(std::uint8_t /*station*/, const std::string& /*text*/) {}
    // The station is through: its record, and whether every value took.
    virtual void ended(std::uint8_t station, const Record& record, bool tookEvery) = 0;
    virtual Record startRecord(int station) = 0;
    virtual void write(Record record) = 0;
};

struct Applied {
    int took = 0;                      // stations that took every value
    std::vector<std::string> notTaken; // "12 (no answer)", "13 (not reached)"
};

// Every setting of the profile written to each station in turn and read
// back, with its values as found and as left; a station that does not
// answer, or a value that does not take, is named and the others go on.
// Once stopped, the stations left are not reached.
Task<Applied> apply(StationLine& line, ApplyLog& log, const Profile& profile,
                    const std::vector<std::uint8_t>& stations);

// What a calibration tells as it goes, each driver in its own way.
class CalibrationLog {
public:
    virtual ~CalibrationLog() = default;
    // The station's values are read as found.
    virtual void readingValues(std::uint8_t /*station*/) {}
    // Every station's values are read: the readings begin.
    virtual void settling() {}
    // A reading of the station is next, and one has just been taken.
    virtual void reading(const SensorCalibration& /*run*/) {}
    virtual void taken(const SensorCalibration& /*run*/) {}
    // The new offset is found and about to be written.
    virtual void offsetFound(const SensorCalibration& /*run*/) {}
    // The station is through: its run and its record.
    virtual void ended(const SensorCalibration& run, const Record& record) = 0;
    virtual Record startRecord(int station) = 0;
    virtual void write(Record record) = 0;
};

struct CalibrationPlan {
    Quantity quantity = Quantity::Temperature;
    std::vector<std::pair<std::uint8_t, int>> references; // each station's, in tenths, in turn
    std::optional<std::int64_t> everyMs; // the readings' spacing set outright; else the update time
};

struct Calibrated {
    int passed = 0;
    std::vector<int> notDone; // stations not calibrated
};

// Each station read in turns until its reading is stable, its new offset
// written and read back, and read until stable again: within 0.1 of its
// reference it is done (SensorCalibration decides every step).
Task<Calibrated> calibrate(StationLine& line, CalibrationLog& log, CalibrationPlan plan);

} // namespace velmor::commission
