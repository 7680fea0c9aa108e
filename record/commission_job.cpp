/*
 * Runs commissioning work, giving addresses, applying a profile or calibrating, as a coroutine on
 * the Qt event loop, one job at a time. A start method checks its plan, begin() checks that the
 * line is free, and the job's coroutine then hands the shared steps a Line to talk through and a
 * log to report to. When a step has to wait for an answer or a pause, it suspends, and
 * resumeSoon() continues it later from the event loop. Stopping is cooperative: stop() sets
 * stopping_, the steps see it at their next request or pause, and end() closes the job with a
 * sentence. Finished records pass through write() into the record file, the list in memory and a
 * signal.
 */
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

QString words(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// The link as the shared steps see it: each request on the road in turn,
// its ending in the shared terms, the port reopened at a rate.
class CommissionJob::Line : public commission::StationLine {
public:
    explicit Line(CommissionJob& job) : job_(job) {}

    // Each request goes through the link in turn, like a click; the step
    // resumes from its completion, from the event loop.
    Task<commission::Asked> ask(Frame request, bool wholeWindow) override {
        using commission::Asked;
        using Kind = road::Outcome::Kind;
        // Done before the copy into asked.request, so that what is reported back is the frame with
        // its checksum, as it is submitted.
        completeChecksum(request);
        Asked asked;
        asked.request = request;
        // Starts as Cancelled, so that a job being stopped or a closed port skips the sending
        // below and comes out as Stopped, by the same path as a request cancelled on its way.
        road::Outcome outcome(Kind::Cancelled);
        if (!job_.stopping_ && job_.host_.link.MSComm1.PortOpen()) {
            Request r{request, pending::None, &job_};
            r.clickWait = false;
            r.hearWholeWindow = wholeWindow;
            // The completion writes to outcome, which lives in this coroutine's frame and so
            // outlasts the suspension. It does not resume the step itself but queues that, so even
            // an ending reported before submit() returns finds the step suspended by the time the
            // queued call runs.
            job_.host_.link.submit(std::move(r), SerialLink::Place::InTurn, &job_,
                                   [this, &outcome](const road::Outcome& ended) {
                                       outcome = ended;
                                       job_.resumeSoon();
                                   });
            co_await Suspend{&job_};
        }
        // Losing the line and being cancelled both end the work and become Stopped. Any kind not
        // named here falls through to NoAnswer, so a new kind of outcome needs a case of its own
        // if it means something else.
        const Kind kind = outcome.kind;
        asked.kind = kind == Kind::LineLost || kind == Kind::Cancelled ? Asked::Stopped
                     : kind == Kind::Answered                          ? Asked::Answered
                     : kind == Kind::Refused                           ? Asked::Refused
                     : kind == Kind::Damaged                           ? Asked::Damaged
                                                                       : Asked::NoAnswer;
        asked.frame = outcome.frame;
        asked.further = outcome.further;
        asked.damagedToo = outcome.damagedToo;
        // The words are made while the port still has the settings the request went out with; a
        // later change of rate would put the wrong rate in them.
        if (!asked.ok())
            asked.failure = job_.failureText(outcome, asked.request);
        co_return asked;
    }
    // Gives true when the pause ran its course and false when the job is stopping, whether it was
    // before the pause or during it.
    Task<bool> pause(std::int64_t ms) override {
        if (job_.stopping_)
            co_return false;
        // A negative pause counts as 0, which still goes through the event loop once before the
        // step continues.
        job_.wake_.start(static_cast<int>(std::max<std::int64_t>(0, ms)));
        co_await Suspend{&job_};
        // Asked again after the wait, because stop() cuts a pause short and wakes the step early.
        co_return !job_.stopping_;
    }
    // Refused means the port turned down the settings, and the job goes on; Failed means the port
    // is not open. On a port that does not set its rate nothing is reopened, and Done then says
    // just that it is open.
    RateSet setRate(std::uint32_t rate) override {
        bool refused = false;
        if (job_.reopenAt(rate, &refused))
            return RateSet::Done;
        return refused ? RateSet::Refused : RateSet::Failed;
    }
    bool setsRate() const override { return job_.host_.link.MSComm1.setsRate(); }
    // 0 stands for a port that does not set its own rate. startRecord() uses the same rule, and
    // the certificate prints such a rate as "the server's own".
    std::uint32_t rate() const override {
        const SerialPortService& port = job_.host_.link.MSComm1;
        return port.setsRate() ? static_cast<std::uint32_t>(port.baudRate()) : 0;
    }
    bool stopping() const override { return job_.stopping_; }
    // Milliseconds since this Line was made, not a time of day: good for measuring spans between
    // two calls, not for stamping records.
    std::int64_t nowMs() const override { return clock_.elapsed(); }

private:
    CommissionJob& job_;
    // Started through a helper, since a QElapsedTimer that has not been started is invalid and its
    // elapsed() has no meaning.
    QElapsedTimer clock_ = started();
    static QElapsedTimer started() {
        QElapsedTimer t;
        t.start();
        return t;
    }
};

// An assignment as the window tells it: the status line, and each sensor's
// result in the list below it.
class CommissionJob::AssignmentWords : public commission::AssignmentLog {
public:
    explicit AssignmentWords(CommissionJob& job) : job_(job) {}

    void situation(const std::string& key, const std::string& text) override {
        // The same situation may be reported again and again while waiting; the key lets it
        // through once, until another key comes. The new key is kept even when its text is empty,
        // so the earlier situation can be told again afterwards. begin() clears it for each job.
        if (key == job_.situation_)
            return;
        job_.situation_ = key;
        if (!text.empty())
            job_.say(words(text));
    }
    void assigning(const std::string& who, int target) override {
        job_.say(words("Giving " + who + " address " + std::to_string(target) + " ..."));
    }
    // A failure or a finished sensor goes to both the status line and the list. A sensor left
    // alone goes to the list and leaves the status line as it was.
    void failed(const std::string& text) override { told(words(text)); }
    void leftAlone(const std::string& text) override { emit job_.happened(words(text)); }
    void done(int station, std::uint32_t id) override {
        told(words(commission::doneWords(station, id)));
    }
    commission::Record startRecord(int station) override {
        return job_.startRecord("assign", station);
    }
    void write(commission::Record record) override { job_.write(std::move(record)); }

private:
    void told(const QString& text) {
        job_.say(text);
        emit job_.happened(text);
    }
    CommissionJob& job_;
};

CommissionJob::CommissionJob(RecordHost& host, QObject* parent)
    : QObject(parent), host_(host), line_(std::make_unique<Line>(*this)),
      probeRates_(commission::searchRates()) {
    setObjectName(QStringLiteral("commissionJob"));
    // Single shot, so each pause resumes its step once; a repeating timer would go on and wake
    // later steps before their answers had come.
    wake_.setSingleShot(true);
    wake_.setTimerType(Qt::PreciseTimer);
    connect(&wake_, &QTimer::timeout, this, &CommissionJob::resumeSoon);
    // The port closed or lost under the job, or AUTO Find taking the line.
    connect(&host.link, &SerialLink::portStateChanged, this, [this] {
        // reopenAt() closes the port on purpose to change the rate. While reopening_ is set, that
        // closing is not taken for a lost port.
        if (running() && !reopening_ && !host_.link.MSComm1.PortOpen())
            stop(QStringLiteral("the port closed"));
    });
    connect(&host.link, &SerialLink::portLost, this, [this](const QString& description) {
        // May come together with the closed state above. stop() keeps the first reason it is
        // given, so the order of the two signals decides which one the user reads.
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
    // Frees the coroutine's frames here, while the members its steps refer to are still alive. The
    // handle above is emptied first because it points into those frames.
    task_ = {};
}

// ---------------------------------------------------------------------------
// Running and stopping

QString CommissionJob::begin(Kind kind) {
    // Both are asked because end() clears kind_ while the coroutine is still in its last
    // statement. Replacing task_ at that moment would destroy a frame that is running.
    if (running() || !task_.done())
        return QStringLiteral("A commissioning job runs already: stop it first.");
    if (!host_.link.MSComm1.PortOpen())
        return QStringLiteral("The port is closed: open it first. Nothing was sent.");
    if (host_.searching())
        return QStringLiteral("AUTO Find is running: wait until it has ended. Nothing was sent.");
    if (const QString polling = busy(); !polling.isEmpty())
        return polling + QStringLiteral(" polls the line: stop it first, so that no request of "
                                        "it comes between the job's. Nothing was sent.");
    // What the last job left is cleared here and not in end(), so stopWhy_ and situation_ are
    // empty before the first step looks at them.
    kind_ = kind;
    stopping_ = false;
    stopWhy_.clear();
    situation_.clear();
    // Told before the task exists: a slot connected directly runs now, ahead of the first request.
    emit runningChanged(true);
    return {};
}

// The last thing each job's coroutine does, whether it ran through or was stopped.
void CommissionJob::end(const std::string& summary) {
    kind_ = Kind::None;
    // velmor prints the summary after "assign: "; here it is a sentence.
    QString sentence = words(summary);
    if (!sentence.isEmpty())
        sentence[0] = sentence[0].toUpper();
    // The reason for stopping comes before the count of what was done, as in "Ended: the port
    // closed. " followed by the summary, so a partial result is not read as a complete one.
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
    // The first reason stands. Later calls, such as those set off by the port closing after a
    // stop, change nothing.
    if (!running() || stopping_)
        return;
    stopping_ = true;
    stopWhy_ = why;
    // A pause ends at once; a request in flight ends as the road has it.
    if (wake_.isActive()) {
        // The timer is running just while a pause waits, so a request in flight is not resumed
        // here, before its outcome is there. If the timer has already fired, its own resume is
        // queued and a second is not added.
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
            // The handle is taken out before it is resumed, because the step may suspend again
            // during resume() and store its next handle; emptying waiting_ afterwards would lose
            // that one. A queued call that finds it empty does nothing.
            if (const std::coroutine_handle<> h = std::exchange(waiting_, {}))
                h.resume();
        },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------
// Steps

std::string CommissionJob::portWords() const {
    // "COM1 (/dev/ttyUSB0)", as velmor names the device.
    const QString device = host_.link.MSComm1.openDevice();
    const QString name = host_.portName();
    // The device stands alone when the port has no name or the name is the device itself, so that
    // the same text is not printed twice.
    return (name.isEmpty() || name == device ? device : name + QStringLiteral(" (") + device + ')')
        .toStdString();
}

// Translates the link's outcome into the shared steps' failure, so the window words it as they do.
// Any kind without a branch of its own ends in the last one, for a request without an answer.
std::string CommissionJob::failureText(const road::Outcome& o, const Frame& request) const {
    using commission::Failure;
    using Kind = road::Outcome::Kind;
    Failure failure;
    if (o.kind == Kind::Cancelled)
        failure.kind = Failure::Interrupted;
    else if (o.kind == Kind::Refused)
        failure = {Failure::Refused, o.frame.empty() ? std::uint8_t(0) : o.frame[0], o.code, {}, 0};
    else if (o.kind == Kind::Damaged)
        failure = {Failure::Damaged, 0, 0, o.damage, 0};
    else if (o.kind == Kind::LineLost)
        failure.kind = Failure::LineFailed;
    else
        failure.timeoutMs = host_.link.responseTimeoutMs(answerLength(request));
    // The rate, the port and whether a response margin is set go along with the failure, so that
    // the words can name the line's settings as well as what went wrong.
    const SerialPortService& port = host_.link.MSComm1;
    return commission::failureWords(
        failure, request,
        {port.setsRate() ? static_cast<std::uint32_t>(port.baudRate()) : 0, portWords(),
         port.responseMarginMs() > 0, "(Response time-out in the monitor's Line settings…)"});
}

// Returns whether the port is open at the end. *refused is written just when the port turned the
// settings down, so the caller must set it to false first.
bool CommissionJob::reopenAt(std::uint32_t rate, bool* refused) {
    SerialPortService& port = host_.link.MSComm1;
    // Nothing is closed when the port is already open at this rate, or when it does not set its
    // rate at all; the answer is then whether it is open.
    if (!port.setsRate() ||
        (port.PortOpen() && static_cast<std::uint32_t>(port.baudRate()) == rate))
        return port.PortOpen();
    // Read once before closing, so that the same port is closed and opened again.
    const QString name = host_.portName();
    reopening_ = true;
    host_.link.CloseComm(name);
    host_.link.OpenComm(name, QString::number(rate));
    reopening_ = false;
    if (!port.PortOpen()) {
        // A refused rate leaves the job running, so the caller can decide what comes next, though
        // the port is closed by now. Any other failure to open stops the job. Without a place to
        // report the refusal, that stops it too.
        if (refused && port.settingsRefused())
            *refused = true;
        else
            stop(QStringLiteral("the port would not open at %1 baud").arg(rate));
        return false;
    }
    // Shown after the port has opened, so the window does not display a rate that was not taken.
    host_.showRate(rate);
    return true;
}

// ---------------------------------------------------------------------------
// The record

QString CommissionJob::setRecordFile(const QString& path) {
    // A file that cannot be used leaves the one before closed: records go
    // nowhere rather than to a file not chosen.
    file_ = std::make_unique<commission::RecordFile>();
    // Filled again only once the file has opened, so a path here means that records are being kept
    // in it; empty means they are not.
    recordPath_.clear();
    const std::string problem = file_->open(path.toStdString());
    if (!problem.empty())
        return words(problem);
    recordPath_ = path;
    return {};
}

Record CommissionJob::startRecord(const std::string& command, int station) const {
    Record r;
    // write() puts its own time over this one, so a finished record carries the moment it was
    // written, not the moment the work on the sensor began.
    r.unixMs = QDateTime::currentMSecsSinceEpoch();
    const QString app = QCoreApplication::applicationName();
    // Name and version fall back separately, so an application that sets neither still leaves a
    // readable "velmor-debug unknown".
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

// Takes its own copy, because the time and the result are settled here, before the record goes
// anywhere. The file, the list and the signal thus all get the same one.
void CommissionJob::write(Record record) {
    record.unixMs = QDateTime::currentMSecsSinceEpoch();
    commission::settleResult(record);
    // Without an open file the record still goes into the list and out by the signal. A failed
    // append is shown as a message and does not stop the job or hold the record back.
    if (file_ && file_->isOpen())
        if (const std::string problem = file_->append(record); !problem.empty())
            host_.showMessage(words(problem));
    records_.push_back(record);
    emit recorded(records_.back());
}

// ---------------------------------------------------------------------------
// Addresses, one sensor at a time

QString CommissionJob::startAssign(const AssignPlan& plan) {
    // Checked ahead of begin(), so that a plan turned down leaves the state and the status line as
    // they were.
    if (plan.first < 1 || plan.first > kLastStation)
        return QStringLiteral("The first address must be 1 to 247. Nothing was sent.");
    if (const QString refused = begin(Kind::Assign); !refused.isEmpty())
        return refused;
    // Stored first and started after, so that task_ already owns the coroutine when its first step
    // runs.
    task_ = assign(plan);
    task_.start();
    return {};
}

// The plan is taken by value: the coroutine runs on long after startAssign() has returned, when a
// reference to the caller's plan might no longer be good.
Task<> CommissionJob::assign(AssignPlan plan) {
    commission::AssignPlan shared;
    shared.first = plan.first;
    shared.count = plan.count;
    shared.rate = plan.rate;
    shared.rates = probeRates_;
    shared.who = "Commission";
    // For the status line: from 10 with a count of 5 the last address is 10 + 5 - 1 = 14. A count
    // of 0 means no limit was given, and the range runs to the highest station.
    const int last = plan.count ? plan.first + plan.count - 1 : int(kLastStation);
    const bool setsRate = host_.link.MSComm1.setsRate();
    // The rate is named when the plan gives one and the port can set it; otherwise the sentence
    // leaves it out.
    say(QStringLiteral("Addresses %1-%2%3; plug in one sensor at a time (Stop ends)")
            .arg(plan.first)
            .arg(last)
            .arg(setsRate && plan.rate ? QStringLiteral(" at %1 baud").arg(*plan.rate)
                                       : QString()));
    // Lives in the coroutine's frame, so the reference handed to the shared steps holds through
    // each of their waits.
    AssignmentWords told(*this);
    const commission::Assigned assigned = co_await commission::assign(*line_, told, shared);
    end(commission::assignedWords(assigned));
}

// ---------------------------------------------------------------------------
// A profile

QString CommissionJob::startApply(const commission::Profile& profile,
                                  std::vector<std::uint8_t> stations) {
    if (!profile.ok())
        return QStringLiteral("The profile has bad lines. Nothing was sent.");
    // Refused here because a run without settings would go through the stations and report them as
    // done with nothing written.
    if (profile.settings.empty())
        return QStringLiteral("The profile sets nothing. Nothing was sent.");
    if (stations.empty())
        return QStringLiteral("No stations to apply the profile to. Nothing was sent.");
    if (const QString refused = begin(Kind::Apply); !refused.isEmpty())
        return refused;
    // The stations are moved out only after begin() has accepted, when no refusal can follow that
    // would still need them.
    task_ = apply(profile, std::move(stations));
    task_.start();
    return {};
}

Task<> CommissionJob::apply(commission::Profile profile, std::vector<std::uint8_t> stations) {
    // Each station's result in the table as it is through.
    class Told : public commission::ApplyLog {
    public:
        explicit Told(CommissionJob& job) : job_(job) {}
        // index counts from 0 and is shown from 1: the first of three stations reads "1 of 3".
        void applying(std::uint8_t station, std::size_t index, std::size_t count) override {
            job_.say(QStringLiteral("Applying the profile to station %1 (%2 of %3)")
                         .arg(station)
                         .arg(index + 1)
                         .arg(count));
        }
        // A station counts as done when it took every value; one value missed makes it "failed",
        // with the record's own text as the reason.
        void ended(std::uint8_t station, const Record& record, bool tookEvery) override {
            emit job_.stationResult(station,
                                    tookEvery ? QStringLiteral("done") : QStringLiteral("failed"),
                                    words(record.failed));
        }
        Record startRecord(int station) override { return job_.startRecord("apply", station); }
        void write(Record record) override { job_.write(std::move(record)); }

    private:
        CommissionJob& job_;
    };
    Told told(*this);
    const commission::Applied applied = co_await commission::apply(*line_, told, profile, stations);
    end(commission::tookEveryValueWords(applied.took, stations.size()));
}

// ---------------------------------------------------------------------------
// Calibration

QString CommissionJob::startCalibrate(const CalibrationPlan& plan) {
    if (plan.stations.empty())
        return QStringLiteral("No stations to calibrate. Nothing was sent.");
    // Each station is checked before the first request goes out. calibrate() then looks the
    // references up with at(), which would throw for a missing one.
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
    // The status line follows each reading; the table each station.
    class Told : public commission::CalibrationLog {
    public:
        Told(CommissionJob& job, std::string what) : job_(job), what_(std::move(what)) {}
        void readingValues(std::uint8_t station) override {
            job_.say(QStringLiteral("Reading station %1's values").arg(station));
        }
        // Told ahead of the reading, hence the 1 added to those already taken: after two, the line
        // says reading 3. A spacing of 2000 reads "2 s", while 1500 stays "1500 ms", as whole
        // seconds would misstate it.
        void reading(const commission::SensorCalibration& run) override {
            const std::int64_t spacingMs = run.spacingMs();
            job_.say(QStringLiteral("Station %1: %2 reading %3 (stable when the last %4 lie "
                                    "within 0.1, at most %5), %6 apart")
                         .arg(run.station())
                         .arg(words(what_))
                         .arg(run.settling().readings().size() + 1)
                         .arg(commission::kStableReadings)
                         .arg(commission::kMaxReadings)
                         .arg(spacingMs % 1000 == 0 ? QStringLiteral("%1 s").arg(spacingMs / 1000)
                                                    : QStringLiteral("%1 ms").arg(spacingMs)));
        }
        void taken(const commission::SensorCalibration& run) override {
            using Phase = commission::SensorCalibration::Phase;
            // Nothing is sent to the table when the attempt gave no reading.
            if (const std::optional<int> reading = run.settling().reading())
                emit job_.readingTaken(
                    run.station(), *reading, static_cast<int>(run.settling().readings().size()),
                    run.settling().stable(),
                    run.phase() == Phase::After || !run.record().readingsAfter.empty());
        }
        void offsetFound(const commission::SensorCalibration& run) override {
            emit job_.newOffsetFound(run.station(), run.newOffset());
        }
        void ended(const commission::SensorCalibration& run, const Record& record) override {
            // The run's failure text decides the outcome: empty means done, told with the ID from
            // the record.
            if (run.failed().empty())
                emit job_.stationResult(run.station(), QStringLiteral("done"),
                                        words(run.doneWords(record.id)));
            else
                emit job_.stationResult(run.station(), QStringLiteral("failed"),
                                        words(run.failed()));
        }
        Record startRecord(int station) override { return job_.startRecord("calibrate", station); }
        void write(Record record) override { job_.write(std::move(record)); }

    private:
        CommissionJob& job_;
        std::string what_;
    };
    commission::CalibrationPlan shared;
    shared.quantity = plan.quantity;
    // Pairs each station with its reference in the order of the plan's list, which is the order
    // handed to the shared steps.
    for (const std::uint8_t station : plan.stations)
        shared.references.emplace_back(station, plan.references.at(station));
    // Without an interval set on the job, the shared plan's own default stays.
    if (every_)
        shared.everyMs = *every_;
    Told told(*this, std::string(commission::quantityName(plan.quantity)));
    // Counted before shared is moved into the steps, after which its list can no longer be relied
    // on; the closing sentence needs the number.
    const std::size_t stations = shared.references.size();
    const commission::Calibrated calibrated =
        co_await commission::calibrate(*line_, told, std::move(shared));
    end(commission::calibratedCountWords(calibrated.passed, stations));
}

} // namespace velmor
