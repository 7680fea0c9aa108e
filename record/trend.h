// The trend: temperature and humidity polled at a period the operator picks,
// through the link's one-request-at-a-time road (so the operator's clicks
// wait their turn and get their own answers), kept poll by poll, plotted and
// saved as CSV.
#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QSpinBox;

namespace velmor {

class RecordHost;
class TrendPlot;

struct TrendPoll {
    qint64 msecs = 0;                  // when the poll began, since the epoch (UTC)
    std::optional<double> temperature; // °C; none for "Error" or no answer
    std::optional<double> humidity;    // %RH
    QString note;                      // why a value is missing, or empty
    bool afterGap = false;             // polling was stopped or paused before it
};

// Whether the plot draws poll i when it keeps every stride-th poll: always
// the newest, the polls on either side of a missing value or a pause (so a
// gap stays a gap and a lone reading still shows) and every stride-th.
bool keepInPlot(const std::deque<TrendPoll>& polls, std::size_t i, std::size_t stride);

class TrendPoller : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinPeriodS = 1;
    static constexpr int kMaxPeriodS = 3600;
    static constexpr qsizetype kDefaultLimit = 100000;

    enum class Pause { None, PortClosed, Searching, BadAddress };
    enum class Quantity { Temperature, Humidity };
    struct Stats {
        std::optional<double> last, min, max, mean;
        int readings = 0; // values in the record
        int missing = 0;  // polls without a value
    };

    explicit TrendPoller(RecordHost& window, qsizetype limit = kDefaultLimit);

    int periodSeconds() const { return periodMs_ / 1000; }
    // 1 s to 1 h; a running trend keeps its schedule from the next poll on.
    void setPeriodSeconds(int seconds);
    void start();
    void stop();
    bool running() const { return schedule_.isActive(); }
    bool polling() const { return phase_ != Phase::Idle; }
    Pause pause() const { return pause_; }
    QString statusText() const;

    const std::deque<TrendPoll>& polls() const { return polls_; }
    qsizetype limit() const { return limit_; }
    void clear();
    Stats stats(Quantity quantity) const;
    // One row per poll: ISO 8601 local time with its UTC offset, values with
    // "." and one decimal, empty cells for missing values.
    QByteArray asCsv() const;

signals:
    void pollAdded();
    // The oldest polls went past the limit, or Clear.
    void pollsReset();
    void statusChanged();

private:
    enum class Phase { Idle, Temperature, Humidity };

    void tick();
    void armNext();
    void updatePause();
    void submitReading();
    void finishReading(std::uint64_t seq, std::optional<double> value, const QString& why);
    void finishPoll();

    RecordHost& window_;
    qsizetype limit_;
    int periodMs_ = 1000;
    QTimer schedule_;    // fires at the due time of the next poll
    QTimer searchWatch_; // while paused for AUTO Find: when it has ended
    qint64 nextDue_ = 0; // steady clock, ms
    Pause pause_ = Pause::None;
    bool gap_ = true; // the next poll comes after a stop or pause
    int skipped_ = 0; // ticks that found the last poll still waiting

    Phase phase_ = Phase::Idle;
    TrendPoll current_;
    std::uint8_t station_ = 0;
    std::uint64_t seq_ = 0; // the reading asked for last
    bool resolved_ = true;  // the reading seq_ has its outcome

    std::deque<TrendPoll> polls_;
};

// The non-modal window "Trend".
class TrendWindow : public QWidget {
    Q_OBJECT
public:
    TrendWindow(RecordHost& main, TrendPoller& poller, QWidget* parent = nullptr);

    // Saves the polls as CSV; a failure is told in a message box.
    bool saveTo(const QString& path);
    void save();

    // What the plot draws, in data units (x: ms since the epoch, y: the
    // value): one run of points per line.
    std::vector<std::vector<QPointF>> segments(TrendPoller::Quantity q) const;
    TrendPlot* plot() const { return plot_; }
    QSpinBox* periodBox() const { return period_; }
    QPushButton* startButton() const { return start_; }
    QPushButton* stopButton() const { return stop_; }
    QLabel* statusLabel() const { return status_; }
    QString statsText(TrendPoller::Quantity q) const;

    // The plot draws at most about this many polls (and no more than two a
    // pixel of its width): beyond it, every second one of those drawn goes
    // (the figures and the CSV keep every poll), so a trend left running
    // for a day costs no more drawing than one of an hour.
    void setPlotLimit(std::size_t polls);
    // 1 while every poll is drawn, then 2, 4, ...
    std::size_t plotStride() const;

private:
    void onPollAdded();
    void onPollsReset();
    void updateStats();
    void updateStatus();

    RecordHost& main_;
    TrendPoller& poller_;
    QSpinBox* period_;
    QPushButton *start_, *stop_, *clear_, *save_;
    QLabel* status_;
    TrendPlot* plot_;
    std::array<std::array<QLabel*, 4>, 2> figures_{}; // last, min, max, mean
};

} // namespace velmor
