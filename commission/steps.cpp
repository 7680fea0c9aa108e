/*
 * Words the messages of the commissioning steps and makes the decisions behind them: which
 * stations a probe heard, whether a written value took, and how a calibration goes on. Callers do
 * the talking to the sensor, pass in frames, readings and failures, and get back a text, a verdict
 * or the next step. SensorCalibration has an order to keep: found takes the old offset, take is
 * fed readings until it asks for WriteOffset, offsetWritten opens the second round, and take then
 * judges the new readings against the reference. finish closes a run that was broken off.
 */
#include "commission/steps.h"

#include "commission/calibration.h"
#include "protocol/exceptions.h"
#include "sensor/register_map.h"
#include "sensor/value_text.h"

#include <algorithm>
#include <array>

namespace velmor::commission {

// The first byte of the request is the address it went to, so the request must not be empty. A
// broadcast has no single station to blame, hence the separate wording for it.
std::string failureWords(const Failure& failure, const Frame& request, const Where& where) {
    const std::string who = request[0] == kBroadcast ? std::string("no sensor")
                                                     : "station " + std::to_string(request[0]);
    const std::string at =
        " at " + rateWords(where.rate) + (where.device.empty() ? "" : " on " + where.device);
    switch (failure.kind) {
    case Failure::Refused:
        return "station " + std::to_string(failure.station) +
               " refused: " + exceptionText(failure.code) + ".";
    case Failure::NoAnswer:
        return (request[0] == kBroadcast ? "no sensor answered" : who + " did not answer") +
               " within " + std::to_string(failure.timeoutMs) + " ms" + at + ".";
    case Failure::Damaged:
        // An announced length of 0 means none is known, and just the bytes received are named;
        // otherwise the text reads like "5 of 9 bytes".
        if (failure.damage.kind == Damage::Kind::TooShort)
            return "an answer came cut short (" + std::to_string(failure.damage.length) +
                   (failure.damage.announced ? " of " + std::to_string(failure.damage.announced)
                                             : std::string()) +
                   " bytes): check wiring and termination, or wait longer " + where.longerWait +
                   ".";
        return "an answer came with a wrong checksum: check wiring and termination, or several "
               "sensors answering address 0.";
    case Failure::LineFailed:
        if (where.network)
            return "the server of " + where.device +
                   " closed the connection (or the network failed).";
        return "the serial device " + where.device + " failed or went away (unplugged?).";
    case Failure::Interrupted:
        return "interrupted.";
    }
    return {};
}

// Gives the stations in the order written, not sorted: "7,3-5" becomes 7, 3, 4, 5. One bad item, a
// backward range such as 5-3 or a station named twice, even through overlapping ranges, voids the
// whole list.
std::optional<std::vector<std::uint8_t>> parseStationList(const std::string& text) {
    std::vector<std::uint8_t> stations;
    // Indexed by the station number itself, so 248 entries reach up to 247, and entry 0 stays
    // unused.
    std::vector<bool> taken(248, false);
    // The "<=" lets an empty item at the end be seen: for "3," the second round starts at 2, the
    // size of the text, and hands "" to the number check. With "<" the stray comma would pass
    // unnoticed.
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        // Without a dash, substr up to npos takes the whole item, and last is the same as first,
        // so a single station runs through the loop below as a range of one.
        const auto dash = item.find('-');
        const auto first = wholeNumberWithoutPoint(item.substr(0, dash), 1, 247);
        const auto last = dash == std::string::npos
                              ? first
                              : wholeNumberWithoutPoint(item.substr(dash + 1), 1, 247);
        if (!first || !last || *last < *first)
            return std::nullopt;
        for (long s = *first; s <= *last; ++s) {
            if (taken[static_cast<std::size_t>(s)])
                return std::nullopt;
            taken[static_cast<std::size_t>(s)] = true;
            stations.push_back(static_cast<std::uint8_t>(s));
        }
        at = comma + 1;
    }
    return stations;
}

std::string stationListHint() {
    return "Enter stations and ranges from 1 to 247, each station once, e.g. 3,7,11-20 or 1-247.";
}

