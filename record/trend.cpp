/*
 * Polls temperature and humidity at a fixed period and shows the results as plot, figures and CSV.
 * A timer drives tick, which starts a poll; a poll is two requests in turn, whose outcomes come
 * back through a callback into current_ and end as one entry in polls_. phase_ keeps a second poll
 * from starting while one is under way, and gap_ carries a break in polling over to the next poll.
 * The window acts on the poller through its slots and refreshes on its signals: pollAdded for one
 * more entry, pollsReset when entries were removed, statusChanged for the state.
 */
#include "record/trend.h"

#include "protocol/exceptions.h"
#include "record/record_files.h"
#include "record/record_host.h"
#include "record/traffic_words.h"
#include "record/trend_plot.h"
#include "sensor/register_map.h"
#include "sensor/value_text.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

namespace velmor {

namespace {

// Counts from the first call and is used for scheduling only. Being steady, it keeps a change of
// the computer's time from bunching or delaying polls; the time stored with a poll comes from the
// wall clock instead.
qint64 steadyMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// A missing value becomes an empty cell, which cannot be mistaken for a reading of 0.0.
QString decimal(std::optional<double> value) {
    return value ? QString::number(*value, 'f', 1) : QString();
}

} // namespace

// At least two polls are kept, so that finishPoll still has a front entry to mark after it has
// dropped the oldest.
TrendPoller::TrendPoller(RecordHost& window, qsizetype limit)
    : QObject(&window), window_(window), limit_(std::max<qsizetype>(limit, 2)) {
    setObjectName(QStringLiteral("trendPoller"));
    // Single shot, because armNext works out each delay anew from nextDue_. A repeating timer
    // would not follow the grid once a timeout came late.
    schedule_.setSingleShot(true);
    schedule_.setTimerType(Qt::PreciseTimer);
    connect(&schedule_, &QTimer::timeout, this, &TrendPoller::tick);
    // While a search runs the state is looked at again four times a second, so that the pause ends
    // soon after the search does even if no signal arrives at that moment.
    searchWatch_.setInterval(250);
    connect(&searchWatch_, &QTimer::timeout, this, &TrendPoller::updatePause);

    connect(&window.link, &SerialLink::portStateChanged, this, &TrendPoller::updatePause);
    connect(&window, &RecordHost::searchRateTried, this, &TrendPoller::updatePause);
}

// Returning early on an unchanged period also ends the circle with the window, where statusChanged
// sets the spin box and the spin box calls back here. While running, the grid starts afresh: after
// a change to 10 s the next poll is due 10 s from now.
void TrendPoller::setPeriodSeconds(int seconds) {
    seconds = std::clamp(seconds, kMinPeriodS, kMaxPeriodS);
    if (seconds * 1000 == periodMs_)
        return;
    periodMs_ = seconds * 1000;
    if (running()) {
        nextDue_ = steadyMs() + periodMs_;
        armNext();
    }
    emit statusChanged();
}

void TrendPoller::start() {
    if (running())
        return;
    // The first poll after a start must not be joined by a line to those from before the stop.
    gap_ = true;
    skipped_ = 0;
    // Due at once, but still through the timer: the first tick comes from the event loop after
    // start has returned.
    nextDue_ = steadyMs();
    armNext();
    emit statusChanged();
}

// A poll under way is not cancelled: phase_ stays as it is, so the poll finishes and is added
// after the stop. If polling is started again before that, ticks count as skipped until it is
// done.
void TrendPoller::stop() {
    schedule_.stop();
    searchWatch_.stop();
    pause_ = Pause::None;
    emit statusChanged();
}

void TrendPoller::armNext() {
    // An overdue time gives a negative difference, which is raised to 0 so the timer fires at the
    // next chance.
    schedule_.start(static_cast<int>(std::max<qint64>(0, nextDue_ - steadyMs())));
}

void TrendPoller::updatePause() {
    if (!running())
        return;
    // The first reason that applies wins. A search comes before the port state, so a port that is
    // closed during a search is still reported as searching.
    Pause now = Pause::None;
    if (window_.searching())
        now = Pause::Searching;
    else if (!window_.link.MSComm1.PortOpen())
        now = Pause::PortClosed;
    else if (!parseWholeNumber(window_.stationText().toStdString(), 0, 255).value)
        now = Pause::BadAddress;
    if (now == Pause::Searching)
        searchWatch_.start();
    else
        searchWatch_.stop();
    // Set on every check while paused, not only when the pause begins, so the next poll that does
    // start is marked as following a gap. The signal goes out only when the reason changes.
    if (now != Pause::None)
        gap_ = true;
    if (now != pause_) {
        pause_ = now;
        emit statusChanged();
    }
}

void TrendPoller::tick() {
    // The schedule keeps to its grid: start + n periods, whatever a poll took.
    const qint64 now = steadyMs();
    // Missed turns are passed over rather than made up. With a period of 5000, a turn due at 10000
    // and now at 21000, nextDue_ goes to 25000 and one poll is made, not three.
    while (nextDue_ <= now)
        nextDue_ += periodMs_;
    // Armed before the early returns below. That keeps the schedule going through pauses and
    // skipped turns, so polling resumes by itself at the next turn.
    armNext();
    // Checked at each turn because no signal is connected here for edits of the station text.
    updatePause();
    if (pause_ != Pause::None)
        return;
    // The previous poll has not ended. This turn is counted and dropped; it adds no entry and does
    // not mark a gap.
    if (phase_ != Phase::Idle) {
        ++skipped_;
        emit statusChanged();
        return;
    }
    // Dereferenced without a test: this relies on updatePause having just accepted the same text
    // with the same range.
    const auto station = parseWholeNumber(window_.stationText().toStdString(), 0, 255).value;
    station_ = static_cast<std::uint8_t>(*station);
    current_ = TrendPoll{};
    // Both readings share the time at which the poll began, not the times of their answers.
    current_.msecs = QDateTime::currentMSecsSinceEpoch();
    // The mark is moved into the poll and then cleared, so only the first poll after a break
    // carries it.
    current_.afterGap = gap_;
    gap_ = false;
    phase_ = Phase::Temperature;
    submitReading();
}

void TrendPoller::submitReading() {
    const std::uint16_t reg = phase_ == Phase::Temperature ? reg::Temperature : reg::Humidity;
    // Each request gets a number of its own, which its callback carries. finishReading compares it
    // to tell the current request from an earlier one.
    const std::uint64_t seq = ++seq_;
    resolved_ = false;
    // The reading is what the road says of this request, and of no other.
    window_.link.submit({readRequest(station_, reg, 1), pending::None, this},
                        SerialLink::Place::InTurn, this, [this, seq](const road::Outcome& outcome) {
                            using Kind = road::Outcome::Kind;
                            // Each outcome must end in finishReading. If one did not, phase_ would
                            // never return to Idle and every later turn would be skipped.
                            switch (outcome.kind) {
                            case Kind::Answered: {
                                std::optional<double> value;
                                // Seven bytes are the least for one register: the five around the
                                // value plus its two, at offsets 3 and 4. A shorter frame leaves
                                // the value empty and is noted as "Error", like the sensor's own
                                // no-reading mark.
                                if (outcome.frame.size() >= 7)
                                    value = measurementValue(outcome.frame[3], outcome.frame[4]);
                                finishReading(seq, value,
                                              value ? QString() : QStringLiteral("Error"));
                                return;
                            }
                            case Kind::Refused:
                                finishReading(seq, std::nullopt,
                                              QString::fromStdString(exceptionText(outcome.code)));
                                return;
                            case Kind::NoAnswer:
                            case Kind::Damaged:
                                finishReading(seq, std::nullopt, QStringLiteral("no answer"));
                                return;
                            case Kind::LineLost:
                            case Kind::Cancelled:
                                finishReading(seq, std::nullopt, QStringLiteral("port closed"));
                                return;
                            }
                        });
}

void TrendPoller::finishReading(std::uint64_t seq, std::optional<double> value,
                                const QString& why) {
    // Takes one result for each request. An outcome of an earlier request, or a second one for
    // this request, would otherwise fill the wrong quantity or move the phase twice.
    if (seq != seq_ || resolved_)
        return;
    resolved_ = true;
    const bool temperature = phase_ == Phase::Temperature;
    (temperature ? current_.temperature : current_.humidity) = value;
    // The reasons of both readings are joined in one note, such as "temperature: no answer;
    // humidity: no answer". A failed temperature does not end the poll; humidity is still asked
    // for.
    if (!value) {
        const QString what =
            (temperature ? QStringLiteral("temperature: ") : QStringLiteral("humidity: ")) + why;
        current_.note =
            current_.note.isEmpty() ? what : current_.note + QStringLiteral("; ") + what;
    }
    if (temperature) {
        // Set before the queued call, so a tick that comes in between still finds the poll under
        // way.
        phase_ = Phase::Humidity;
        // The next request goes out from the event loop, not from inside the
        // wait of the one just answered.
        QMetaObject::invokeMethod(this, &TrendPoller::submitReading, Qt::QueuedConnection);
        return;
    }
    finishPoll();
}

void TrendPoller::finishPoll() {
    // Idle before any signal goes out, so a slot that looks at the poller sees the poll as
    // finished. Polls without a single value are stored too, since they make the gaps and the
    // count of missing readings.
    phase_ = Phase::Idle;
    polls_.push_back(current_);
    if (static_cast<qsizetype>(polls_.size()) > limit_) {
        // The oldest hundredth goes at once, so the plot is laid out anew
        // only now and then.
        const qsizetype drop = std::max<qsizetype>(1, limit_ / 100);
        // With a limit of 1000, the 1001st poll removes the oldest 10 and leaves 991. The new
        // front is marked as following a gap because its predecessor is gone. pollsReset covers
        // the added poll as well, hence the return before pollAdded.
        polls_.erase(polls_.begin(), polls_.begin() + drop);
        polls_.front().afterGap = true;
        emit pollsReset();
        return;
    }
    emit pollAdded();
}

// Polling goes on. A poll under way at this moment is still added afterwards, as the first entry
// of the emptied list.
void TrendPoller::clear() {
    polls_.clear();
    gap_ = true;
    skipped_ = 0;
    emit pollsReset();
    emit statusChanged();
}

QString TrendPoller::statusText() const {
    if (!running())
        return QStringLiteral("Stopped");
    QString text;
    // The pause reasons return at once, so the number of skipped polls shows only while polling is
    // active.
    switch (pause_) {
    case Pause::PortClosed:
        return QStringLiteral("Paused: the port is closed; polling goes on when it is open");
    case Pause::Searching:
        return QStringLiteral("Paused: AUTO Find is running; polling goes on when it has ended");
    case Pause::BadAddress:
        return QStringLiteral("Paused: \"Device address\" must be a whole number from 0 to 255");
    case Pause::None:
        break;
    }
    text = QStringLiteral("Polling every %1 s").arg(periodSeconds());
    if (skipped_ > 0)
        text += QStringLiteral(" (%1 polls skipped: the previous poll was still waiting for "
                               "its answer)")
                    .arg(skipped_);
    return text;
}

// Goes through all the polls kept. Readings of 25.0, missing and 26.0 give two readings, one
// missing and a mean of 25.5; the missing one does not count as 0. With no reading at all the
// optional figures stay empty.
TrendPoller::Stats TrendPoller::stats(Quantity quantity) const {
    Stats s;
    double sum = 0;
    for (const TrendPoll& p : polls_) {
        const std::optional<double>& v =
            quantity == Quantity::Temperature ? p.temperature : p.humidity;
        if (!v) {
            ++s.missing;
            continue;
        }
        ++s.readings;
        sum += *v;
        // Polls are stored oldest first, so this ends as the newest actual reading, which may be
        // older than the newest poll.
        s.last = v;
        s.min = s.min ? std::min(*s.min, *v) : *v;
        s.max = s.max ? std::max(*s.max, *v) : *v;
    }
    if (s.readings > 0)
        s.mean = sum / s.readings;
    return s;
}

QByteArray TrendPoller::asCsv() const {
    // The command line's watch has the same columns, with the station too.
    QString out = csvLine({QStringLiteral("time"), QStringLiteral("temperature"),
                           QStringLiteral("humidity"), QStringLiteral("note")});
    for (const TrendPoll& p : polls_)
        out += csvLine({csvTimeText(p.msecs), decimal(p.temperature), decimal(p.humidity), p.note});
    return out.toUtf8();
}

// ---------------------------------------------------------------------------

TrendWindow::TrendWindow(RecordHost& main, TrendPoller& poller, QWidget* parent)
    : QWidget(parent, Qt::Window), main_(main), poller_(poller) {
    setObjectName(QStringLiteral("trend"));
    setWindowTitle(QStringLiteral("Trend"));
    resize(780, 540);

    auto* periodLabel = new QLabel(QStringLiteral("Poll every"), this);
    period_ = new QSpinBox(this);
    period_->setObjectName(QStringLiteral("trendPeriod"));
    period_->setRange(TrendPoller::kMinPeriodS, TrendPoller::kMaxPeriodS);
    period_->setSuffix(QStringLiteral(" s"));
    // Set before the signal is connected below, so opening the window does not change the poller.
    period_->setValue(poller.periodSeconds());
    period_->setAccessibleName(QStringLiteral("Poll every, seconds (1 to 3600)"));
    periodLabel->setBuddy(period_);
    start_ = new QPushButton(QStringLiteral("Start"), this);
    start_->setObjectName(QStringLiteral("trendStart"));
    start_->setAccessibleName(QStringLiteral("Start polling temperature and humidity"));
    stop_ = new QPushButton(QStringLiteral("Stop"), this);
    stop_->setObjectName(QStringLiteral("trendStop"));
    stop_->setAccessibleName(QStringLiteral("Stop polling"));
    clear_ = new QPushButton(QStringLiteral("Clear"), this);
    clear_->setObjectName(QStringLiteral("trendClear"));
    clear_->setAccessibleName(QStringLiteral("Clear the trend"));
    save_ = new QPushButton(QStringLiteral("Save as CSV\u2026"), this);
    save_->setObjectName(QStringLiteral("trendSave"));
    save_->setAccessibleName(QStringLiteral("Save the trend as CSV"));
    save_->setToolTip(QStringLiteral("Ctrl+S"));
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("trendStatus"));

