// What the answers of a commissioning's requests mean, and the words of each
// result, for velmor's assign, apply and calibrate and the window's
// Commission window alike: who answered a probe, the values a station was
// read for its record, whether a value written took, and what is said of a
// sensor done, left alone or failed. No line and no clock here: each side
// asks its own way (velmor blocking on its session, the window through its
// link) and decides with these.
#pragma once

#include "commission/calibration.h"
#include "commission/record.h"
#include "protocol/damage.h"
#include "protocol/frames.h"
#include "sensor/readout.h"
#include "sensor/value_checks.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmor::commission {

// A sensor that changes its station address or rate needs a moment after
// its echo before it listens on the new one.
inline constexpr std::int64_t kSettleMs = 50;
// While the line waits for a hand (a sensor to unplug), it is asked twice
// a second, not as fast as it answers.
inline constexpr std::int64_t kTechnicianWaitMs = 500;

// Why a request got no answer to use, for people: "station 1 did not answer
// within 500 ms at 9600 baud on /dev/ttyUSB0." or "station 1 refused:
// exception 02: illegal data address."
struct Failure {
    enum Kind { Refused, NoAnswer, Damaged, LineFailed, Interrupted };
    Kind kind = NoAnswer;
    std::uint8_t station = 0; // Refused: the station that refused
    std::uint8_t code = 0;    // Refused: the exception code
    Damage damage;            // Damaged
    std::int64_t timeoutMs = 0;
};
struct Where {
    std::uint32_t rate = 0; // 0: the server's own
    std::string device;     // "COM1 (/dev/ttyUSB0)"; empty: not named
    bool network = false;   // a connection to a server, not a serial device
    // How the operator gives the line a longer wait, after "or wait longer".
    std::string longerWait = "with --timeout";
};
std::string failureWords(const Failure& failure, const Frame& request, const Where& where);

// "3,7,11-20": stations 1-247 and ranges of them, each station once, in the
// order given; nothing when the text is no such list.
std::optional<std::vector<std::uint8_t>> parseStationList(const std::string& text);
// What a list of stations is, for a message that refuses one.
std::string stationListHint();

// "3", "3 and 7", "3, 7 and 9"
std::string listText(const std::vector<int>& numbers);
// The parts separated by "; ".
std::string joined(const std::vector<std::string>& parts);
// The failure as told of a station: "station 12: ...", unless it names it.
std::string ofStation(int station, const std::string& text);
// "20260417", or "unknown".
std::string idText(std::optional<std::uint32_t> id);

// The stations that answered a probe (or any broadcast), each once, in the
// order they came: first is the answer (a reply or a refusal), further the
// others; a reply names its station in the address register too.
std::vector<int> stationsAnswering(const Frame& first, const std::vector<Frame>& further);

// What the probe heard at one rate.
struct ProbeHeard {
    enum Kind {
        Nobody,  // nothing answered
        One,     // one sensor alone: station
        Several, // more than one answered, or bytes that made no frame came
    };
    Kind kind = Nobody;
    int station = 0;
    std::vector<int> stations; // Several: those that told their station
};
// answered: the probe's answer came (a reply or a refusal); damaged: bytes
// came that made no frame, or came beside the answers.
ProbeHeard probeHeard(bool answered, bool damaged, const Frame& first,
                      const std::vector<Frame>& further);

// "19200 baud", or "the server's rate" for 0.
std::string rateWords(std::uint32_t rate);
// "station 1 (ID 20260417) at 9600 baud"
std::string sensorAt(int station, std::uint32_t id, std::uint32_t rate);

// The words of an assignment, one sensor at a time.
std::string waitingWords(); // "waiting for a sensor ..."
std::string usedUpWords();  // every address up to 247 given or taken
// who: what waits ("assign", "Commission").
std::string severalWords(const std::vector<int>& stations, std::uint32_t rate,
                         std::optional<int> doneStillOn, const std::string& who);