// Puts "and" before the last number and commas before the others: 3, 7, 11 becomes "3, 7 and 11",
// and 3, 7 becomes "3 and 7". An empty list gives an empty text.
std::string listText(const std::vector<int>& numbers) {
    std::string text;
    for (std::size_t i = 0; i < numbers.size(); ++i)
        text += (i == 0                    ? ""
                 : i + 1 == numbers.size() ? " and "
                                           : ", ") +
                std::to_string(numbers[i]);
    return text;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& p : parts)
        text += (text.empty() ? "" : "; ") + p;
    return text;
}

// Keeps a text that already names the station, such as "station 3 did not answer", from naming it
// twice; others get "station 3: " in front. The trailing space is part of the comparison, so that
// station 1 does not match a text about station 12.
std::string ofStation(int station, const std::string& text) {
    const std::string name = "station " + std::to_string(station) + " ";
    return text.starts_with(name) ? text : name.substr(0, name.size() - 1) + ": " + text;
}

std::string idText(std::optional<std::uint32_t> id) {
    return id ? std::to_string(*id) : std::string("unknown");
}

// Lists each station once, in the order heard. A normal reply of at least 9 bytes carries the
// station in its second data word, at byte 5 (the first is at 3), which counts rather than the
// address byte. A refusal or a shorter reply has no such word, so there the address byte is taken;
// frames under 2 bytes are passed over.
std::vector<int> stationsAnswering(const Frame& first, const std::vector<Frame>& further) {
    std::vector<int> stations;
    auto add = [&](const Frame& f) {
        if (f.size() < 2)
            return;
        const bool refused = (f[1] & function::ExceptionBit) != 0;
        const int station = !refused && f.size() >= 9 ? wordAt(f, 5) : f[0];
        if (std::find(stations.begin(), stations.end(), station) == stations.end())
            stations.push_back(station);
    };
    add(first);
    for (const Frame& f : further)
        add(f);
    return stations;
}

// Sorts a probe into nothing heard, one sensor or several. A damaged answer counts as several,
// because answers sent at the same time can garble each other. When answered is false, the frames
// are not searched for stations.
ProbeHeard probeHeard(bool answered, bool damaged, const Frame& first,
                      const std::vector<Frame>& further) {
    ProbeHeard heard;
    if (!answered && !damaged)
        return heard;
    if (answered)
        heard.stations = stationsAnswering(first, further);
    // Any further frame means several, even if it names the same station: two sensors both set to
    // 7 give the list {7} but the kind Several. The kind, not the length of the list, is what
    // tells them apart.
    if (damaged || !further.empty() || heard.stations.empty()) {
        heard.kind = ProbeHeard::Several;
        return heard;
    }
    heard.kind = ProbeHeard::One;
    heard.station = heard.stations.front();
    return heard;
}

// A rate of 0 stands for one that is not known here because the server sets it.
std::string rateWords(std::uint32_t rate) {
    return rate ? std::to_string(rate) + " baud" : std::string("the server's rate");
}

std::string sensorAt(int station, std::uint32_t id, std::uint32_t rate) {
    return "station " + std::to_string(station) + " (ID " + std::to_string(id) + ") at " +
           rateWords(rate);
}

std::string waitingWords() {
    return "waiting for a sensor ...";
}

std::string usedUpWords() {
    return "every address up to 247 is given or taken.";
}

// Covers three cases of Several from probeHeard: no station could be read, several were, or just
// one, when sensors share an address or another answer came damaged. That is why the singular
// "station" is needed here.
std::string severalWords(const std::vector<int>& stations, std::uint32_t rate,
                         std::optional<int> doneStillOn, const std::string& who) {
    return (stations.empty() ? std::string("answers that formed no frame came")
                             : std::string("more than one sensor answers (station") +
                                   (stations.size() > 1 ? "s " : " ") + listText(stations) + ")") +
           " at " + rateWords(rate) + ": " + who +
           " needs the next sensor alone on the line, and writes nothing until it is." +
           (doneStillOn ? " Station " + std::to_string(*doneStillOn) + " is done: unplug it."
                        : std::string());
}

std::string failedBeforeWords(const std::string& who) {
    return "the sensor at " + who +
           " failed (above): take it off the line; plugged in again, it is tried once more.";
}

