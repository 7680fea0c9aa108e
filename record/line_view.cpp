/*
 * Finds the sensors on a serial line, polls them in turn and shows their values and health in a
 * table. LinePoller sends one request at a time: each completion comes back through onEnded, which
 * records it and queues the next step of the scan or round, so nothing here blocks. scan() fills
 * sensors_ and health_, which are kept in step, while start() and the schedule_ timer launch
 * rounds of temperature and humidity reads over the listed stations. Frames arriving outside a
 * request's own completion come in through onFrameHeard. LineViewWindow holds no measurements
 * itself: it redraws from the poller's texts on three signals, sensorsReset, sensorChanged and
 * statusChanged.
 */
#include "record/line_view.h"

#include "protocol/answer.h"
#include "record/record_files.h"
#include "record/record_host.h"
#include "record/traffic_words.h"
#include "sensor/register_map.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace velmor {

namespace {

// Reads the monotonic clock, so setting the system time neither shifts the polling grid nor
// distorts the scan's duration. The value is good for differences, not as a time of day.
qint64 monotonicMs() {
    return QDeadlineTimer::current(Qt::PreciseTimer).deadline();
}

// No value gives an empty cell, which keeps "not read yet" apart from a real 0.0. QString::number
// ignores the locale, so the decimal sign is a point on screen and in the CSV alike.
QString decimal(std::optional<double> value) {
    return value ? QString::number(*value, 'f', 1) : QString();
}

QString ms(std::optional<HealthMs> value) {
    return value ? QString::number(*value) : QString();
}

// The ID read of the scan: two registers, high word first.
constexpr std::uint16_t kIdCount = 2;

} // namespace

// The poller is a child of the host's window and is deleted with it. It connects to the port, the
// search and the heard frames for its whole life; the slots themselves decide from running_ and
// the lists whether a signal matters.
LinePoller::LinePoller(RecordHost& host) : QObject(&host.window), host_(host) {
    setObjectName(QStringLiteral("linePoller"));
    schedule_.setSingleShot(true);
    schedule_.setTimerType(Qt::PreciseTimer);
    connect(&schedule_, &QTimer::timeout, this, &LinePoller::tick);
    // While a search runs this timer calls updatePause four times a second, which is how its end
    // is noticed even if no other signal comes then. updatePause starts and stops it.
    searchWatch_.setInterval(250);
    connect(&searchWatch_, &QTimer::timeout, this, &LinePoller::updatePause);
    connect(&host.link, &SerialLink::portStateChanged, this, &LinePoller::updatePause);
    connect(&host, &RecordHost::searchRateTried, this, &LinePoller::updatePause);
    connect(&host.link, &SerialLink::frameHeard, this, &LinePoller::onFrameHeard);
}

// ---------------------------------------------------------------------------
// Requests

void LinePoller::submit(std::uint8_t station, std::uint16_t reg, std::uint16_t count,
                        std::optional<int> timeoutMs) {
    // The number travels with the request into its completion, where onEnded compares it with seq_
    // to tell whether the answer still belongs to the current work. waiting_ is set before the
    // request is handed over, so it already holds if the completion comes early.
    const std::uint64_t seq = ++seq_;
    waiting_ = true;
    Request request{readRequest(station, reg, count), pending::None, this};
    request.timeoutMs = timeoutMs;
    // The view goes on from each request's completion, not from a wait.
    request.clickWait = false;
    // The completion carries the station and register it was asked for, because scanNext_ and
    // roundAt_ may have moved on by the time it runs.
    host_.link.submit(std::move(request), SerialLink::Place::InTurn, this,
                      [this, seq, asked = Asked{station, reg}](const road::Outcome& outcome) {
                          onEnded(seq, asked, outcome);
                      });
}

