/*
 * Runs the jobs of commissioning as coroutines that wait on the line for one request at a time.
 * The short steps (reading a station, writing a value, asking an ID, checking an address) turn
 * each answer into a small result struct, and the three jobs decide from it whether to go on, pass
 * a station over or end. A stop is passed up as a flag, tested before any other failure. assign
 * keeps its rates, addresses and IDs from round to round, while apply and calibrate work through a
 * given list of stations; what each station held before and after goes into its Record.
 */
#include "commission/line_steps.h"

#include "sensor/readout.h"
#include "sensor/register_map.h"

#include <algorithm>
#include <set>

namespace velmor::commission {

// Asks for the readout's entries in order. The caller has to look at stopped and failure, since an
// early return hands back what was read up to then.
Task<StationRead> readValues(StationLine& line, std::uint8_t station) {
    StationRead v;
    for (const readout::Reading& r : readout::readings()) {
        const Asked a = co_await line.ask(readRequest(station, r.reg, r.count));
        if (a.stopped()) {
            v.stopped = true;
            co_return v;
        }
        // A refusal shows that the station is there and only lacks this entry, so it is noted and
        // the rest are still read.
        if (a.kind == Asked::Refused) {
            v.refuse(r, a.failure);
            continue;
        }
        // With no usable answer the other entries are not tried: a silent station would otherwise
        // cost a wait for each of them.
        if (!a.ok()) {
            v.failure = a.failure;
            co_return v;
        }
        v.take(r, a.frame);
    }
    co_return v;
}

// An accepted write is not enough: the register is read again and readBackWords compares what it
// holds with what was sent. Its words become the failure, and empty words mean that the value
// took.
Task<Written> writeValue(StationLine& line, std::uint8_t station, const Field& field,
                         std::uint16_t value) {
    // The register takes the high byte first: 300 (0x012C) goes out as 0x01, 0x2C.
    const Asked echo =
        co_await line.ask(writeRequest(station, field.reg, static_cast<std::uint8_t>(value >> 8),
                                       static_cast<std::uint8_t>(value & 0xFF)));
    if (echo.stopped())
        co_return Written{"interrupted", false, true};
    // silent is set for whatever is neither an answer nor a refusal, damaged bytes and a failed
    // line included. After a refusal it stays false, so apply goes on to the next setting.
    if (!echo.ok())
        co_return Written{writeFailedWords(field, echo.failure), !echo.answered()};
    const Asked back = co_await line.ask(readRequest(station, field.reg, 1));
    if (back.stopped())
        co_return Written{"interrupted", false, true};
    if (!back.ok())
        co_return Written{readBackFailedWords(field, value, back.failure), !back.answered()};
    co_return Written{readBackWords(field, value, wordAt(back.frame, 3))};
}

// Leaves id empty when no whole ID came, and keeps the answer in asked so that callers can tell a
// stop, a refusal and silence apart.
Task<IdAt> askId(StationLine& line, std::uint8_t station, bool wholeWindow) {
    IdAt at;
    at.asked = co_await line.ask(readRequest(station, reg::DeviceId, 2), wholeWindow);
    // The ID is two registers, high word first, from byte 3 of the frame: words 309 and 9794 give
    // 309 * 65536 + 9794 = 20260418. A shorter frame is not decoded.
    if (at.asked.ok() && at.asked.frame.size() >= 9)
        at.id =
            static_cast<std::uint32_t>(wordAt(at.asked.frame, 3)) << 16 | wordAt(at.asked.frame, 5);
    co_return at;
}

// Only silence makes an address free. A refusal or damaged bytes still mean that something is
// there, and a second sensor given the same address would answer on top of it.
Task<AddressCheck> checkFree(StationLine& line, std::uint8_t address) {
    const IdAt there = co_await askId(line, address);
    const Asked& a = there.asked;
    if (a.stopped() || a.kind == Asked::LineFailed)
        co_return AddressCheck{AddressCheck::LineTrouble, a.failure, {}};
    if (a.kind == Asked::NoAnswer)
        co_return AddressCheck{};
    co_return AddressCheck{
        AddressCheck::Taken,
        there.id ? "the sensor with ID " + std::to_string(*there.id) + " answers there"
        : a.kind == Asked::Refused ? "a sensor answers there (" + a.failure + ")"
                                   : "something answers there (" + a.failure + ")",
        there.id};
}

std::vector<std::uint32_t> searchRates() {
    constexpr std::uint32_t kFactoryRate = 9600;
    std::vector<std::uint32_t> rates{kFactoryRate};
    for (const std::uint32_t rate : kSensorRates)
        if (rate != kFactoryRate)
            rates.push_back(rate);
    return rates;
}

namespace {

// The address and the ID are kept together, so that another sensor turning up at an address
// already given is not taken for the one that is done.
struct Done {
    int station;
    std::uint32_t id;
};

// A probe at each rate in turn until one is answered: the answer and its
// rate (0: the server's own), nothing when no rate was answered. A rate the
// serial device refuses is left out from then on.
struct Heard {
    std::optional<Asked> asked;
    std::uint32_t rate = 0;
    bool stop = false; // stopped, or the line failed
};

// Returns at the first rate that is answered and leaves the line there, so that the caller's next
// requests reach the same sensor without setting the rate again.
Task<Heard> probeRates(StationLine& line, AssignmentLog& log, std::vector<std::uint32_t>& rates) {
    Heard heard;
    // A copy is walked because a refused rate is erased from the caller's list inside the loop,
    // which would upset an iteration over that list itself.
    const std::vector<std::uint32_t> tried = rates;
    for (const std::uint32_t rate : tried) {
        // Rate 0 stands for a server that keeps its own rate: nothing is set and the probe goes
        // out as the line is.
        if (rate) {
            const StationLine::RateSet set = line.setRate(rate);
            if (set == StationLine::RateSet::Failed) {
                heard.stop = true;
                co_return heard;
            }
            if (set == StationLine::RateSet::Refused) {
                std::erase(rates, rate);
                continue;
            }
        }
        Asked probe = co_await line.ask(probeRequest());
        if (probe.stopped() || probe.kind == Asked::LineFailed) {
            if (probe.kind == Asked::LineFailed)
                log.failed(probe.failure);
            heard.stop = true;
            co_return heard;
        }
        if (probe.kind == Asked::NoAnswer)
            continue;
        heard.asked = std::move(probe);
        heard.rate = rate;
        co_return heard;
    }
    co_return heard;
}

} // namespace

// One round of the loop deals with whatever is on the line at that moment, and nearly each outcome
// leads back to a new probe. The plan is taken by value and lives as long as the coroutine; line
// and log are references and must outlive it.
Task<Assigned> assign(StationLine& line, AssignmentLog& log, AssignPlan plan) {
    // On a line that cannot set its rate, the single entry 0 makes probeRates probe once a round,
    // and the plan's new rate is dropped.
    std::vector<std::uint32_t> rates = line.setsRate() ? plan.rates : std::vector<std::uint32_t>{0};
    const std::optional<std::uint32_t> newRate = line.setsRate() ? plan.rate : std::nullopt;
    const int first = plan.first;
    // The plan's addresses: a sensor found at one of them keeps it. Those
    // given run on past the last when some were kept.
    const int last = plan.count ? first + plan.count - 1 : int(kLastStation);

    Assigned result;
    std::vector<Done> done;
    std::set<int> taken;  // addresses of the plan other sensors were seen holding
    std::set<int> spoilt; // addresses this run gave and could not confirm: a sensor there is ours
    std::set<std::uint32_t> leftAloneIds;
    std::set<std::uint32_t> failedIds; // failed, and not yet seen unplugged: not tried again
    // Without an ID this asks whether the address was given at all; with one, whether this very
    // sensor got it.
    auto isDone = [&](int station, std::optional<std::uint32_t> id) {
        return std::any_of(done.begin(), done.end(), [&](const Done& d) {
            return d.station == station && (!id || d.id == *id);
        });
    };
    // While the line waits for a hand (a sensor to unplug), it is asked
    // twice a second, not as fast as it answers.
    auto waitForTechnician = [&] { return line.pause(kTechnicianWaitMs); };

    while (static_cast<int>(done.size()) < (plan.count ? plan.count : 247)) {
        // Worked out anew each round as the lowest address neither held by another sensor nor
        // given: with 11 done and 12 taken it is 13. An address whose assignment failed is in
        // neither group, so the next sensor is offered it again.
        int target = first;
        while (target <= kLastStation && (taken.contains(target) || isDone(target, std::nullopt)))
            ++target;
        if (target > kLastStation) {
            log.situation("used up", usedUpWords());
            break;
        }
        const Heard heard = co_await probeRates(line, log, rates);
        if (heard.stop || line.stopping())
            break;
        if (!heard.asked) {
            log.situation("none", waitingWords());
            failedIds.clear(); // unplugged: plugged in again, each is tried once more
            continue;
        }
        const Asked& a = *heard.asked;
        // Damage counts whether it came instead of an answer or beside one, since two sensors
        // talking at once can garble each other.
        const ProbeHeard probe =
            probeHeard(a.answered(), a.kind == Asked::Damaged || a.damagedToo, a.frame, a.further);
        if (probe.kind == ProbeHeard::Several) {
            std::optional<int> stillOn;
            for (int s : probe.stations)
                if (isDone(s, std::nullopt))
                    stillOn = s;
            // The stations and the rate are part of the key, so the message is told again when a
            // different group is heard.
            log.situation("several" + listText(probe.stations) + rateWords(heard.rate),
                          severalWords(probe.stations, heard.rate, stillOn, plan.who));
            if (!co_await waitForTechnician())
                break;
            continue;
        }
        const auto found = static_cast<std::uint8_t>(probe.station);
        const IdAt idBefore = co_await askId(line, found);
        if (idBefore.asked.stopped())
            break;
        if (!idBefore.id)
            continue; // gone again, or spoilt by another: heard again next round
        const std::uint32_t id = *idBefore.id;
        // Both address and ID must match. The empty text says nothing but still changes the key,
        // so a later "none" is told again.
        if (isDone(found, id)) {
            log.situation("done" + std::to_string(found), ""); // the last one, not unplugged yet
            if (!co_await waitForTechnician())
                break;
            continue;
        }
        const std::string who = sensorAt(found, id, heard.rate);
        if (failedIds.contains(id)) {
            log.situation("failed" + std::to_string(id), failedBeforeWords(who));
            if (!co_await waitForTechnician())
                break;
            continue;
        }
        // With a plan of 11 to 13, a sensor found at 12 keeps it, and the others get 11, 13 and
        // 14. An address in spoilt is excepted: the sensor there may have it from this run's own
        // unconfirmed attempt and is to be taken up again.
        if (found >= first && found <= last && !spoilt.contains(found)) {
            // Given its address before: it keeps it, and the plan leaves it to it.
            log.situation("alone" + std::to_string(id), alreadyPlannedWords(who, found));
            // The sensor is met again each round until it is unplugged; the set of IDs lets it be
            // recorded and listed once.
            if (leftAloneIds.insert(id).second) {
                taken.insert(found);
                result.leftAlone.push_back(std::to_string(found) + " (ID " + std::to_string(id) +
                                           ")");
                log.leftAlone(alreadyPlannedWords(who, found));
                Record r = log.startRecord(found);
                r.id = id;
                r.result = "not written";
                r.failed = alreadyPlannedFailure(found);
                const StationRead now = co_await readValues(line, found);
                // Nothing is written to this sensor, so one reading serves as both its found and
                // its left values.
                r.found = r.left = now.values;
                log.write(std::move(r));
            }
            if (!co_await waitForTechnician())
                break;
            continue;
        }

        log.situation("assigning" + std::to_string(id), "");
        log.assigning(who, target);
        Record r = log.startRecord(found); // its station once it takes the new one
        r.id = id;
        const StationRead before = co_await readValues(line, found);
        if (before.stopped)
            break;
        r.found = before.values;
        // Closes a failed attempt: it is told, listed under the address meant for the sensor, and
        // recorded with the rate the line has now. The ID goes into failedIds, which holds the
        // sensor back until a round hears nothing at any rate.
        auto failed = [&](const std::string& why) {
            log.failed(stationFailedWords(target, id, why));
            result.failures.push_back(std::to_string(target) + " (ID " + std::to_string(id) + ")");
            failedIds.insert(id);
            r.failed = why;
            r.rate = line.rate();
            log.write(r);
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
        bool lineTrouble = false;
        // A sensor already at the target, which happens at a spoilt address or past the plan's
        // last, would answer the check itself and make its own address look taken.
        if (found != target)
            for (const std::uint32_t rate : checkRates) {
                if (rate) {
                    const StationLine::RateSet set = line.setRate(rate);
                    if (set == StationLine::RateSet::Failed) {
                        lineTrouble = true;
                        break;
                    }
                    if (set == StationLine::RateSet::Refused)
                        continue;
                }
                const AddressCheck check =
                    co_await checkFree(line, static_cast<std::uint8_t>(target));
                if (check.kind != AddressCheck::Free) {
                    there = check;
                    there->text += rate ? " at " + std::to_string(rate) + " baud" : "";
                    break;
                }
            }
        // The check may have left the line at the new rate, while the sensor still listens at the
        // one it was heard at. Without going back, the address write would not reach it.
        if (lineTrouble || (there && there->kind == AddressCheck::LineTrouble) ||
            (heard.rate && line.setRate(heard.rate) == StationLine::RateSet::Failed))
            break;
        // The sensor has not been touched and is not marked as failed, so the next round finds it
        // again and tries the next address.
        if (there) {
            log.failed(takenWords(target, there->text));
            taken.insert(target);
            continue;
        }

        // The write goes to the old address. The pause after the echo gives the sensor time to
        // take the new one before it is asked there.
        if (found != target) {
            const Asked echo = co_await line.ask(
                writeRequest(found, reg::StationAddress, 0, static_cast<std::uint8_t>(target)));
            if (echo.stopped())
                break;
            if (!echo.ok()) {
                failed("address: " + echo.failure);
                continue;
            }
            if (!co_await line.pause(kSettleMs))
                break;
        }
        // From here on a failure is recorded under the new address, where the sensor is now
        // expected.
        r.station = target;
        // The one that answers at the new address is the one told, and alone
        // there: every answer is heard; with a new rate, once more after it.
        enum class Confirmed { Yes, Failed, Stopped };
        Confirmed confirmed = Confirmed::Yes;
        std::string step = "address " + std::to_string(target);
        // Round 0 confirms the address at the old rate; round 1, run only when the rate changes,
        // writes the baud setting and confirms again. One change at a time lets step name the one
        // that went wrong.
        for (int round = 0; round < (newRate && *newRate != heard.rate ? 2 : 1); ++round) {
            if (round == 1) {
                // The register holds an index, not the rate, and checkValue translates it. The
                // plan's rate must be one it accepts, as the value is used directly.
                const Checked baud = checkValue(*writableField("baud"), std::to_string(*newRate));
                const Asked echo = co_await line.ask(
                    writeRequest(static_cast<std::uint8_t>(target), reg::BaudIndex,
                                 static_cast<std::uint8_t>(*baud.value >> 8),
                                 static_cast<std::uint8_t>(*baud.value & 0xFF)));
                if (echo.stopped()) {
                    confirmed = Confirmed::Stopped;
                    break;
                }
                if (!echo.ok()) {
                    failed("baud: " + echo.failure);
                    confirmed = Confirmed::Failed;
                    break;
                }
                // The line changes over only after the echo, which is awaited at the old rate. A
                // rate the device refuses fails this sensor alone; a lost line ends the whole run.
                const StationLine::RateSet set = line.setRate(*newRate);
                if (set != StationLine::RateSet::Done) {
                    if (set == StationLine::RateSet::Refused)
                        failed(rateRefusedWords(*newRate));
                    confirmed = set == StationLine::RateSet::Refused ? Confirmed::Failed
                                                                     : Confirmed::Stopped;
                    break;
                }
                if (!co_await line.pause(kSettleMs)) {
                    confirmed = Confirmed::Stopped;
                    break;
                }
                step = "baud " + std::to_string(*newRate);
            }
            // Listening for the whole window is what brings a second sensor at this address to
            // light; the first answer alone would look like success.
            const IdAt after = co_await askId(line, static_cast<std::uint8_t>(target), true);
            if (after.asked.stopped()) {
                confirmed = Confirmed::Stopped;
                break;
            }
            // A further answer, damage beside the answer or a foreign ID each show that the sensor
            // is not alone. Marking the address as spoilt keeps a later round from taking it for
            // one the sensor had before.
            if (!after.asked.further.empty() || after.asked.damagedToo ||
                (after.id && *after.id != id)) {
                spoilt.insert(target);
                failed(severalAtTargetWords(step, target));
                failedIds.erase(id); // no fault of its own: alone again, it is tried again
                confirmed = Confirmed::Failed;
                break;
            }
            if (!after.id) {
                spoilt.insert(target);
                failed(noIdWords(step, target, after.asked.failure));
                confirmed = Confirmed::Failed;
                break;
            }
        }
        if (confirmed == Confirmed::Stopped)
            break;
        if (confirmed == Confirmed::Failed)
            continue;
        const StationRead after = co_await readValues(line, static_cast<std::uint8_t>(target));
        if (after.stopped)
            break;
        r.left = after.values;
        r.rate = line.rate();
        if (!after.read()) {
            failed("reading it back: " + after.failure);
            continue;
        }
        log.write(r);
        done.push_back({target, id});
        result.given.push_back(target);
        // The next sensor is most likely at the rate this one came at.
        std::erase(rates, heard.rate);
        rates.insert(rates.begin(), heard.rate);
        log.situation("done" + std::to_string(target), "");
        log.done(target, id);
    }
    co_return result;
}

std::string assignedWords(const Assigned& assigned) {
    std::string words = givenWords(assigned.given);
    if (!assigned.failures.empty())
        words += "; " + failedListWords(assigned.failures);
    if (!assigned.leftAlone.empty())
        words += "; " + leftAloneListWords(assigned.leftAlone);
    return words;
}

// The stations are independent, so a failure at one is noted and the next is taken. Profile and
// station list are held by reference and must stay alive until the task is finished.
Task<Applied> apply(StationLine& line, ApplyLog& log, const Profile& profile,
                    const std::vector<std::uint8_t>& stations) {
    Applied result;
    bool stopped = false;
    for (std::size_t i = 0; i < stations.size(); ++i) {
        const std::uint8_t station = stations[i];
        // After a stop the loop still runs to its end without asking anything, so that the
        // remaining stations are named as not reached.
        if (stopped || line.stopping()) {
            result.notTaken.push_back(std::to_string(station) + " (not reached)");
            continue;
        }
        log.applying(station, i, stations.size());
        Record r = log.startRecord(station);
        const StationRead before = co_await readValues(line, station);
        r.found = before.values;
        r.id = before.id;
        if (before.stopped) {
            stopped = true;
            result.notTaken.push_back(std::to_string(station) + " (not reached)");
            continue;
        }
        if (!before.read()) {
            r.failed = before.failure + " Nothing was written.";
            log.failedAt(station, r.failed);
            result.notTaken.push_back(std::to_string(station) + " (no answer)");
            // The record is shown to ended first, because the next call moves it away.
            log.ended(station, r, false);
            log.write(std::move(r));
            continue;
        }
        std::vector<std::string> failed;
        bool silent = false;
        for (const ProfileSetting& s : profile.settings) {
            const Written w = co_await writeValue(line, station, *s.field, s.value);
            // The entry "interrupted" keeps failed from being empty, so a station stopped halfway
            // is not counted as having taken the profile.
            if (w.stopped) {
                stopped = true;
                failed.push_back("interrupted");
                break;
            }
            // A value refused or read back differently does not end the station; only silence
            // does, as further writes would find no one.
            if (!w.failure.empty()) {
                log.failedAt(station, w.failure);
                failed.push_back(w.failure);
            }
            if (w.silent) {
                silent = true;
                break;
            }
        }
        // The left values are read only from a station that still answers. A stop during this
        // reading holds back the stations after it, while this one is still judged by its writes.
        if (!silent && !stopped) {
            const StationRead after = co_await readValues(line, station);
            r.left = after.values;
            stopped = after.stopped;
        }
        r.failed = joined(failed);
        if (failed.empty())
            ++result.took;
        else
            result.notTaken.push_back(std::to_string(station) + (silent
                                                                     ? " (stopped answering)"
                                                                     : " (a value did not take)"));
        log.ended(station, r, failed.empty());
        log.write(std::move(r));
    }
    co_return result;
}

// Takes readings from all sensors in turn, so that they settle side by side rather than one after
// another. SensorCalibration decides what follows each reading; the code here does the asking, the
// spacing and the writing.
Task<Calibrated> calibrate(StationLine& line, CalibrationLog& log, CalibrationPlan plan) {
    using Next = SensorCalibration::Next;
    using Phase = SensorCalibration::Phase;
    const Field& offsetField = *writableField(offsetName(plan.quantity));
    const std::uint16_t readingReg =
        plan.quantity == Quantity::Temperature ? reg::Temperature : reg::Humidity;

    struct Calibration {
        SensorCalibration run;
        Record record;
        std::optional<std::int64_t> lastReadAt;
    };
    std::vector<Calibration> all;
    // The records are opened for all stations before the first request, so that the closing loop
    // has one for each, even after an early stop.
    for (const auto& [station, reference] : plan.references)
        all.push_back({SensorCalibration(plan.quantity, station, reference),
                       log.startRecord(station), std::nullopt});
    bool stopped = false;
    for (Calibration& cal : all) {
        const auto station = static_cast<std::uint8_t>(cal.run.station());
        log.readingValues(station);
        const StationRead before = co_await readValues(line, station);
        cal.record.found = before.values;
        cal.record.id = before.id;
        if (before.stopped) {
            stopped = true;
            break;
        }
        cal.run.found(before, plan.everyMs);
    }
    log.settling();

    // In turns, each sensor read once a turn, never sooner after its last
    // reading than its spacing.
    while (!stopped && !line.stopping()) {
        // Set when a sensor asks for another reading. A turn in which none does ends the loop.
        bool active = false;
        for (Calibration& cal : all) {
            if (cal.run.phase() == Phase::Over)
                continue;
            const auto station = static_cast<std::uint8_t>(cal.run.station());
            log.reading(cal.run);
            // The first reading does not wait. Then only the rest of the spacing is left: last
            // read at 10000, spacing 1000 and now 10400 give 600 ms. Zero or less means that the
            // other sensors' turns have already used it up.
            if (cal.lastReadAt &&
                !co_await line.pause(*cal.lastReadAt + cal.run.spacingMs() - line.nowMs())) {
                stopped = true;
                break;
            }
            const Asked a = co_await line.ask(readRequest(station, readingReg, 1));
            cal.lastReadAt = line.nowMs();
            if (a.stopped()) {
                stopped = true;
                break;
            }
            if (!a.ok()) {
                cal.run.fail(a.failure);
                continue;
            }
            // The register word is signed: 0xFFFD becomes -3, which is -0.3.
            const Next next = cal.run.take(static_cast<std::int16_t>(wordAt(a.frame, 3)));
            log.taken(cal.run);
            if (next == Next::Over)
                continue;
            if (next == Next::Read) {
                active = true;
                continue;
            }
            // What is left after Over and Read is a stable reading that calls for a new offset.
            log.offsetFound(cal.run);
            // A negative offset is sent as its two's complement: -5 goes out as 0xFFFB.
            const Written w = co_await writeValue(line, station, offsetField,
                                                  static_cast<std::uint16_t>(cal.run.newOffset()));
            if (w.stopped) {
                stopped = true;
                break;
            }
            // Told of success and failure alike; the answer says whether the sensor is to be read
            // again to check the offset.
            active |= cal.run.offsetWritten(w.failure);
        }
        if (!active)
            break;
    }

    Calibrated result;
    // Runs after a stop too, so each sensor gets its verdict and its record; only the left values
    // are then not read, since that would need the line.
    for (Calibration& cal : all) {
        cal.run.finish();
        if (!stopped && !line.stopping()) {
            const StationRead after =
                co_await readValues(line, static_cast<std::uint8_t>(cal.run.station()));
            cal.record.left = after.values;
        }
        cal.record.failed = cal.run.failed();
        cal.record.calibration = cal.run.record();
        if (cal.run.failed().empty())
            ++result.passed;
        else
            result.notDone.push_back(cal.run.station());
        log.ended(cal.run, cal.record);
        log.write(std::move(cal.record));
    }
    co_return result;
}

} // namespace velmor::commission
