#include "record/commission_job.h"

#include "record/record_host.h"
#include "sensor/register_map.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <algorithm>

namespace velmor {

namespace {

using commission::Record;

constexpr std::uint32_t kFactoryRate = 9600;

std::vector<std::uint32_t> everyRate() {
    // The factory's rate first, then the others slowest first, as velmor
    // find and AUTO Find try them.
    std::vector<std::uint32_t> rates{kFactoryRate};
    for (const std::uint32_t rate : kSensorRates)
        if (rate != kFactoryRate)
            rates.push_back(rate);
    return rates;
}

QString words(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

CommissionJob::CommissionJob(RecordHost& host, QObject* parent)
    : QObject(parent), host_(host), probeRates_(everyRate()) {
    setObjectName(QStringLiteral("commissionJob"));
    wake_.setSingleShot(true);
    wake_.setTimerType(Qt::PreciseTimer);
    connect(&wake_, &QTimer::timeout, this, &CommissionJob::resumeSoon);
    // The port closed or lost under the job, or AUTO Find taking the line.
    connect(&host.link, &SerialLink::portStateChanged, this, [this] {
        if (running() && !reopening_ && !host_.link.MSComm1.PortOpen())
            stop(QStringLiteral("the port closed"));
    });
    connect(&host.link, &SerialLink::portLost, this, [this](const QString& description) {
        if (running())
            stop(QStringLiteral("the port was lost: ") + description);
    });
    connect(&host, &RecordHost::searchRateTried, this, [this] {
        if (running())
            stop(QStringLiteral("AUTO Find started"));
    });
}

CommissionJob::~CommissionJob() {
    // The steps waiting are destroyed with the task; none resumes after.
    waiting_ = {};
    task_ = {};
}

// ---------------------------------------------------------------------------
// Running and stopping

QString CommissionJob::begin(Kind kind) {
    if (running() || !task_.done())
        return QStringLiteral("A commissioning job runs already: stop it first.");
    if (!host_.link.MSComm1.PortOpen())
        return QStringLiteral("The port is closed: open it first. Nothing was sent.");
    if (host_.searching())
        return QStringLiteral("AUTO Find is running: wait until it has ended. Nothing was sent.");
    if (const QString polling = busy(); !polling.isEmpty())
        return polling + QStringLiteral(" polls the line: stop it first, so that no request of "
                                        "it comes between the job's. Nothing was sent.");
    kind_ = kind;
    stopping_ = false;
    stopWhy_.clear();
    situation_.clear();
    emit runningChanged(true);
    return {};
}

void CommissionJob::end(const std::string& summary) {
    kind_ = Kind::None;
    // velmor prints the summary after "assign: "; here it is a sentence.
    QString sentence = words(summary);
    if (!sentence.isEmpty())
        sentence[0] = sentence[0].toUpper();
    if (stopping_)
        say(QStringLiteral("Ended: ") + stopWhy_ + QStringLiteral(". ") + sentence);
    else
        say(sentence);
    // Told once the task has reached its end (it is running now): a job
    // started from the signal replaces a task that is over.
    QMetaObject::invokeMethod(
        this, [this] { emit runningChanged(false); }, Qt::QueuedConnection);
}

void CommissionJob::stop(const QString& why) {
    if (!running() || stopping_)
        return;
    stopping_ = true;
    stopWhy_ = why;
    // A pause ends at once; a request in flight ends as the road has it.
    if (wake_.isActive()) {
        wake_.stop();
        resumeSoon();
    }
}

void CommissionJob::say(const QString& text) {
    status_ = text;
    emit statusChanged(text);
}

void CommissionJob::resumeSoon() {
    // From the event loop, never from inside the link's completion.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (const std::coroutine_handle<> h = std::exchange(waiting_, {}))
                h.resume();
        },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------
// Steps

Task<CommissionJob::Asked> CommissionJob::ask(Frame request, bool wholeWindow) {
    Asked asked;
    completeChecksum(request);
    asked.request = request;
    if (stopping_ || !host_.link.MSComm1.PortOpen()) {
        asked.stopped = true;
        asked.outcome = road::Outcome(road::Outcome::Kind::Cancelled);
        co_return asked;
    }
    Request r{request, pending::None, this};
    r.clickWait = false;
    r.hearWholeWindow = wholeWindow;
    host_.link.submit(std::move(r), SerialLink::Place::InTurn, this,
                      [this, &asked](const road::Outcome& outcome) {
                          asked.outcome = outcome;
                          resumeSoon();
                      });
    co_await Suspend{this};
    using Kind = road::Outcome::Kind;
    if (asked.outcome.kind == Kind::Cancelled || asked.outcome.kind == Kind::LineLost)
        asked.stopped = true;
    co_return asked;
}

Task<bool> CommissionJob::pause(int ms) {
    if (stopping_)
        co_return false;
    wake_.start(std::max(0, ms));
    co_await Suspend{this};
    co_return !stopping_;
}

std::string CommissionJob::portWords() const {
    // "COM1 (/dev/ttyUSB0)", as velmor names the device.
    const QString device = host_.link.MSComm1.openDevice();
    const QString name = host_.portName();
    return (name.isEmpty() || name == device ? device : name + QStringLiteral(" (") + device + ')')
        .toStdString();
}

std::string CommissionJob::failureText(const Asked& asked) const {
    using commission::Failure;
    using Kind = road::Outcome::Kind;
    Failure failure;
    const road::Outcome& o = asked.outcome;
    if (asked.stopped && o.kind != Kind::LineLost)
        failure.kind = Failure::Interrupted;
    else if (o.kind == Kind::Refused)
        failure = {Failure::Refused, o.frame.empty() ? std::uint8_t(0) : o.frame[0], o.code, {}, 0};
    else if (o.kind == Kind::Damaged)
        failure = {Failure::Damaged, 0, 0, o.damage, 0};
    else if (o.kind == Kind::LineLost)
        failure.kind = Failure::LineFailed;
    else
        failure.timeoutMs = host_.link.responseTimeoutMs(answerLength(asked.request));
    const SerialPortService& port = host_.link.MSComm1;
    return commission::failureWords(
        failure, asked.request,
        {port.setsRate() ? static_cast<std::uint32_t>(port.baudRate()) : 0, portWords(),
         port.responseMarginMs() > 0, "(Response time-out in the monitor's Line settings…)"});
}

Task<CommissionJob::Values> CommissionJob::readValues(std::uint8_t station) {
    Values v;
    for (const readout::Reading& r : readout::readings()) {
        const Asked a = co_await ask(readRequest(station, r.reg, r.count));
        if (a.stopped) {
            v.stopped = true;
            co_return v;
        }
        if (a.outcome.kind == road::Outcome::Kind::Refused) {
            v.refuse(r, failureText(a));
            continue;
        }
        if (!a.ok()) {
            v.failure = failureText(a);
            co_return v;
        }
        v.take(r, a.outcome.frame);
    }
    co_return v;
}

Task<CommissionJob::Written> CommissionJob::writeValue(std::uint8_t station, const Field& field,
                                                       std::uint16_t value) {
    const Asked echo =
        co_await ask(writeRequest(station, field.reg, static_cast<std::uint8_t>(value >> 8),
                                  static_cast<std::uint8_t>(value & 0xFF)));
    if (echo.stopped)
        co_return Written{"interrupted", false, true};
    if (!echo.ok())
        co_return Written{commission::writeFailedWords(field, failureText(echo)), !echo.answered()};
    const Asked back = co_await ask(readRequest(station, field.reg, 1));
    if (back.stopped)
        co_return Written{"interrupted", false, true};
    if (!back.ok())
        co_return Written{commission::readBackFailedWords(field, value, failureText(back)),
                          !back.answered()};
    co_return Written{commission::readBackWords(field, value, wordAt(back.outcome.frame, 3))};
}

Task<CommissionJob::IdAt> CommissionJob::askId(std::uint8_t station, bool wholeWindow) {
    IdAt at;
    at.asked = co_await ask(readRequest(station, reg::DeviceId, 2), wholeWindow);
    if (at.asked.ok() && at.asked.outcome.frame.size() >= 9)
        at.id = static_cast<std::uint32_t>(wordAt(at.asked.outcome.frame, 3)) << 16 |
                wordAt(at.asked.outcome.frame, 5);
    co_return at;
}

bool CommissionJob::reopenAt(std::uint32_t rate, bool* refused) {
    SerialPortService& port = host_.link.MSComm1;
    if (!port.setsRate() ||
        (port.PortOpen() && static_cast<std::uint32_t>(port.baudRate()) == rate))
        return port.PortOpen();
    const QString name = host_.portName();
    reopening_ = true;
    host_.link.CloseComm(name);
    host_.link.OpenComm(name, QString::number(rate));
    reopening_ = false;
    if (!port.PortOpen()) {
        if (refused && port.settingsRefused())
            *refused = true;
        else
            stop(QStringLiteral("the port would not open at %1 baud").arg(rate));
        return false;
    }
    host_.showRate(rate);
    return true;
}

// ---------------------------------------------------------------------------
// The record

QString CommissionJob::setRecordFile(const QString& path) {
    // A file that cannot be used leaves the one before closed: records go
    // nowhere rather than to a file not chosen.
    file_ = std::make_unique<commission::RecordFile>();
    recordPath_.clear();
    const std::string problem = file_->open(path.toStdString());
    if (!problem.empty())
        return words(problem);
    recordPath_ = path;
    return {};
}

Record CommissionJob::startRecord(const std::string& command, int station) const {
    Record r;
    r.unixMs = QDateTime::currentMSecsSinceEpoch();
    const QString app = QCoreApplication::applicationName();
    r.tool = (app.isEmpty() ? QStringLiteral("velmor-debug") : app).toStdString() + " " +
             (QCoreApplication::applicationVersion().isEmpty()
                  ? std::string("unknown")
                  : QCoreApplication::applicationVersion().toStdString());
    r.command = command;
    const SerialPortService& port = host_.link.MSComm1;
    r.port = portWords();
    r.rate = port.setsRate() ? static_cast<std::uint32_t>(port.baudRate()) : 0;
    r.station = station;
    return r;
}

void CommissionJob::write(Record record) {
    record.unixMs = QDateTime::currentMSecsSinceEpoch();
    commission::settleResult(record);
    if (file_ && file_->isOpen())
        if (const std::string problem = file_->append(record); !problem.empty())
            host_.showMessage(words(problem));
    records_.push_back(record);
    emit recorded(records_.back());
}

// ---------------------------------------------------------------------------
// Addresses, one sensor at a time

QString CommissionJob::startAssign(const AssignPlan& plan) {
    if (plan.first < 1 || plan.first > kLastStation)
        return QStringLiteral("The first address must be 1 to 247. Nothing was sent.");
    if (const QString refused = begin(Kind::Assign); !refused.isEmpty())
        return refused;
    task_ = assign(plan);
    task_.start();
    return {};
}

Task<> CommissionJob::assign(AssignPlan plan) {
    const bool setsRate = host_.link.MSComm1.setsRate();
    std::vector<std::uint32_t> rates = setsRate ? probeRates_ : std::vector<std::uint32_t>{0};
    const std::optional<std::uint32_t> newRate = setsRate ? plan.rate : std::nullopt;
    const int first = plan.first;
    const int last = plan.count ? first + plan.count - 1 : int(kLastStation);

    struct Done {
        int station;
        std::uint32_t id;
    };
    std::vector<Done> done;
    std::set<int> taken;  // addresses of the plan other sensors were seen holding
    std::set<int> spoilt; // addresses this job gave and could not confirm: a sensor there is ours
    std::set<std::uint32_t> leftAloneIds;
    std::set<std::uint32_t> failedIds; // failed, and not yet seen unplugged: not tried again
    std::vector<std::string> failures, leftAlone;
    auto sayOnce = [this](const std::string& key, const std::string& text) {
        if (key == situation_)
            return;
        situation_ = key;
        if (!text.empty())
            say(words(text));
    };
    auto isDone = [&](int station, std::optional<std::uint32_t> id) {
        return std::any_of(done.begin(), done.end(), [&](const Done& d) {
            return d.station == station && (!id || d.id == *id);
        });
    };
    say(QStringLiteral("Addresses %1-%2%3; plug in one sensor at a time (Stop ends)")
            .arg(first)
            .arg(last)
            .arg(newRate ? QStringLiteral(" at %1 baud").arg(*newRate) : QString()));

    while (static_cast<int>(done.size()) < (plan.count ? plan.count : 247)) {
        int target = first;
        while (target <= kLastStation && (taken.contains(target) || isDone(target, std::nullopt)))
            ++target;
        if (target > kLastStation) {
            sayOnce("used up", commission::usedUpWords());
            break;
        }
        // A probe at each rate in turn until one is answered.
        std::optional<Asked> heard;
        std::uint32_t heardRate = 0;
        const std::vector<std::uint32_t> tried = rates;
        for (const std::uint32_t rate : tried) {
            bool refused = false;
            if (rate && !reopenAt(rate, &refused)) {
                if (!refused)
                    break;
                // A rate the serial device refuses (its open said so): as
                // velmor, it is not tried again.
                std::erase(rates, rate);
                continue;
            }
            Asked probe = co_await ask(probeRequest());
            if (probe.stopped) {
                heard = probe;
                break;
            }
            if (probe.outcome.kind == road::Outcome::Kind::NoAnswer)
                continue;
            heard = probe;
            heardRate = rate;
            break;
        }
        if (stopping_ || (heard && heard->stopped))
            break;
        if (!heard) {
            sayOnce("none", commission::waitingWords());
            failedIds.clear(); // unplugged: plugged in again, each is tried once more
            continue;
        }
        const road::Outcome& o = heard->outcome;
        const commission::ProbeHeard probe = commission::probeHeard(
            o.answered(), o.kind == road::Outcome::Kind::Damaged || o.damagedToo, o.frame,
            o.further);
        if (probe.kind == commission::ProbeHeard::Several) {
            std::optional<int> stillOn;
            for (int s : probe.stations)
                if (isDone(s, std::nullopt))
                    stillOn = s;
            sayOnce("several" + commission::listText(probe.stations) +
                        commission::rateWords(heardRate),
                    commission::severalWords(probe.stations, heardRate, stillOn, "Commission"));
            if (!co_await pause(commission::kTechnicianWaitMs))
                break;
            continue;
        }
        const auto found = static_cast<std::uint8_t>(probe.station);
        const IdAt idBefore = co_await askId(found);
        if (idBefore.asked.stopped)
            break;
        if (!idBefore.id)
            continue; // gone again, or spoilt by another: heard again next round
        const std::uint32_t id = *idBefore.id;
        if (isDone(found, id)) {
            sayOnce("done" + std::to_string(found), ""); // the last one, not unplugged yet
            if (!co_await pause(commission::kTechnicianWaitMs))
                break;
            continue;
        }
        const std::string who = commission::sensorAt(found, id, heardRate);
        if (failedIds.contains(id)) {
            sayOnce("failed" + std::to_string(id), commission::failedBeforeWords(who));
            if (!co_await pause(commission::kTechnicianWaitMs))
                break;
            continue;
        }
        if (found >= first && found <= last && !spoilt.contains(found)) {
            // Given its address before: it keeps it, and the plan leaves it to it.
            sayOnce("alone" + std::to_string(id), commission::alreadyPlannedWords(who, found));
            if (leftAloneIds.insert(id).second) {
                taken.insert(found);
                leftAlone.push_back(std::to_string(found) + " (ID " + std::to_string(id) + ")");
                emit happened(words(commission::alreadyPlannedWords(who, found)));
                Record r = startRecord("assign", found);
                r.id = id;
                r.result = "not written";
                r.failed = commission::alreadyPlannedFailure(found);
                const Values now = co_await readValues(found);
                r.found = r.left = now.values;
                write(std::move(r));
            }
            if (!co_await pause(commission::kTechnicianWaitMs))
                break;
            continue;
        }

        sayOnce("assigning" + std::to_string(id),
                "Giving " + who + " address " + std::to_string(target) + " ...");
        Record r = startRecord("assign", found); // its station once it takes the new one
        r.id = id;
        const Values before = co_await readValues(found);
        if (before.stopped)
            break;
        r.found = before.values;
        auto failed = [&](const std::string& why) {
            const std::string text = commission::stationFailedWords(target, id, why);
            say(words(text));
            emit happened(words(text));
            failures.push_back(std::to_string(target) + " (ID " + std::to_string(id) + ")");
            failedIds.insert(id);
            r.failed = why;
            r.rate = host_.link.MSComm1.setsRate()
                         ? static_cast<std::uint32_t>(host_.link.MSComm1.baudRate())
                         : 0;
            write(r);
        };
        if (!before.read()) {
            failed(before.failure);
            continue;
        }
        // No address given twice: whoever answers there keeps it, at this
        // rate and at the one the sensor is given.
        std::vector<std::uint32_t> checkRates{heardRate};
        if (newRate && *newRate != heardRate)
            checkRates.push_back(*newRate);
        std::optional<std::string> there;
        bool lineTrouble = false;
        if (found != target)
            for (const std::uint32_t rate : checkRates) {
                if (rate && !reopenAt(rate)) {
                    lineTrouble = true;
                    break;
                }
                const IdAt check = co_await askId(static_cast<std::uint8_t>(target));
                if (check.asked.stopped) {
                    lineTrouble = true;
                    break;
                }
                if (check.asked.outcome.kind == road::Outcome::Kind::NoAnswer)
                    continue;
                there = check.id
                            ? "the sensor with ID " + std::to_string(*check.id) + " answers there"
                        : check.asked.outcome.kind == road::Outcome::Kind::Refused
                            ? "a sensor answers there (" + failureText(check.asked) + ")"
                            : "something answers there (" + failureText(check.asked) + ")";
                if (rate)
                    *there += " at " + std::to_string(rate) + " baud";
                break;
            }
        if (lineTrouble || (heardRate && !reopenAt(heardRate)))
            break;
        if (there) {
            const std::string text = commission::takenWords(target, *there);
            say(words(text));
            emit happened(words(text));
            taken.insert(target);
            continue;
        }

        if (found != target) {
            const Asked echo = co_await ask(
                writeRequest(found, reg::StationAddress, 0, static_cast<std::uint8_t>(target)));
            if (echo.stopped)
                break;
            if (!echo.ok()) {
                failed("address: " + failureText(echo));
                continue;
            }
            if (!co_await pause(commission::kSettleMs))
                break;
        }
        r.station = target;
        // The one that answers at the new address is the one told, and alone
        // there: every answer is heard. 0: confirmed; 1: failed; 2: stopped.
        std::string step = "address " + std::to_string(target);
        int confirmed = 0;
        for (int round = 0; round < (newRate && *newRate != heardRate ? 2 : 1); ++round) {
            if (round == 1) {
                const Checked baud = checkValue(*writableField("baud"), std::to_string(*newRate));
                const Asked echo =
                    co_await ask(writeRequest(static_cast<std::uint8_t>(target), reg::BaudIndex,
                                              static_cast<std::uint8_t>(*baud.value >> 8),
                                              static_cast<std::uint8_t>(*baud.value & 0xFF)));
                if (echo.stopped) {
                    confirmed = 2;
                    break;
                }
                if (!echo.ok()) {
                    failed("baud: " + failureText(echo));
                    confirmed = 1;
                    break;
                }
                bool refused = false;
                if (!reopenAt(*newRate, &refused)) {
                    if (refused)
                        failed(commission::rateRefusedWords(*newRate));
                    confirmed = refused ? 1 : 2;
                    break;
                }
                if (!co_await pause(commission::kSettleMs)) {
                    confirmed = 2;
                    break;
                }
                step = "baud " + std::to_string(*newRate);
            }
            const IdAt after = co_await askId(static_cast<std::uint8_t>(target), true);
            if (after.asked.stopped) {
                confirmed = 2;
                break;
            }
            if (!after.asked.outcome.further.empty() || after.asked.outcome.damagedToo ||
                (after.id && *after.id != id)) {
                spoilt.insert(target);
                failed(commission::severalAtTargetWords(step, target));
                failedIds.erase(id); // no fault of its own: alone again, it is tried again
                confirmed = 1;
                break;
            }
            if (!after.id) {
                spoilt.insert(target);
                failed(commission::noIdWords(step, target, failureText(after.asked)));
                confirmed = 1;
                break;
            }
        }
        if (confirmed == 2)
            break;
        if (confirmed == 1)
            continue;
        const Values after = co_await readValues(static_cast<std::uint8_t>(target));
        r.left = after.values;
        r.rate = host_.link.MSComm1.setsRate()
                     ? static_cast<std::uint32_t>(host_.link.MSComm1.baudRate())
                     : 0;
        if (after.stopped)
            break;
        if (!after.read()) {
            failed("reading it back: " + after.failure);
            continue;
        }
        write(r);
        done.push_back({target, id});
        // The next sensor is most likely at the rate this one came at.
        std::erase(rates, heardRate);
        rates.insert(rates.begin(), heardRate);
        // The sensor now talks at its new rate, but the next one comes at
        // the rate it came at: the probe reopens the port there.
        const QString cue = words(commission::doneWords(target, id));
        situation_ = "done" + std::to_string(target);
        say(cue);
        emit happened(cue);
    }
    std::vector<int> given;
    for (const Done& d : done)
        given.push_back(d.station);
    std::string summary = commission::givenWords(given);
    if (!failures.empty())
        summary += "; " + commission::failedListWords(failures);
    if (!leftAlone.empty())
        summary += "; " + commission::leftAloneListWords(leftAlone);
    end(summary);
}

// ---------------------------------------------------------------------------
// A profile

QString CommissionJob::startApply(const commission::Profile& profile,
                                  std::vector<std::uint8_t> stations) {
    if (!profile.ok())
        return QStringLiteral("The profile has bad lines. Nothing was sent.");
    if (profile.settings.empty())
        return QStringLiteral("The profile sets nothing. Nothing was sent.");
    if (stations.empty())
        return QStringLiteral("No stations to apply the profile to. Nothing was sent.");
    if (const QString refused = begin(Kind::Apply); !refused.isEmpty())
        return refused;
    task_ = apply(profile, std::move(stations));
    task_.start();
    return {};
}

Task<> CommissionJob::apply(commission::Profile profile, std::vector<std::uint8_t> stations) {
    int took = 0;
    for (std::size_t i = 0; i < stations.size() && !stopping_; ++i) {
        const std::uint8_t station = stations[i];
        say(QStringLiteral("Applying the profile to station %1 (%2 of %3)")
                .arg(station)
                .arg(i + 1)
                .arg(stations.size()));
        Record r = startRecord("apply", station);
        const Values before = co_await readValues(station);
        r.found = before.values;
        r.id = before.id;
        if (before.stopped)
            break;
        if (!before.read()) {
            r.failed = before.failure + " Nothing was written.";
            emit stationResult(station, QStringLiteral("failed"), words(r.failed));
            write(std::move(r));
            continue;
        }
        std::vector<std::string> failed;
        bool silent = false;
        bool stopped = false;
        for (const commission::ProfileSetting& s : profile.settings) {
            const Written w = co_await writeValue(station, *s.field, s.value);
            if (w.stopped) {
                stopped = true;
                failed.push_back("interrupted");
                break;
            }
            if (!w.failure.empty())
                failed.push_back(w.failure);
            if (w.silent) {
                silent = true;
                break;
            }
        }
        if (!silent && !stopped) {
            const Values after = co_await readValues(station);
            r.left = after.values;
        }
        r.failed = commission::joined(failed);
        if (failed.empty())
            ++took;
        emit stationResult(station,
                           failed.empty() ? QStringLiteral("done") : QStringLiteral("failed"),
                           words(r.failed));
        write(std::move(r));
    }
    end(commission::tookEveryValueWords(took, stations.size()));
}

// ---------------------------------------------------------------------------
// Calibration

QString CommissionJob::startCalibrate(const CalibrationPlan& plan) {
    if (plan.stations.empty())
        return QStringLiteral("No stations to calibrate. Nothing was sent.");
    for (const std::uint8_t s : plan.stations)
        if (!plan.references.contains(s))
            return QStringLiteral("Station %1 has no reference. Nothing was sent.").arg(s);
    if (const QString refused = begin(Kind::Calibrate); !refused.isEmpty())
        return refused;
    task_ = calibrate(plan);
    task_.start();
    return {};
}

Task<> CommissionJob::calibrate(CalibrationPlan plan) {
    using commission::Quantity;
    using commission::SensorCalibration;
    using Next = SensorCalibration::Next;
    using Phase = SensorCalibration::Phase;
    const Quantity quantity = plan.quantity;
    const std::string what(commission::quantityName(quantity));
    const Field& offsetField = *writableField(commission::offsetName(quantity));
    const std::uint16_t readingReg =
        quantity == Quantity::Temperature ? reg::Temperature : reg::Humidity;

    struct Calibration {
        SensorCalibration run;
        Record record;
        std::optional<qint64> lastReadAt;
    };
    std::vector<Calibration> all;
    for (const std::uint8_t station : plan.stations)
        all.push_back({SensorCalibration(quantity, station, plan.references.at(station)),
                       startRecord("calibrate", station), std::nullopt});
    for (Calibration& cal : all) {
        const auto station = static_cast<std::uint8_t>(cal.run.station());
        say(QStringLiteral("Reading station %1's values").arg(station));
        const Values before = co_await readValues(station);
        cal.record.found = before.values;
        cal.record.id = before.id;
        if (before.stopped)
            break;
        cal.run.found(before, every_ ? std::optional<std::int64_t>(*every_) : std::nullopt);
    }

    QElapsedTimer clock;
    clock.start();
    // In turns, each sensor read once a turn, never sooner after its last
    // reading than its spacing.
    while (!stopping_) {
        bool active = false;
        for (Calibration& cal : all) {
            if (cal.run.phase() == Phase::Over || stopping_)
                continue;
            const auto station = static_cast<std::uint8_t>(cal.run.station());
            const std::int64_t spacingMs = cal.run.spacingMs();
            say(QStringLiteral("Station %1: %2 reading %3 (stable when the last %4 lie within "
                               "0.1, at most %5), %6 apart")
                    .arg(station)
                    .arg(words(what))
                    .arg(cal.run.settling().readings().size() + 1)
                    .arg(commission::kStableReadings)
                    .arg(commission::kMaxReadings)
                    .arg(spacingMs % 1000 == 0 ? QStringLiteral("%1 s").arg(spacingMs / 1000)
                                               : QStringLiteral("%1 ms").arg(spacingMs)));
            if (cal.lastReadAt &&
                !co_await pause(static_cast<int>(*cal.lastReadAt + spacingMs - clock.elapsed())))
                break;
            const Asked a = co_await ask(readRequest(station, readingReg, 1));
            cal.lastReadAt = clock.elapsed();
            if (a.stopped)
                break;
            if (!a.ok()) {
                cal.run.fail(failureText(a));
                continue;
            }
            const Next next = cal.run.take(static_cast<std::int16_t>(wordAt(a.outcome.frame, 3)));
            if (const std::optional<int> reading = cal.run.settling().reading())
                emit readingTaken(
                    station, *reading, static_cast<int>(cal.run.settling().readings().size()),
                    cal.run.settling().stable(),
                    cal.run.phase() == Phase::After || !cal.run.record().readingsAfter.empty());
            if (next == Next::Over)
                continue;
            if (next == Next::Read) {
                active = true;
                continue;
            }
            emit newOffsetFound(station, cal.run.newOffset());
            const Written w = co_await writeValue(station, offsetField,
                                                  static_cast<std::uint16_t>(cal.run.newOffset()));
            if (w.stopped)
                break;
            active |= cal.run.offsetWritten(w.failure);
        }
        if (!active)
            break;
    }

    int passed = 0;
    for (Calibration& cal : all) {
        cal.run.finish();
        if (!stopping_) {
            const Values after = co_await readValues(static_cast<std::uint8_t>(cal.run.station()));
            cal.record.left = after.values;
        }
        cal.record.failed = cal.run.failed();
        cal.record.calibration = cal.run.record();
        if (cal.run.failed().empty()) {
            ++passed;
            emit stationResult(cal.run.station(), QStringLiteral("done"),
                               words(cal.run.doneWords(cal.record.id)));
        } else {
            emit stationResult(cal.run.station(), QStringLiteral("failed"),
                               words(cal.run.failed()));
        }
        write(std::move(cal.record));
    }
    end(commission::calibratedCountWords(passed, all.size()));
}

} // namespace velmor