std::string alreadyPlannedWords(const std::string& who, int station) {
    return "the sensor at " + who + " already has address " + std::to_string(station) +
           " of the plan, so it is not written over; take it off the line.";
}

std::string alreadyPlannedFailure(int station) {
    return "already at address " + std::to_string(station) + " of the plan";
}

std::string takenWords(int target, const std::string& there) {
    return "address " + std::to_string(target) + " is taken: " + there +
           "; it is left to that sensor and the next address of the plan is given instead.";
}

std::string severalAtTargetWords(const std::string& step, int target) {
    return step + ": more than one sensor answers as station " + std::to_string(target) +
           " now: a sensor plugged in meanwhile took the address too. Unplug them and plug them "
           "in again one at a time.";
}

std::string noIdWords(const std::string& step, int target, const std::string& why) {
    return step + ": station " + std::to_string(target) + " gives no ID: " + why;
}

std::string rateRefusedWords(std::uint32_t rate) {
    return "baud: the sensor was told " + std::to_string(rate) +
           " baud, but the serial device refuses that rate.";
}

std::string stationFailedWords(int target, std::uint32_t id, const std::string& why) {
    return "station " + std::to_string(target) + " (ID " + std::to_string(id) + ") failed: " + why;
}

std::string doneWords(int station, std::uint32_t id) {
    return "Station " + std::to_string(station) + " (ID " + std::to_string(id) +
           ") done: unplug it and plug in the next";
}

// The count and the list come from the same vector: 3 and 7 give "2 sensors given addresses 3 and
// 7".
std::string givenWords(const std::vector<int>& given) {
    if (given.empty())
        return "no sensor given an address";
    return std::to_string(given.size()) + (given.size() == 1 ? " sensor" : " sensors") +
           (given.size() == 1 ? " given address " : " given addresses ") + listText(given);
}

// The word "station" is written once for the whole list, so each entry has to begin with its
// number: "3: a" and "7: b" give "failed: station 3: a; 7: b."
std::string failedListWords(const std::vector<std::string>& failures) {
    return "failed: station " + joined(failures) + ".";
}

std::string leftAloneListWords(const std::vector<std::string>& leftAlone) {
    return "not written (already at an address of the plan): station " + joined(leftAlone) + ".";
}

std::string tookEveryValueWords(int took, std::size_t stations) {
    return std::to_string(took) + " of " + std::to_string(stations) +
           (stations == 1 ? " station" : " stations") + " took every value";
}

std::string calibratedCountWords(int passed, std::size_t stations) {
    return std::to_string(passed) + " of " + std::to_string(stations) +
           (stations == 1 ? " station" : " stations") + " calibrated";
}

// Stores a reply twice: as text and JSON for the record, and as the raw first data word under the
// reading's name, from which SensorCalibration::found later gets the offset and the update time.
// The reply must hold the data word at byte 3, and for the ID the one at byte 5 as well.
void StationValues::take(const readout::Reading& reading, const Frame& reply) {
    const readout::Value value = readout::valueOf(reading, reply);
    values.push_back({std::string(reading.name), value.text, value.json, value.present});
    words[std::string(reading.name)] = wordAt(reply, 3);
    // The ID spans two words, the high one first: 0x0001 and 0x0002 make 0x00010002, which is
    // 65538. The cast comes before the shift so that the high word is shifted as an unsigned
    // 32-bit number.
    if (reading.reg == reg::DeviceId)
        id = static_cast<std::uint32_t>(wordAt(reply, 3)) << 16 | wordAt(reply, 5);
}

void StationValues::refuse(const readout::Reading& reading, const std::string& why) {
    refused.push_back(std::string(reading.name) + ": " + why);
}

// For a choice just the low byte counts, as in settingWords, so 0x0001 sent and 0x0101 read back
// are the same. Other kinds must match in all 16 bits.
bool sameValue(ValueKind kind, std::uint16_t sent, std::uint16_t back) {
    if (kind == ValueKind::Choice)
        return (sent & 0xFF) == (back & 0xFF);
    return sent == back;
}