std::string failedBeforeWords(const std::string& who);
std::string alreadyPlannedWords(const std::string& who, int station);
std::string alreadyPlannedFailure(int station); // the record's "failed"
std::string takenWords(int target, const std::string& there);
std::string severalAtTargetWords(const std::string& step, int target);
std::string noIdWords(const std::string& step, int target, const std::string& why);
std::string rateRefusedWords(std::uint32_t rate);
std::string stationFailedWords(int target, std::uint32_t id, const std::string& why);
// "Station 11 (ID 20260417) done: unplug it and plug in the next"
std::string doneWords(int station, std::uint32_t id);
// At the end: "3 sensors given addresses 11, 12 and 13"; the sensors that
// failed and those left alone, "11 (ID 20260417)" each.
std::string givenWords(const std::vector<int>& given);
std::string failedListWords(const std::vector<std::string>& failures);
std::string leftAloneListWords(const std::vector<std::string>& leftAlone);
// "2 of 4 stations took every value", "1 of 2 stations calibrated"
std::string tookEveryValueWords(int took, std::size_t stations);
std::string calibratedCountWords(int passed, std::size_t stations);

// Every value of a station as read for its record, one request each: each
// reply taken, each refusal noted.
struct StationValues {
    std::vector<RecordValue> values;
    std::map<std::string, std::uint16_t> words; // the first register of each value read
    std::optional<std::uint32_t> id;
    std::vector<std::string> refused; // values the station refused to be read
    std::string failure; // why reading stopped (the station is silent, the line failed)

    void take(const readout::Reading& reading, const Frame& reply);
    void refuse(const readout::Reading& reading, const std::string& why);
};

// Whether a value read back is the one written (a choice lives in the low byte).
bool sameValue(ValueKind kind, std::uint16_t sent, std::uint16_t back);
// The value of the field as a register word shows: "10 s", "on".
std::string shownValue(const Field& field, std::uint16_t word);
// A write's failure, its read back's, and a value that did not take.
std::string writeFailedWords(const Field& field, const std::string& why);
std::string readBackFailedWords(const Field& field, std::uint16_t sent, const std::string& why);
// Empty when the value read back is the one sent.
std::string readBackWords(const Field& field, std::uint16_t sent, std::uint16_t back);
// "Station 11 (ID 20260417): every value took (led on, update-time 10 s)"
std::string everyValueTookWords(int station, std::optional<std::uint32_t> id,
                                const std::vector<std::pair<const Field*, std::uint16_t>>& values);

// The record's result from what failed, unless it was set ("not written").
void settleResult(Record& record);

// The words of a calibration.
std::string noReadingWords(const std::string& what);
std::string notStableWords(const std::string& what, const std::vector<int>& readings, bool after);
// Empty when the reading after the new offset is within 0.1 of the reference.
std::string afterOffsetWords(int reading, int reference, const std::string& unit);
std::string calibratedWords(int station, std::optional<std::uint32_t> id, const std::string& what,
                            const std::string& unit, int first, int reference,
                            const std::string& offset, int oldOffset, int newOffset, int final);

// One sensor's calibration, read in turns with the others: the values found
// set its old offset and the spacing of its readings; each reading then
// says what comes next (read again, write the new offset, or nothing more:
// done, or failed with the words in failed).
class SensorCalibration {
public:
    enum class Phase { Before, After, Over };
    enum class Next { Read, WriteOffset, Over };

    SensorCalibration(Quantity quantity, int station, int reference);

    // The station's values as found (a failure to read them fails it);
    // every: the spacing set outright, else the update time, at least 1 s.
    void found(const StationValues& values, std::optional<std::int64_t> everyMs);
    Next take(int tenths);
    // The new offset's write ended, with why it failed (empty: it took,
    // and the sensor is read until stable again); whether it is read on.
    bool offsetWritten(const std::string& failure);
    void fail(std::string why);
    // No more readings come: a sensor not through fails, "interrupted.".
    void finish();

    int station() const { return station_; }
    int reference() const { return reference_; }
    Phase phase() const { return phase_; }
    const std::string& failed() const { return failed_; }
    std::int64_t spacingMs() const { return spacingMs_; }
    const Settling& settling() const { return settling_; }
    int newOffset() const { return newOffset_; }
    // Before the new offset and after it, in tenths, for the record.
    const CalibrationRecord& record() const { return record_; }
    // "Station 11 (ID 20260417): temperature 23.1 °C stable, … : done"
    std::string doneWords(std::optional<std::uint32_t> id) const;

private:
    Quantity quantity_;
    int station_;
    int reference_;
    int oldOffset_ = 0;
    std::int64_t spacingMs_ = 1000;
    Settling settling_;
    Phase phase_ = Phase::Before;
    std::string failed_;
    int firstReading_ = 0;
    int newOffset_ = 0;
    int finalReading_ = 0;
    CalibrationRecord record_;
};

} // namespace velmor::commission