    auto* controls = new QHBoxLayout;
    controls->addWidget(periodLabel);
    controls->addWidget(period_);
    controls->addWidget(start_);
    controls->addWidget(stop_);
    controls->addWidget(status_, 1);
    controls->addWidget(clear_);
    controls->addWidget(save_);

    auto* figures = new QGridLayout;
    const QStringList heads{QStringLiteral("last"), QStringLiteral("min"), QStringLiteral("max"),
                            QStringLiteral("mean")};
    for (int c = 0; c < 4; ++c)
        figures->addWidget(new QLabel(heads[c], this), 0, c + 1, Qt::AlignRight);
    auto figureRow = [&](TrendPoller::Quantity q, int row, const QString& name,
                         const char* objectName) {
        auto* label = new QLabel(name, this);
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, TrendPlot::colour(q));
        label->setPalette(p);
        figures->addWidget(label, row, 0);
        for (int c = 0; c < 4; ++c) {
            // A reference into figures_, so the label made next is stored for updateStats. Grid
            // rows 1 and 2 become indices 0 and 1, since row 0 holds the headings.
            QLabel*& figure = figures_[static_cast<std::size_t>(row - 1)][c];
            figure = new QLabel(this);
            figure->setObjectName(QStringLiteral("%1_%2").arg(QLatin1String(objectName), heads[c]));
            figure->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // Wide enough for a long value, so the columns do not shift as the numbers change.
            figure->setMinimumWidth(
                fontMetrics().horizontalAdvance(QStringLiteral("-0000.00 %RH")));
            figures->addWidget(figure, row, c + 1);
        }
    };
    figureRow(TrendPoller::Quantity::Temperature, 1, QStringLiteral("Temperature (\u00B0C)"),
              "temperature");
    figureRow(TrendPoller::Quantity::Humidity, 2, QStringLiteral("Humidity (%RH)"), "humidity");
    // Column 5 holds no figure; it takes the spare width and keeps the others together on the
    // left.
    figures->setColumnStretch(5, 1);
    auto* limit = new QLabel(
        QStringLiteral("Missed answers and \"Error\" readings show as gaps. Keeps the last %1 "
                       "polls; older ones are dropped.")
            .arg(poller.limit()),
        this);
    figures->addWidget(limit, 3, 0, 1, 6);

    plot_ = new TrendPlot(poller.polls(), this);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addLayout(figures);
    layout->addWidget(plot_, 1);

    connect(period_, &QSpinBox::valueChanged, &poller, &TrendPoller::setPeriodSeconds);
    connect(start_, &QPushButton::clicked, &poller, &TrendPoller::start);
    connect(stop_, &QPushButton::clicked, &poller, &TrendPoller::stop);
    connect(clear_, &QPushButton::clicked, &poller, &TrendPoller::clear);
    connect(save_, &QPushButton::clicked, this, &TrendWindow::save);
    auto* saveKey = new QShortcut(QKeySequence::Save, this);
    // Goes through the button, so the key does what a click does and nothing while the button is
    // disabled.
    connect(saveKey, &QShortcut::activated, save_, &QPushButton::click);
    connect(&poller, &TrendPoller::statusChanged, this, &TrendWindow::updateStatus);
    connect(&poller, &TrendPoller::pollAdded, this, &TrendWindow::onPollAdded);
    connect(&poller, &TrendPoller::pollsReset, this, &TrendWindow::onPollsReset);
    // The poller may already hold polls or be running when the window is made, and its signals
    // tell only of later changes.
    updateStats();
    updateStatus();
    start_->setFocus(); // Space starts polling as soon as the window opens
}