// The result of the lookup is dereferenced unchecked: any field passed here needs a reading of the
// same name. This also holds for readBackWords, readBackFailedWords and everyValueTookWords, which
// call it.
std::string shownValue(const Field& field, std::uint16_t word) {
    const readout::Reading& shown = *readout::reading(field.name);
    return readout::withUnit(readout::valueOfWords(shown, std::array{word}), shown.unit);
}

std::string writeFailedWords(const Field& field, const std::string& why) {
    return std::string(field.name) + ": " + why;
}

std::string readBackFailedWords(const Field& field, std::uint16_t sent, const std::string& why) {
    return std::string(field.name) + " was sent " + shownValue(field, sent) +
           ", but reading it back failed: " + why;
}

// An empty text means the value took; callers can use it as the failure text directly.
std::string readBackWords(const Field& field, std::uint16_t sent, std::uint16_t back) {
    if (sameValue(field.kind, sent, back))
        return {};
    return std::string(field.name) + " did not take: sent " + shownValue(field, sent) +
           ", reads back " + shownValue(field, back);
}

std::string everyValueTookWords(int station, std::optional<std::uint32_t> id,
                                const std::vector<std::pair<const Field*, std::uint16_t>>& values) {
    std::string list;
    for (const auto& [field, value] : values)
        list +=
            (list.empty() ? "" : ", ") + std::string(field->name) + " " + shownValue(*field, value);
    return "Station " + std::to_string(station) + " (ID " + idText(id) + "): every value took (" +
           list + ")";
}

// Call it once failed has its final text, since the result is drawn from that. A result set
// earlier, such as "not written", is kept.
void settleResult(Record& record) {
    if (record.result.empty())
        record.result = record.failed.empty() ? "done" : "failed";
}

std::string noReadingWords(const std::string& what) {
    return "the sensor has no " + what + " reading (a sensing error).";
}

// Shows the last kStableReadings readings, or all of them if there are fewer; without the min the
// iterator would start before the beginning of the vector.
std::string notStableWords(const std::string& what, const std::vector<int>& readings, bool after) {
    std::string last;
    const std::size_t n = std::min(readings.size(), std::size_t(kStableReadings));
    for (auto it = readings.end() - static_cast<std::ptrdiff_t>(n); it != readings.end(); ++it)
        last += (last.empty() ? "" : " ") + tenthsText(*it);
    return what + " not stable after " + std::to_string(kMaxReadings) +
           " readings (the last: " + last + ")" + (after ? " after the new offset" : "") + ".";
}

// Empty when the reading is close enough. The difference is reading minus reference, so its sign
// shows the direction: 232 against 235 is -3 tenths, a sensor that reads too low.
std::string afterOffsetWords(int reading, int reference, const std::string& unit) {
    if (withinTolerance(reading, reference))
        return {};
    return "reads " + tenthsText(reading) + " " + unit + " after the new offset, " +
           tenthsText(reading - reference) + " from the reference " + tenthsText(reference) +
           " (more than 0.1).";
}

std::string calibratedWords(int station, std::optional<std::uint32_t> id, const std::string& what,
                            const std::string& unit, int first, int reference,
                            const std::string& offset, int oldOffset, int newOffset, int final) {
    return "Station " + std::to_string(station) + " (ID " + idText(id) + "): " + what + " " +
           tenthsText(first) + " " + unit + " stable, reference " + tenthsText(reference) + "; " +
           offset + " " + tenthsText(oldOffset) + " -> " + tenthsText(newOffset) + "; reads " +
           tenthsText(final) + " " + unit + " now: done";
}

// The record gets its quantity and reference at once, so a calibration that fails before its first
// reading still has both to show.
SensorCalibration::SensorCalibration(Quantity quantity, int station, int reference)
    : quantity_(quantity), station_(station),
      reference_(reference), record_{std::string(quantityName(quantity)), reference, {}, {}} {}

