// The line view: a scan of a range of stations at the port's rate, then
// every sensor found in one table with its readings and its health since
// the scan, polled in turn at a period the operator picks. Every request
// goes through the link's one road like a click, and each takes its ending
// from its own completion; the health bookkeeping is record/line_health.h.
#pragma once

#include "protocol/frames.h"
#include "record/line_health.h"
#include "road/answer_window.h"
#include "road/request_road.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace velmor {

class RecordHost;

// One sensor found by the scan, as last read.
struct LineSensor {
    std::uint8_t station = 0;
    std::optional<std::uint32_t> id;
    std::optional<double> temperature; // °C
    std::optional<double> humidity;    // %RH
};

class LinePoller : public QObject {
    Q_OBJECT
public:
    // 0 s: as fast as the line allows; otherwise a round every 1 s to 1 h.
    static constexpr int kMaxPeriodS = 3600;
    static constexpr int kFirstStation = 1;
    static constexpr int kLastStation = 255;

    enum class Pause { None, PortClosed, Searching };
    enum Column {
        Station,
        Id,
        Temperature,
        Humidity,
        Requests,
        Answers,
        NoAnswers,
        Damaged,
        Refusals,
        MedianMs,
        SlowestMs,
        Note,
        ColumnCount
    };

    explicit LinePoller(RecordHost& host);

    // Scans stations from..to (the listed sensors are forgotten, polling
    // stops); false when the port is closed.
    bool scan(int from, int to);
    // Ends the scan now, with what it has found.
    void stopScan();
    bool scanning() const { return scanning_; }
    // How long the scan listens to a station now, in ms.
    // The window the scan gives each station's ID read (8 bytes, answered by 9).
    HealthMs answerWindowMs() const { return window_.windowMs(8, kIdAnswerBytes); }
    static constexpr std::size_t kIdAnswerBytes = 5 + 2 * 2;

    int periodSeconds() const { return periodS_; }
    void setPeriodSeconds(int seconds);
    void start();
    void stop();
    bool running() const { return running_; }
    Pause pause() const { return pause_; }
    QString statusText() const;

    const std::vector<LineSensor>& sensors() const { return sensors_; }
    const LineHealth& health() const { return health_; }
    int rowOf(std::uint8_t station) const;
    static QString columnName(int column);
    QString cellText(int row, int column) const;
    Severity severity(int row) const;
    // One row per sensor, the table's columns.
    QByteArray asCsv() const;

signals:
    // Rows were added or removed.
    void sensorsReset();
    void sensorChanged(int row);
    void statusChanged();

private:
    struct Asked {
        std::uint8_t station;
        std::uint16_t reg;
    };
    void askNextStation();
    void scanEnded(const QString& why);
    void tick();
    void armNext();
    void pollNext();
    void updatePause();
    // Submits a read for the scan or a poll; ended gets its outcome.
    void submit(std::uint8_t station, std::uint16_t reg, std::uint16_t count,
                std::optional<int> timeoutMs);
    void onEnded(std::uint64_t seq, Asked asked, const road::Outcome& outcome);
    void onFrameHeard(const Frame& frame, FrameRole role, const Frame& request, qint64 ms);
    void take(Asked asked, const Frame& answer);
    void found(std::uint8_t station);
    void changed(std::uint8_t station);

    RecordHost& host_;
    LineHealth health_;
    std::vector<LineSensor> sensors_;
    road::AnswerWindow window_{road::Line(9600)};
    // Requests of ours that went unanswered: a late answer of one of them
    // is counted, one of another's request is not.
    std::vector<Frame> unanswered_;
    std::uint64_t seq_ = 0;
    bool waiting_ = false; // a request of ours is on the road

    bool scanning_ = false;
    int scanFrom_ = 1, scanTo_ = 247, scanNext_ = 1;
    qint64 scanStartMs_ = 0;
    QString scanResult_;

    bool running_ = false;
    int periodS_ = 1;
    QTimer schedule_;
    QTimer searchWatch_;
    qint64 nextDue_ = 0;
    Pause pause_ = Pause::None;
    std::vector<std::uint8_t> round_;
    std::size_t roundAt_ = 0;
    bool inRound_ = false;
    int skipped_ = 0;
};

// The non-modal window "Line view".
class LineViewWindow : public QWidget {
    Q_OBJECT
public:
    LineViewWindow(RecordHost& main, LinePoller& poller, QWidget* parent = nullptr);

    bool saveTo(const QString& path);
    void save();
    // The selected rows as the clipboard gets them: cells split by tabs.
    QString selectedText() const;

    QSpinBox* fromBox() const { return from_; }
    QSpinBox* toBox() const { return to_; }
    QSpinBox* periodBox() const { return period_; }
    QPushButton* scanButton() const { return scan_; }
    QPushButton* stopScanButton() const { return stopScan_; }
    QPushButton* startButton() const { return start_; }
    QPushButton* stopButton() const { return stop_; }
    QLabel* statusLabel() const { return status_; }
    QTableWidget* table() const { return table_; }

    // The colours of amber and red rows (the note says the same in words).
    static QColor background(Severity severity);

private:
    void rebuild();
    void showRow(int row);
    void updateStatus();
    void onSelection();

    RecordHost& main_;
    LinePoller& poller_;
    QSpinBox *from_, *to_, *period_;
    QPushButton *scan_, *stopScan_, *start_, *stop_, *save_;
    QLabel* status_;
    QTableWidget* table_;
};

} // namespace velmor