// Thins the plot without hiding a gap. With stride 4, 13 polls and a value missing at 6, the polls
// 0, 4, 5, 6, 7, 8 and 12 are kept. The first test also lets through index 0 and the last index,
// so i - 1 and i + 1 below stay within the list.
bool keepInPlot(const std::deque<TrendPoll>& polls, std::size_t i, std::size_t stride) {
    auto missing = [&polls](std::size_t k) { return !polls[k].temperature || !polls[k].humidity; };
    if (stride <= 1 || i % stride == 0 || i + 1 >= polls.size())
        return true;
    // Where a line ends or begins: a missing value, the first poll after a
    // pause, and the polls just before either or just after a missing value.
    if (missing(i) || polls[i].afterGap || missing(i - 1))
        return true;
    return missing(i + 1) || polls[i + 1].afterGap;
}

void TrendWindow::setPlotLimit(std::size_t polls) {
    plot_->setPlotLimit(polls);
}

std::size_t TrendWindow::plotStride() const {
    return plot_->plotStride();
}

std::vector<std::vector<QPointF>> TrendWindow::segments(TrendPoller::Quantity q) const {
    return plot_->segments(q);
}

void TrendWindow::onPollAdded() {
    plot_->pollAdded();
    updateStats();
}

void TrendWindow::onPollsReset() {
    plot_->pollsReset();
    updateStats();
}