// Must come before the first take: the new offset is worked out from the old one, so without the
// old one the calibration ends here. The reason is the failure of the whole read if there was one,
// otherwise the refusals of the single readings.
void SensorCalibration::found(const StationValues& values, std::optional<std::int64_t> everyMs) {
    const auto offset = values.words.find(std::string(offsetName(quantity_)));
    if (!values.failure.empty() || offset == values.words.end()) {
        fail(values.failure.empty() ? joined(values.refused) : values.failure);
        return;
    }
    // The register word is signed tenths: 0xFFFD becomes -3, an offset of -0.3. Without the cast
    // it would count as 65533.
    oldOffset_ = static_cast<std::int16_t>(offset->second);
    // A spacing given by the caller wins. Otherwise the sensor's update time sets it, as reading
    // faster would get the same measurement again and make it look stable: 10 gives 10000 ms, and
    // 0 is raised to 1000. With neither, spacingMs_ keeps the value it had.
    if (everyMs)
        spacingMs_ = *everyMs;
    else if (const auto update = values.words.find("update-time"); update != values.words.end())
        spacingMs_ = std::max<std::int64_t>(1000, update->second * std::int64_t(1000));
}

// Takes one reading and says what the caller does next: read again, write the new offset, or stop.
// Both rounds run through here; phase_ decides which list of the record the reading joins and what
// a stable value leads to. Over alone does not mean success: failed_ must be empty too.
SensorCalibration::Next SensorCalibration::take(int tenths) {
    const std::string what(quantityName(quantity_));
    // This value marks a missing measurement. It is caught before it reaches settling_ or the
    // record, where it would pass for a real -204.8.
    if (tenths == -2048) {
        fail(noReadingWords(what));
        return Next::Over;
    }
    settling_.add(tenths);
    (phase_ == Phase::Before ? record_.readings : record_.readingsAfter).push_back(tenths);
    // Settling ends either with stable readings or by giving up, so stable() is asked only after
    // over().
    if (!settling_.over())
        return Next::Read;
    const int readingNow = *settling_.reading();
    if (!settling_.stable()) {
        fail(notStableWords(what, settling_.readings(), phase_ == Phase::After));
        return Next::Over;
    }
    // Second round: the offset is already in the sensor, so this is just the check.
    // afterOffsetWords returns an empty text within tolerance, which leaves failed_ empty and
    // makes the calibration a success.
    if (phase_ == Phase::After) {
        finalReading_ = readingNow;
        failed_ = afterOffsetWords(readingNow, reference_, std::string(quantityUnit(quantity_)));
        phase_ = Phase::Over;
        return Next::Over;
    }
    // An offset that does not fit ends the calibration before anything is written, so the sensor
    // keeps its old one.
    const NewOffset next = commission::newOffset(quantity_, oldOffset_, reference_, readingNow);
    if (!next.fits) {
        fail(next.text + ".");
        return Next::Over;
    }
    firstReading_ = readingNow;
    newOffset_ = next.tenths;
    // phase_ stays Before here. The caller has to write the offset and report through
    // offsetWritten before the next take, or new readings would still count toward the first
    // round.
    return Next::WriteOffset;
}

// Takes the failure text of the write, empty when it went well, and returns whether to go on
// reading.
bool SensorCalibration::offsetWritten(const std::string& failure) {
    if (!failure.empty()) {
        fail(failure);
        return false;
    }
    phase_ = Phase::After;
    // Readings made under the old offset must not help the second round to look stable. The record
    // keeps them in its own list.
    settling_.clear();
    return true;
}

// Marks a calibration left before its end as interrupted. One that is over, done or failed, is
// unchanged, so it can be called after any run.
void SensorCalibration::finish() {
    if (phase_ != Phase::Over && failed_.empty())
        fail("interrupted.");
}

void SensorCalibration::fail(std::string why) {
    failed_ = std::move(why);
    phase_ = Phase::Over;
}

// For a calibration that succeeded: the first reading and the new offset are set at the end of the
// first round, and the final reading at the end of the second.
std::string SensorCalibration::doneWords(std::optional<std::uint32_t> id) const {
    return calibratedWords(station_, id, std::string(quantityName(quantity_)),
                           std::string(quantityUnit(quantity_)), firstReading_, reference_,
                           std::string(offsetName(quantity_)), oldOffset_, newOffset_,
                           finalReading_);
}

} // namespace velmor::commission
