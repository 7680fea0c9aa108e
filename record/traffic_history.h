// The traffic history: every frame sent and received since the program
// started, with its time of day to the millisecond, what it meant and the
// response time of each answer; search rates and port events as lines of
// their own. Past a limit the oldest lines go, a hundredth of the limit at
// a time, so memory stays bounded.
#pragma once

#include "link/serial_link.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <optional>

class QLabel;
class QPushButton;
class QTableView;

namespace velmor {

class RecordHost;

// A line keeps the facts; its words are built from them only when the line
// is shown or saved, not for every frame on the line.
struct HistoryLine {
    enum class Kind : std::uint8_t { Sent, Received, Note };
    qint64 msecs = 0; // since the epoch (UTC)
    Kind kind = Kind::Note;
    FrameRole role = FrameRole::Reply; // of a frame received
    std::int32_t responseMs = -1;      // answers only
    QByteArray bytes;                  // as they went on the wire
    // The frame they carried where a transport frames it its own way
    // (Modbus TCP); empty: bytes are the frame.
    QByteArray frame;
    // Of a frame received: the request in flight (shared with its Sent line;
    // empty for an unrequested frame).
    QByteArray request;
    // The words of a note, or of a line rewritten since (overrides the rest).
    QString note;

    // What the line meant, in words ("read temperature → 25.0 °C").
    QString meaning() const;
    const QByteArray& frameBytes() const { return frame.isEmpty() ? bytes : frame; }
};

class TrafficHistory : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Time, Direction, Bytes, Response, Meaning, ColumnCount };
    static constexpr qsizetype kDefaultLimit = 100000;

    explicit TrafficHistory(qsizetype limit = kDefaultLimit, QObject* parent = nullptr);

    qsizetype limit() const { return limit_; }
    qsizetype lineCount() const { return static_cast<qsizetype>(lines_.size()); }
    const HistoryLine& line(qsizetype row) const { return lines_[static_cast<std::size_t>(row)]; }
    // Lines that went past the limit since the last Clear.
    qint64 droppedLines() const { return dropped_; }

    // Milliseconds since the epoch, from a steady clock: times never go back.
    qint64 now() const { return startMsecs_ + clock_.elapsed(); }

    // Adds a line (a "date" line first when the day has changed).
    void append(HistoryLine line);
    // Rewrites the meaning of the last line.
    void amendLast(const QString& meaning);
    void clear();

    // The text of a cell as the window shows it.
    QString cellText(qsizetype row, int column) const;
    static QString columnTitle(int column);

    // The lines as shown, columns padded; or as CSV with full ISO 8601 times.
    QByteArray asText() const;
    QByteArray asCsv() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    void push(HistoryLine line);

    qsizetype limit_;
    std::deque<HistoryLine> lines_;
    qint64 dropped_ = 0;
    qint64 startMsecs_;
    QElapsedTimer clock_;
    qint64 nextMidnight_ = 0; // the next line at or after this starts a day
};

// Records what the window's link does into a history.
class TrafficRecorder : public QObject {
    Q_OBJECT
public:
    TrafficRecorder(RecordHost& window, TrafficHistory& history);

private:
    void note(const QString& text);
    QString portName() const;

    RecordHost& window_;
    TrafficHistory& history_;
    bool wasOpen_ = false;
    qint64 writtenAt_ = -1; // of the request in flight
    QByteArray written_;    // its bytes, shared by the lines of its answers
    QElapsedTimer sinceWritten_;
};

// The non-modal window "Traffic history".
class TrafficHistoryWindow : public QWidget {
    Q_OBJECT
public:
    TrafficHistoryWindow(RecordHost& main, TrafficHistory& history, QWidget* parent = nullptr);
    ~TrafficHistoryWindow() override;

    QTableView* view() const { return view_; }
    // Whether the view keeps the newest line in sight.
    bool following() const { return follow_; }

private:
    void updateCount();

    RecordHost& main_;
    TrafficHistory& history_;
    QTableView* view_;
    QLabel* count_;
    QPushButton* clear_;
    QPushButton* save_;
    bool follow_ = true;
    QTimer countLater_;
};

// Saves the history as shown, as CSV or as text; a failure is told in one
// of the window's message boxes. Returns whether the file was written.
bool saveHistory(RecordHost& main, const TrafficHistory& history, const QString& path, bool asCsv);
// The file dialog (text or CSV), then saveHistory.
void saveHistoryAs(QWidget* parent, RecordHost& main, const TrafficHistory& history);

} // namespace velmor