// Reads the labels rather than the poller, so it gives the figures exactly as displayed, in the
// order last, min, max, mean.
QString TrendWindow::statsText(TrendPoller::Quantity q) const {
    QStringList parts;
    for (QLabel* l : figures_[q == TrendPoller::Quantity::Temperature ? 0 : 1])
        parts << l->text();
    return parts.join(QLatin1Char(' '));
}

void TrendWindow::updateStats() {
    auto show = [](std::array<QLabel*, 4>& figures, const TrendPoller::Stats& s) {
        // The order must match the headings set in the constructor. A figure without a value shows
        // a dash.
        const std::array<std::optional<double>, 4> values{s.last, s.min, s.max, s.mean};
        for (int i = 0; i < 4; ++i)
            figures[i]->setText(values[i] ? QString::number(*values[i], 'f', 1)
                                          : QStringLiteral("\u2014"));
    };
    show(figures_[0], poller_.stats(TrendPoller::Quantity::Temperature));
    show(figures_[1], poller_.stats(TrendPoller::Quantity::Humidity));
}

void TrendWindow::updateStatus() {
    status_->setText(poller_.statusText());
    start_->setEnabled(!poller_.running());
    stop_->setEnabled(poller_.running());
    // Follows a period set elsewhere than in this window. The spin box then calls setPeriodSeconds
    // with the value already in force, which returns without another signal.
    if (period_->value() != poller_.periodSeconds())
        period_->setValue(poller_.periodSeconds());
}

bool TrendWindow::saveTo(const QString& path) {
    // An empty string means the file was written; otherwise it holds the reason, which goes into
    // the message.
    const QString why = writeWholeFile(path, poller_.asCsv());
    if (why.isEmpty())
        return true;
    main_.showMessage(saveFailedText(QStringLiteral("The trend"), path, why));
    return false;
}

// The suggested name carries the local time to the minute, without a colon, which Windows does not
// allow in file names. An empty path means nothing was chosen. The result of saveTo can be ignored
// because it reports a failure itself.
void TrendWindow::save() {
    const QString path = chooseSavePath(
        this, QStringLiteral("Save trend"),
        QStringLiteral("velmor-trend-%1.csv")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmm"))),
        {QStringLiteral("CSV (*.csv)")});
    if (!path.isEmpty())
        saveTo(path);
}

} // namespace velmor