// Every completion passes here: it updates the health and values of the station asked, then picks
// the next step. A scan goes to the next station; a round goes from temperature to humidity, then
// to the next station; with neither going on, the result is recorded and nothing follows.
void LinePoller::onEnded(std::uint64_t seq, Asked asked, const road::Outcome& outcome) {
    // One request of the view is on the road at a time: none is now.
    waiting_ = false;
    // scan() raises seq_, so a request sent before it arrives here with an older number and its
    // result is dropped. The scan's first askNextStation returned because waiting_ was still set,
    // so it has to be called again from here or the scan would never begin.
    if (seq != seq_) {
        // Asked before a new scan began, which waited for it to end.
        if (scanning_)
            QMetaObject::invokeMethod(this, &LinePoller::askNextStation, Qt::QueuedConnection);
        return;
    }
    using Kind = road::Outcome::Kind;
    const std::uint8_t s = asked.station;
    const bool scan = scanning_;
    switch (outcome.kind) {
    case Kind::Answered:
    case Kind::Refused:
    case Kind::Damaged:
        if (scan) {
            // Any reply, even a refusal or a damaged one, shows that something is there, so the
            // station is listed. This comes before health_.ended so that the reply is counted for
            // a station already on the list.
            found(s);
            if (outcome.responseMs >= 0 && outcome.kind != Kind::Damaged)
                window_.heard(outcome.responseMs);
        }
        health_.ended(s,
                      outcome.kind == Kind::Answered  ? Ending::Answered
                      : outcome.kind == Kind::Refused ? Ending::Refused
                                                      : Ending::Damaged,
                      outcome.responseMs, outcome.code);
        // Runs after the health entry and before changed(), so the row is redrawn once with both
        // the new counts and the new value.
        if (outcome.kind == Kind::Answered)
            take(asked, outcome.frame);
        changed(s);
        break;
    case Kind::NoAnswer: {
        health_.ended(s, Ending::NoAnswer);
        // Rebuilds the request as it was sent, with the same register count and checksum, because
        // onFrameHeard recognises a late answer by comparing whole request frames.
        Frame request = readRequest(s, asked.reg, asked.reg == reg::DeviceId ? kIdCount : 1);
        completeChecksum(request);
        unanswered_.push_back(std::move(request));
        // Keeps the eight latest unanswered requests. A ninth pushes out the oldest, and an answer
        // to that one no longer counts as this view's.
        if (unanswered_.size() > 8)
            unanswered_.erase(unanswered_.begin());
        changed(s);
        break;
    }
    case Kind::LineLost:
    case Kind::Cancelled:
        if (scan)
            scanEnded(QStringLiteral("the port closed at station %1").arg(s));
        inRound_ = false;
        emit statusChanged();
        return;
    }
    // The next request goes out from the event loop, not from inside the
    // wait of the one just ended.
    if (scan) {
        // The station is finished whatever its outcome, so the scan moves on without repeating it.
        // From station 12 answered or silent, the next one asked is 13.
        ++scanNext_;
        QMetaObject::invokeMethod(this, &LinePoller::askNextStation, Qt::QueuedConnection);
        return;
    }
    // Reached when stop() or stopScan() was called while the request was out: its result has been
    // recorded, but no further request follows.
    if (!inRound_)
        return;
    // A round asks each station for two registers in two requests. With stations 3 and 7, where 7
    // is silent, the order is temperature 3, humidity 3, temperature 7, end of round. roundAt_
    // stays put between the two requests of one station.
    if (asked.reg == reg::Temperature && outcome.kind == Kind::Answered) {
        QMetaObject::invokeMethod(
            this, [this, s] { submit(s, reg::Humidity, 1, std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    // A station that did not answer its temperature is not asked its humidity.
    ++roundAt_;
    QMetaObject::invokeMethod(this, &LinePoller::pollNext, Qt::QueuedConnection);
}

// Puts the answer's data into the sensor's row. Data starts at byte 3, after station, function and
// byte count; with a two-byte checksum, one register makes 7 bytes and the two-register ID makes
// 9. A shorter frame, or a station not listed, changes nothing.
void LinePoller::take(Asked asked, const Frame& answer) {
    const int row = rowOf(asked.station);
    if (row < 0 || answer.size() < 7)
        return;
    LineSensor& sensor = sensors_[static_cast<std::size_t>(row)];
    // The high word comes first: words 0x0001 and 0x0002 give 0x00010002, which the table shows as
    // 65538.
    if (asked.reg == reg::DeviceId && answer.size() >= 9)
        sensor.id = static_cast<std::uint32_t>(wordAt(answer, 3)) << 16 | wordAt(answer, 5);
    else if (asked.reg == reg::Temperature)
        sensor.temperature = measurementValue(answer[3], answer[4]);
    else if (asked.reg == reg::Humidity)
        sensor.humidity = measurementValue(answer[3], answer[4]);
}

// Handles frames that did not complete a request normally. The role says how the link classed the
// frame, and request is the one it is held against. Frames under 5 bytes are ignored, and so is
// any role not named below.
void LinePoller::onFrameHeard(const Frame& frame, FrameRole role, const Frame& request,
                              qint64 responseMs) {
    if (frame.size() < 5)
        return;
    const std::uint8_t from = frame[0];
    switch (role) {
    // The link also carries requests from elsewhere in the program, so a late frame counts only if
    // its request is still in unanswered_. The entry is removed on the match, so a second late
    // frame cannot be credited to the same request.
    case FrameRole::Late: {
        // Only the late answers of this view's own requests count.
        const auto ours = std::find(unanswered_.begin(), unanswered_.end(), request);
        if (ours == unanswered_.end() || request.size() < 4)
            return;
        unanswered_.erase(ours);
        const std::uint16_t reg = wordAt(request, 2);
        // The time-out happened before this station was listed. Its miss is entered now, so that
        // lateAnswer follows a NoAnswer just as it does for a station that was on the list from
        // the start.
        if (!health_.listed(from)) {
            // Found after all, and slow: the scan listens longer from now on.
            found(from);
            health_.ended(from, Ending::NoAnswer);
        }
        // Feeds the slow response into the scan's answer window, the same object answerWindowMs()
        // is asked about before the next station.
        window_.heard(responseMs);
        health_.lateAnswer(from, responseMs);
        take({from, reg}, frame);
        changed(from);
        return;
    }
    case FrameRole::OtherStation:
        // Shaped as the answer of the request in flight, from another station.
        if (!request.empty() && health_.listed(request[0])) {
            // The mark goes to the station that was asked, not to the one that spoke: if 5 is
            // asked and 9 replies, the row of 5 is redrawn.
            health_.answeredBy(request[0], from);
            changed(request[0]);
        }
        return;
    case FrameRole::Unrequested:
    case FrameRole::NotAnAnswer:
        if (health_.listed(from)) {
            health_.unrequested(from);
            changed(from);
        }
        return;
    default:
        return;
    }
}

// Adds a station once; a repeat returns without a signal. The health entry is made first because
// cellText returns empty cells for a sensor that has none.
void LinePoller::found(std::uint8_t station) {
    if (health_.listed(station))
        return;
    health_.list(station);
    LineSensor sensor;
    sensor.station = station;
    // Keeps sensors_ in station order, which is also the row order. With 3 and 9 listed, 5 goes in
    // at row 1 and 9 moves from row 1 to row 2; since later rows shift, the whole table is reset
    // instead of one row being reported.
    const auto at = std::lower_bound(
        sensors_.begin(), sensors_.end(), station,
        [](const LineSensor& s, std::uint8_t station) { return s.station < station; });
    sensors_.insert(at, sensor);
    emit sensorsReset();
}

void LinePoller::changed(std::uint8_t station) {
    const int row = rowOf(station);
    if (row >= 0)
        emit sensorChanged(row);
}

// Gives the sensor's current row or -1. The number holds only until the next insertion or scan, so
// it is looked up afresh for each use and not stored.
int LinePoller::rowOf(std::uint8_t station) const {
    for (std::size_t i = 0; i < sensors_.size(); ++i)
        if (sensors_[i].station == station)
            return static_cast<int>(i);
    return -1;
}

// ---------------------------------------------------------------------------
// Scan

bool LinePoller::scan(int from, int to) {
    // Refuses before touching anything, so a failed start leaves the earlier list, results and
    // polling as they were.
    if (!host_.link.MSComm1.PortOpen() || host_.searching())
        return false;
    stop();
    // The upper end is clamped against the already clamped lower end, which keeps the limits in
    // order and the range at least one station long: from 20 to 5 becomes 20 to 20.
    from = std::clamp(from, kFirstStation, kLastStation);
    to = std::clamp(to, from, kLastStation);
    // The three lists belong together: health and sensors describe the same stations, and an old
    // entry in unanswered_ would let a late frame from before the scan list a station.
    health_.clear();
    sensors_.clear();
    unanswered_.clear();
    emit sensorsReset();
    // Asks for the ID: 8 bytes out, 9 back.
    // The scan's answer windows, learnt from this line as velmor scan learns them.
    window_ = road::AnswerWindow(
        road::Line(host_.link.MSComm1.baudRate(), host_.link.MSComm1.responseMarginMs()));
    scanning_ = true;
    scanFrom_ = from;
    scanTo_ = to;
    scanNext_ = from;
    scanStartMs_ = monotonicMs();
    scanResult_.clear();
    ++seq_; // an ending still on its way is not the scan's
    askNextStation();
    return true;
}

// Sends the next ID request or ends the scan. It may be called more often than needed: a call left
// in the queue by a stopped scan, or one made while an older request is out, returns at the first
// test, so two requests never overlap.
void LinePoller::askNextStation() {
    if (!scanning_ || waiting_)
        return;
    if (scanNext_ > scanTo_) {
        scanEnded({});
        return;
    }
    if (!host_.link.MSComm1.PortOpen()) {
        scanEnded(QStringLiteral("the port closed at station %1").arg(scanNext_));
        return;
    }
    // The ID read serves as the probe too, so a found sensor has its ID without another request.
    // The time-out is taken anew for each station, as the window may have changed with the answers
    // heard so far.
    submit(static_cast<std::uint8_t>(scanNext_), reg::DeviceId, kIdCount,
           static_cast<int>(answerWindowMs()));
    emit statusChanged();
}

// The request already sent is not recalled. Its completion finds scanning_ false, so the station
// is not added and no next one is asked.
void LinePoller::stopScan() {
    if (scanning_)
        scanEnded(QStringLiteral("stopped at station %1").arg(scanNext_));
}

// Closes the scan and composes the line that statusText keeps showing afterwards. An empty reason
// means the range was completed.
void LinePoller::scanEnded(const QString& why) {
    scanning_ = false;
    const qint64 took = monotonicMs() - scanStartMs_;
    const int n = static_cast<int>(sensors_.size());
    scanResult_ = QStringLiteral("%1 %2 found on stations %3\u2013%4 in %5 s")
                      .arg(n)
                      .arg(n == 1 ? QStringLiteral("sensor") : QStringLiteral("sensors"))
                      .arg(scanFrom_)
                      .arg(why.isEmpty() ? scanTo_ : std::clamp(scanNext_ - 1, scanFrom_, scanTo_))
                      .arg(QString::number(static_cast<double>(took) / 1000.0, 'f', 1));
    if (!why.isEmpty())
        scanResult_ = QStringLiteral("Scan ended (%1): ").arg(why) + scanResult_;
    emit statusChanged();
}

// ---------------------------------------------------------------------------
// Polling

void LinePoller::setPeriodSeconds(int seconds) {
    seconds = std::clamp(seconds, 0, kMaxPeriodS);
    // An unchanged value ends here without a signal. This closes the circle with the window, whose
    // spin box calls this method and is itself set again from statusChanged.
    if (seconds == periodS_)
        return;
    periodS_ = seconds;
    if (running_) {
        // The next round goes at once (after the one going, if any).
        nextDue_ = monotonicMs();
        if (!inRound_)
            armNext();
    }
    emit statusChanged();
}

// Polling and scanning exclude each other: this ends a scan, and scan() calls stop(). The first
// round starts from the timer with no delay, not inside this call.
void LinePoller::start() {
    if (running_)
        return;
    stopScan();
    running_ = true;
    skipped_ = 0;
    nextDue_ = monotonicMs();
    armNext();
    emit statusChanged();
}

// Clears the round but leaves waiting_ alone, because a request may still be out. A start() right
// afterwards therefore waits in tick until that request has completed.
void LinePoller::stop() {
    running_ = false;
    inRound_ = false;
    schedule_.stop();
    searchWatch_.stop();
    pause_ = Pause::None;
    emit statusChanged();
}

void LinePoller::armNext() {
    // A due time already past becomes a delay of 0, since the timer takes no negative interval.
    schedule_.start(static_cast<int>(std::max<qint64>(0, nextDue_ - monotonicMs())));
}

// Works out why polling is held, with a search taking precedence over a closed port. It only sets
// the state and the status text; tick reads pause_ when it is about to start a round.
void LinePoller::updatePause() {
    if (!running_)
        return;
    Pause now = Pause::None;
    if (host_.searching())
        now = Pause::Searching;
    else if (!host_.link.MSComm1.PortOpen())
        now = Pause::PortClosed;
    if (now == Pause::Searching)
        searchWatch_.start();
    else
        searchWatch_.stop();
    if (now != pause_) {
        pause_ = now;
        emit statusChanged();
    }
}

// Starts a round when one is due and possible. With a period, the timer is armed for the next due
// time before anything else, so the early returns below do not break the rhythm.
void LinePoller::tick() {
    if (!running_)
        return;
    const qint64 now = monotonicMs();
    if (periodS_ > 0) {
        // Rounds keep to their grid: start + n periods, whatever one took.
        while (nextDue_ <= now)
            nextDue_ += periodS_ * 1000;
        armNext();
    }
    updatePause();
    if (pause_ != Pause::None) {
        // Without a period nothing has armed the timer yet, so the pause is looked at again in 250
        // ms.
        if (periodS_ == 0)
            schedule_.start(250);
        return;
    }
    if (inRound_ || waiting_) {
        // The short retry replaces the grid time armed above. That time is not lost: nextDue_
        // still holds it, and the next tick arms it again.
        if (periodS_ == 0 || !inRound_) {
            // A request asked before polling began is still on the road.
            schedule_.start(20);
            return;
        }
        // The previous round is still going at its successor's due time. This one is left out and
        // counted, so slow stations do not build up a queue of rounds.
        ++skipped_;
        emit statusChanged();
        return;
    }
    if (health_.stations().empty())
        return;
    // The stations are copied for the whole round, and health_ decides who is in it, so a listed
    // station may be left out of some rounds.
    round_ = health_.nextRound();
    roundAt_ = 0;
    inRound_ = true;
    emit statusChanged();
    pollNext();
}

// Asks the next station of the round or closes it. A call still queued after stop() finds inRound_
// false and does nothing.
void LinePoller::pollNext() {
    if (!inRound_)
        return;
    if (roundAt_ >= round_.size()) {
        inRound_ = false;
        // Without a period the next round follows at once, but through the timer, so the event
        // loop gets its turn between rounds.
        if (running_ && periodS_ == 0)
            schedule_.start(0);
        else if (running_ && !schedule_.isActive())
            armNext(); // the period changed during the round
        return;
    }
    submit(round_[roundAt_], reg::Temperature, 1, std::nullopt);
}

// Builds the status line from the current state on each call. A running scan has its own text;
// otherwise the polling state comes first and the last scan's result is appended.
QString LinePoller::statusText() const {
    if (scanning_) {
        const int done = scanNext_ - scanFrom_;
        const int total = scanTo_ - scanFrom_ + 1;
        QString text = QStringLiteral("Scanning station %1 (%2 of %3), %4 found, listening %5 ms")
                           .arg(scanNext_)
                           .arg(done + 1)
                           .arg(total)
                           .arg(sensors_.size())
                           .arg(answerWindowMs());
        // Estimates from the average so far, and needs one finished station to avoid dividing by
        // zero. With 10 of 50 done in 4000 ms, 4000 * 40 / 10 leaves 16000 ms, shown as 16 s;
        // adding 999 rounds a part second up.
        if (done > 0) {
            const qint64 left = (monotonicMs() - scanStartMs_) * (total - done) / done;
            text += QStringLiteral(", about %1 s left").arg((left + 999) / 1000);
        }
        return text;
    }
    QString text;
    if (!running_) {
        // "Not scanned yet" needs both no sensors and no result, so a scan that found nothing
        // reads "Not polling" followed by its result.
        text = sensors_.empty() && scanResult_.isEmpty() ? QStringLiteral("Not scanned yet")
                                                         : QStringLiteral("Not polling");
    } else if (pause_ == Pause::PortClosed) {
        text = QStringLiteral("Paused: the port is closed; polling goes on when it is open");
    } else if (pause_ == Pause::Searching) {
        text = QStringLiteral("Paused: AUTO Find is running; polling goes on when it has ended");
    } else {
        text = periodS_ == 0 ? QStringLiteral("Polling as fast as the line allows")
                             : QStringLiteral("Polling every %1 s").arg(periodS_);
        text += QStringLiteral(", round %1").arg(health_.rounds());
        if (skipped_ > 0)
            text += QStringLiteral(" (%1 rounds skipped: the previous round was still going)")
                        .arg(skipped_);
    }
    if (!scanResult_.isEmpty())
        text += QStringLiteral(". ") + scanResult_;
    return text;
}

QString LinePoller::columnName(int column) {
    switch (column) {
    case Station:
        return QStringLiteral("Station");
    case Id:
        return QStringLiteral("ID");
    case Temperature:
        return QStringLiteral("Temperature (\u00B0C)");
    case Humidity:
        return QStringLiteral("Humidity (%RH)");
    case Requests:
        return QStringLiteral("Requests");
    case Answers:
        return QStringLiteral("Answers");
    case NoAnswers:
        return QStringLiteral("No answers");
    case Damaged:
        return QStringLiteral("Damaged");
    case Refusals:
        return QStringLiteral("Refusals");
    case MedianMs:
        return QStringLiteral("Median (ms)");
    case SlowestMs:
        return QStringLiteral("Slowest (ms)");
    case Note:
        return QStringLiteral("Note");
    default:
        return {};
    }
}

// The one source of cell text for the table, the clipboard and the CSV, so the three agree. A row
// out of range or a value not yet read gives an empty string, while counts show 0.
QString LinePoller::cellText(int row, int column) const {
    if (row < 0 || row >= static_cast<int>(sensors_.size()))
        return {};
    const LineSensor& s = sensors_[static_cast<std::size_t>(row)];
    const StationHealth* h = health_.at(s.station);
    if (!h)
        return {};
    switch (column) {
    case Station:
        return QString::number(s.station);
    case Id:
        // Tests whether an ID was read, not its value, so an ID of 0 would still be shown.
        return s.id ? QString::number(*s.id) : QString();
    case Temperature:
        return decimal(s.temperature);
    case Humidity:
        return decimal(s.humidity);
    case Requests:
        return QString::number(h->requests);
    case Answers:
        return QString::number(h->answers);
    case NoAnswers:
        return QString::number(h->noAnswers);
    case Damaged:
        return QString::number(h->damaged);
    case Refusals:
        return QString::number(h->refusals);
    case MedianMs:
        return ms(h->medianMs());
    case SlowestMs:
        return ms(h->slowestMs());
    case Note:
        return QString::fromStdString(health_.note(s.station));
    default:
        return {};
    }
}

Severity LinePoller::severity(int row) const {
    if (row < 0 || row >= static_cast<int>(sensors_.size()))
        return Severity::Normal;
    return health_.severity(sensors_[static_cast<std::size_t>(row)].station);
}

QByteArray LinePoller::asCsv() const {
    // The command line's words for the same columns.
    QString out = csvLine(
        {QStringLiteral("station"), QStringLiteral("id"), QStringLiteral("temperature"),
         QStringLiteral("humidity"), QStringLiteral("requests"), QStringLiteral("answers"),
         QStringLiteral("no_answers"), QStringLiteral("damaged"), QStringLiteral("refusals"),
         QStringLiteral("median_ms"), QStringLiteral("slowest_ms"), QStringLiteral("note")});
    for (int row = 0; row < static_cast<int>(sensors_.size()); ++row) {
        QStringList cells;
        for (int c = 0; c < ColumnCount; ++c)
            cells << cellText(row, c);
        out += csvLine(cells);
    }
    return out.toUtf8();
}

// ---------------------------------------------------------------------------

LineViewWindow::LineViewWindow(RecordHost& main, LinePoller& poller, QWidget* parent)
    : QWidget(parent, Qt::Window), main_(main), poller_(poller) {
    setObjectName(QStringLiteral("lineView"));
    setWindowTitle(QStringLiteral("Line view"));
    resize(1060, 460);

    // The two helpers make this window the parent, so it deletes the controls. The object name
    // identifies a control in code; the accessible name is what a screen reader says.
    auto spin = [this](const char* name, int low, int high, int value, const QString& accessible) {
        auto* box = new QSpinBox(this);
        box->setObjectName(QLatin1String(name));
        box->setRange(low, high);
        box->setValue(value);
        box->setAccessibleName(accessible);
        return box;
    };
    auto button = [this](const QString& caption, const char* name, const QString& accessible) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QLatin1String(name));
        b->setAccessibleName(accessible);
        return b;
    };
    auto* fromLabel = new QLabel(QStringLiteral("&From"), this);
    from_ = spin("lineFrom", LinePoller::kFirstStation, LinePoller::kLastStation, 1,
                 QStringLiteral("From station, the first the scan asks"));
    fromLabel->setBuddy(from_);
    auto* toLabel = new QLabel(QStringLiteral("T&o"), this);
    to_ = spin("lineTo", LinePoller::kFirstStation, LinePoller::kLastStation, 247,
               QStringLiteral("To station, the last the scan asks"));
    toLabel->setBuddy(to_);
    scan_ = button(QStringLiteral("Scan"), "lineScan",
                   QStringLiteral("Scan stations From to To at the port's rate"));
    stopScan_ = button(QStringLiteral("Stop scan"), "lineStopScan",
                       QStringLiteral("Stop scan: the sensors found so far stay listed"));
    auto* periodLabel = new QLabel(QStringLiteral("&Poll every"), this);
    // Starts from the poller's own period, and the signal is connected further down, so building
    // the window does not change the polling.
    period_ = spin("linePeriod", 0, LinePoller::kMaxPeriodS, poller.periodSeconds(),
                   QStringLiteral("Poll every, seconds (0: as fast as the line allows, to 3600)"));
    period_->setSuffix(QStringLiteral(" s"));
    // Qt shows this text in place of the number at the box's minimum, which is 0 here, the value
    // that means no period.
    period_->setSpecialValueText(QStringLiteral("as fast as the line allows"));
    periodLabel->setBuddy(period_);
    start_ = button(QStringLiteral("Start polling"), "lineStart",
                    QStringLiteral("Start polling the listed sensors in turn"));
    stop_ = button(QStringLiteral("Stop polling"), "lineStop",
                   QStringLiteral("Stop polling the listed sensors"));
    save_ = button(QStringLiteral("Save as CSV\u2026"), "lineSave",
                   QStringLiteral("Save as CSV: the table of sensors, one row each"));
    save_->setToolTip(QStringLiteral("Ctrl+S"));
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("lineStatus"));
    status_->setWordWrap(true);

    table_ = new QTableWidget(0, LinePoller::ColumnCount, this);
    table_->setObjectName(QStringLiteral("lineTable"));
    table_->setAccessibleName(QStringLiteral("Sensors of the line, one row each"));
    QStringList heads;
    for (int c = 0; c < LinePoller::ColumnCount; ++c)
        heads << LinePoller::columnName(c);
    table_->setHorizontalHeaderLabels(heads);
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->horizontalHeader()->setStretchLastSection(true);
    // This call sets the mode of every column, so the exception for Note has to come after it.
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(LinePoller::Note, QHeaderView::Stretch);

    auto* scanRow = new QHBoxLayout;
    scanRow->addWidget(fromLabel);
    scanRow->addWidget(from_);
    scanRow->addWidget(toLabel);
    scanRow->addWidget(to_);
    scanRow->addWidget(scan_);
    scanRow->addWidget(stopScan_);
    scanRow->addSpacing(16);
    scanRow->addWidget(periodLabel);
    scanRow->addWidget(period_);
    scanRow->addWidget(start_);
    scanRow->addWidget(stop_);
    scanRow->addStretch(1);
    scanRow->addWidget(save_);
    auto* legend = new QLabel(
        QStringLiteral("Amber: a missed, late or refused answer among the sensor's last 10 "
                       "requests, or another station answering for it. Red: three missed in a "
                       "row (then asked once every 10 rounds) or a damaged answer. The note says "
                       "why. Selecting a row puts its station into \"Device address\"."),
        this);
    legend->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(scanRow);
    layout->addWidget(status_);
    layout->addWidget(table_, 1);
    layout->addWidget(legend);

    // scan() refuses for two reasons and returns only false, so the port is asked again to pick
    // the message: if it is open, the search must have been the cause.
    connect(scan_, &QPushButton::clicked, this, [this] {
        if (!poller_.scan(from_->value(), to_->value()))
            main_.showMessage(
                main_.link.MSComm1.PortOpen()
                    ? QStringLiteral("AUTO Find is running; scan when it has ended.")
                    : QStringLiteral("Open the port first: the scan asks at the port's rate."));
    });
    connect(stopScan_, &QPushButton::clicked, &poller, &LinePoller::stopScan);
    connect(period_, &QSpinBox::valueChanged, &poller, &LinePoller::setPeriodSeconds);
    connect(start_, &QPushButton::clicked, &poller, &LinePoller::start);
    connect(stop_, &QPushButton::clicked, &poller, &LinePoller::stop);
    connect(save_, &QPushButton::clicked, this, &LineViewWindow::save);
    auto* saveKey = new QShortcut(QKeySequence::Save, this);
    connect(saveKey, &QShortcut::activated, save_, &QPushButton::click);
    // Ctrl+C copies the selected rows whole, a tab between the cells.
    auto* copyKey = new QShortcut(QKeySequence::Copy, table_);
    // Limits the shortcut to when the table itself has the focus, so Ctrl+C in a spin box still
    // copies that box's text.
    copyKey->setContext(Qt::WidgetShortcut);
    connect(copyKey, &QShortcut::activated, this, [this] {
        const QString text = selectedText();
        if (!text.isEmpty())
            QGuiApplication::clipboard()->setText(text);
    });
    connect(table_, &QTableWidget::itemSelectionChanged, this, &LineViewWindow::onSelection);
    connect(&poller, &LinePoller::sensorsReset, this, &LineViewWindow::rebuild);
    connect(&poller, &LinePoller::sensorChanged, this, &LineViewWindow::showRow);
    connect(&poller, &LinePoller::statusChanged, this, &LineViewWindow::updateStatus);
    // The poller may have sensors and a state from before this window was made, so both are drawn
    // once without waiting for a signal.
    rebuild();
    updateStatus();
    scan_->setFocus(); // Space scans as soon as the window opens
}

QColor LineViewWindow::background(Severity severity) {
    switch (severity) {
    case Severity::Amber:
        return QColor(0xFF, 0xE0, 0x8A);
    case Severity::Red:
        return QColor(0xF5, 0xA0, 0xA0);
    case Severity::Normal:
        break;
    }
    // An invalid colour stands for "no colour of its own"; showRow does not ask for one at Normal
    // but clears the cell instead.
    return {};
}

void LineViewWindow::rebuild() {
    // Changing the row count can alter the selection. With the table's signals blocked, a new scan
    // or an inserted station does not reach onSelection and overwrite the device address.
    const QSignalBlocker block(table_);
    // The count is set first because showRow ignores rows beyond it. Each row is then written
    // again, as an insertion may have moved other sensors into existing rows.
    table_->setRowCount(static_cast<int>(poller_.sensors().size()));
    for (int row = 0; row < table_->rowCount(); ++row)
        showRow(row);
}

// Writes one row from the poller's texts. Cells are created the first time and reused after that,
// so frequent updates leave the selection alone; the table owns them once set.
void LineViewWindow::showRow(int row) {
    if (row < 0 || row >= table_->rowCount())
        return;
    const Severity severity = poller_.severity(row);
    const QString note = poller_.cellText(row, LinePoller::Note);
    const QString state = severity == Severity::Red     ? QStringLiteral("red")
                          : severity == Severity::Amber ? QStringLiteral("amber")
                                                        : QStringLiteral("answering");
    const QString summary =
        QStringLiteral("Station %1, %2").arg(poller_.cellText(row, LinePoller::Station), state) +
        (note.isEmpty() ? QString() : QStringLiteral(": ") + note);
    for (int c = 0; c < LinePoller::ColumnCount; ++c) {
        QTableWidgetItem* item = table_->item(row, c);
        if (!item) {
            item = new QTableWidgetItem;
            table_->setItem(row, c, item);
        }
        const QString text = poller_.cellText(row, c);
        item->setText(text);
        if (c != LinePoller::Note)
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        item->setToolTip(summary);
        // A screen reader hears the column with the value, and the row's
        // state at its first cell.
        item->setData(Qt::AccessibleTextRole,
                      c == LinePoller::Station
                          ? summary
                          : LinePoller::columnName(c) + QStringLiteral(": ") +
                                (text.isEmpty() ? QStringLiteral("none") : text));
        // Clears both colours so that a recovered station loses its amber or red and follows the
        // theme again. Coloured rows get black text, since a dark theme's light text would be hard
        // to read on these pale backgrounds.
        if (severity == Severity::Normal) {
            item->setData(Qt::BackgroundRole, QVariant());
            item->setData(Qt::ForegroundRole, QVariant());
        } else {
            item->setBackground(background(severity));
            item->setForeground(QColor(Qt::black));
        }
    }
}

void LineViewWindow::updateStatus() {
    status_->setText(poller_.statusText());
    // Taken before any button is disabled, because Qt moves the focus away from a widget as it
    // goes grey and the old holder could not be found afterwards.
    QWidget* had = focusWidget();
    const bool scanning = poller_.scanning();
    scan_->setEnabled(!scanning);
    stopScan_->setEnabled(scanning);
    start_->setEnabled(!poller_.running() && !scanning && !poller_.sensors().empty());
    stop_->setEnabled(poller_.running());
    // A button that went grey hands the keyboard to the one that undoes it
    // (Scan to Stop scan, and so on), not to whatever comes next.
    if (had && !had->isEnabled()) {
        QPushButton* next = had == scan_       ? stopScan_
                            : had == stopScan_ ? (start_->isEnabled() ? start_ : scan_)
                            : had == start_    ? stop_
                            : had == stop_     ? start_
                                               : nullptr;
        if (next && next->isEnabled())
            next->setFocus();
    }
    // Follows a period set from elsewhere. setValue reports back to setPeriodSeconds, which finds
    // the same value and stops there.
    if (period_->value() != poller_.periodSeconds())
        period_->setValue(poller_.periodSeconds());
}

// Copies the current row's station to the main window. The current cell can lie in a row just
// deselected, for instance by Ctrl+click, so the row must also be selected; with several rows
// selected, the current one counts.
void LineViewWindow::onSelection() {
    const QModelIndex current = table_->currentIndex();
    if (!current.isValid() || !table_->selectionModel()->isRowSelected(current.row()))
        return;
    main_.setStationText(poller_.cellText(current.row(), LinePoller::Station));
}

QString LineViewWindow::selectedText() const {
    QModelIndexList rows = table_->selectionModel()->selectedRows();
    // selectedRows() promises no order, so the rows are sorted to be copied as they stand in the
    // table.
    std::sort(rows.begin(), rows.end());
    QStringList text;
    for (const QModelIndex& row : rows) {
        QStringList cells;
        for (int c = 0; c < LinePoller::ColumnCount; ++c)
            cells << poller_.cellText(row.row(), c);
        text << cells.join(QLatin1Char('\t'));
    }
    // Each row ends with a line break, the last included. With nothing selected the result is
    // empty, and the caller then leaves the clipboard as it was.
    return text.isEmpty() ? QString() : text.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// An empty text from writeWholeFile means success; otherwise it is the reason, which goes into the
// message. The caller gets false but need not report the failure again.
bool LineViewWindow::saveTo(const QString& path) {
    const QString why = writeWholeFile(path, poller_.asCsv());
    if (why.isEmpty())
        return true;
    main_.showMessage(saveFailedText(QStringLiteral("The line view"), path, why));
    return false;
}

// An empty path means no file was chosen, and nothing is written. The suggested name has hours and
// minutes without a colon, which Windows does not allow in file names.
void LineViewWindow::save() {
    const QString path = chooseSavePath(
        this, QStringLiteral("Save line view"),
        QStringLiteral("velmor-line-%1.csv")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmm"))),
        {QStringLiteral("CSV (*.csv)")});
    if (!path.isEmpty())
        saveTo(path);
}

} // namespace velmor
