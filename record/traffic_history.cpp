/*
 * Keeps a bounded list of serial traffic as a Qt table model, fills it from the link's signals,
 * and shows, copies and saves it. TrafficRecorder turns signals into HistoryLine entries and
 * appends them; the model's row signals then move the window's view and its count. The recorder
 * relies on aboutToWrite coming before requestWritten, because the first sets the time and the
 * clock that the sent line and its answers use. The words for a normal frame are worked out from
 * the stored bytes when a cell or an export asks for them.
 */
#include "record/traffic_history.h"

#include "record/record_files.h"
#include "record/record_host.h"
#include "record/traffic_words.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

namespace velmor {

namespace {

QString hexText(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' ')).toUpper();
}

QDateTime localTime(qint64 msecs) {
    return QDateTime::fromMSecsSinceEpoch(msecs);
}

// ISO 8601 local time with milliseconds and the UTC offset.
QString isoTime(qint64 msecs) {
    const QDateTime local = localTime(msecs);
    // Qt prints a local time in ISO form without its offset. Converting it to a fixed offset first
    // makes the text end in, say, "+02:00".
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

qint64 nextMidnightAfter(qint64 msecs) {
    const QDate day = localTime(msecs).date().addDays(1);
    // The start of the next day is asked for instead of adding 24 hours, since a day on which the
    // clocks change is 23 or 25 hours long.
    return day.startOfDay().toMSecsSinceEpoch();
}

// The span only points into the array, so the array must outlive it and stay unchanged meanwhile.
std::span<const std::uint8_t> bytesOf(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
            static_cast<std::size_t>(bytes.size())};
}

} // namespace

// A stored note comes before any decoding, so a frame line whose note was set, such as a damaged
// one or one changed by amendLast(), shows that note. A late answer has its own wording because
// that also needs the response time.
QString HistoryLine::meaning() const {
    if (!note.isEmpty() || kind == Kind::Note)
        return note;
    if (kind == Kind::Sent)
        return requestWords(bytesOf(frameBytes()));
    if (role == FrameRole::Late)
        return lateWords(bytesOf(request), bytesOf(frameBytes()), responseMs);
    return receivedWords(bytesOf(request), bytesOf(frameBytes()), role);
}

// The limit is raised to at least 2. With room for a single line, a date line would be dropped at
// once by the very line it was written for.
TrafficHistory::TrafficHistory(qsizetype limit, QObject* parent)
    : QAbstractTableModel(parent), limit_(std::max<qsizetype>(limit, 2)),
      startMsecs_(QDateTime::currentMSecsSinceEpoch()) {
    clock_.start();
}

// Puts a date line ahead of the first line at or past the midnight remembered. It carries the same
// time as that line, so the order by time holds. After several silent days there is one date line,
// for the day of the new line, and none for the days between.
void TrafficHistory::append(HistoryLine line) {
    if (line.msecs >= nextMidnight_) {
        nextMidnight_ = nextMidnightAfter(line.msecs);
        HistoryLine day;
        day.msecs = line.msecs;
        day.note = QStringLiteral("date ") + localTime(line.msecs).date().toString(Qt::ISODate);
        push(std::move(day));
    }
    push(std::move(line));
}

void TrafficHistory::push(HistoryLine line) {
    // With a limit of 100 000, a full history loses 1000 lines here, so the next removal comes
    // 1000 lines later. Below a limit of 200 the hundredth rounds to 1 or is raised to it, and a
    // full history loses one line for each new one.
    if (lineCount() >= limit_) {
        // The oldest hundredth goes at once: taking rows off the top of a
        // long view costs about as much for one row as for a thousand.
        const qsizetype drop = std::max<qsizetype>(1, limit_ / 100);
        // The last row given to Qt is inclusive, hence drop - 1. The begin and end calls must
        // enclose the erase, or the views' idea of the rows no longer matches the list.
        beginRemoveRows({}, 0, static_cast<int>(drop - 1));
        lines_.erase(lines_.begin(), lines_.begin() + drop);
        dropped_ += drop;
        endRemoveRows();
    }
    // Read after the removal above, since the new line's row is the size the list has by then.
    const int row = static_cast<int>(lines_.size());
    beginInsertRows({}, row, row);
    lines_.push_back(std::move(line));
    endInsertRows();
}

// Rewrites the newest line's meaning in place and tells the views about that one cell. The caller
// must be sure that the newest line is the one it means; on an empty history nothing happens.
void TrafficHistory::amendLast(const QString& meaning) {
    if (lines_.empty())
        return;
    lines_.back().note = meaning;
    const int row = static_cast<int>(lines_.size()) - 1;
    emit dataChanged(index(row, Meaning), index(row, Meaning));
}

void TrafficHistory::clear() {
    beginResetModel();
    lines_.clear();
    // Set before endResetModel(), because the window reads the dropped count again as soon as the
    // reset is signalled.
    dropped_ = 0;
    nextMidnight_ = 0; // the next line says the date again
    endResetModel();
}

QString TrafficHistory::columnTitle(int column) {
    switch (column) {
    case Time:
        return QStringLiteral("Time");
    case Direction:
        return QStringLiteral("Dir");
    case Bytes:
        return QStringLiteral("Bytes (hex)");
    case Response:
        return QStringLiteral("Response");
    case Meaning:
        return QStringLiteral("Meaning");
    default:
        return {};
    }
}

// The row must exist: data() checks it before calling, and the exports loop within lineCount().
// The table, the text export and the clipboard copy all take their cells from here, so a change of
// format reaches all three.
QString TrafficHistory::cellText(qsizetype row, int column) const {
    const HistoryLine& l = line(row);
    switch (column) {
    case Time:
        return localTime(l.msecs).time().toString(QStringLiteral("HH:mm:ss.zzz"));
    case Direction:
        return l.kind == HistoryLine::Kind::Sent       ? QStringLiteral("Tx")
               : l.kind == HistoryLine::Kind::Received ? QStringLiteral("Rx")
                                                       : QString();
    case Bytes:
        return hexText(l.bytes);
    case Response:
        // A negative time stands for no response time and leaves the cell empty; 0 ms is a real
        // value and is shown.
        return l.responseMs >= 0 ? QStringLiteral("%1 ms").arg(l.responseMs) : QString();
    case Meaning:
        return l.meaning();
    default:
        return {};
    }
}

QByteArray TrafficHistory::asText() const {
    // Columns padded to their widest cell; the meaning runs to the end.
    std::array<qsizetype, ColumnCount> width{};
    // Starting from the titles keeps a column at least as wide as its heading when its cells are
    // shorter.
    for (int c = 0; c < ColumnCount; ++c)
        width[c] = columnTitle(c).size();
    // Stops before Meaning, which is not padded, so its words are not worked out an extra time for
    // each line just to measure them.
    for (qsizetype r = 0; r < lineCount(); ++r)
        for (int c = 0; c < Meaning; ++c)
            width[c] = std::max(width[c], cellText(r, c).size());
    // Takes a function from column to text, so the heading and the lines get the same padding.
    auto row = [&](auto cell) {
        QString text;
        for (int c = 0; c < ColumnCount; ++c) {
            const QString value = cell(c);
            // Two blanks part the columns: "Dir" is 3 wide, so "Tx" is filled up to 5 characters.
            text += c == Meaning ? value : value.leftJustified(width[c] + 2, QLatin1Char(' '));
        }
        // Cells are padded even when nothing follows, so a row with an empty meaning would
        // otherwise end in blanks.
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        return text + QStringLiteral("\r\n");
    };
    QString out = QStringLiteral("Traffic history of VELMOR Debugging Software, saved %1\r\n")
                      .arg(isoTime(QDateTime::currentMSecsSinceEpoch()));
    out += row([](int c) { return columnTitle(c); });
    for (qsizetype r = 0; r < lineCount(); ++r)
        out += row([&](int c) { return cellText(r, c); });
    return QByteArray(kUtf8Bom) + out.toUtf8();
}

// Unlike the table, the time is written with its date and offset, and the response as a bare
// number without "ms", or empty when there is none.
QByteArray TrafficHistory::asCsv() const {
    QString out =
        csvLine({QStringLiteral("time"), QStringLiteral("direction"), QStringLiteral("bytes"),
                 QStringLiteral("response_ms"), QStringLiteral("meaning")});
    for (qsizetype r = 0; r < lineCount(); ++r) {
        const HistoryLine& l = line(r);
        out +=
            csvLine({csvTimeText(l.msecs), cellText(r, Direction), cellText(r, Bytes),
                     l.responseMs >= 0 ? QString::number(l.responseMs) : QString(), l.meaning()});
    }
    return out.toUtf8();
}

// Qt asks for the children of a cell with a valid parent. A table has none, so the lines are
// counted for the invalid root alone.
int TrafficHistory::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

int TrafficHistory::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TrafficHistory::data(const QModelIndex& index, int role) const {
    // Guards the row for the line() and cellText() calls below.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::DisplayRole)
        return cellText(index.row(), index.column());
    if (role == Qt::ToolTipRole && index.column() == Meaning)
        return cellText(index.row(), Meaning);
    // The cell shows the time of day alone; the tool tip adds the date and the offset.
    if (role == Qt::ToolTipRole && index.column() == Time)
        return isoTime(line(index.row()).msecs);
    if (role == Qt::ToolTipRole && index.column() == Bytes && !line(index.row()).bytes.isEmpty())
        return QStringLiteral("%1 bytes: %2")
            .arg(line(index.row()).bytes.size())
            .arg(cellText(index.row(), Bytes));
    return {};
}

QVariant TrafficHistory::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole)
        return columnTitle(section);
    if (role == Qt::ToolTipRole) {
        switch (section) {
        case Direction:
            return QStringLiteral("Tx: sent by this program; Rx: received");
        case Response:
            return QStringLiteral("Time from writing the request to the whole answer received");
        default:
            break;
        }
    }
    return {};
}

// ---------------------------------------------------------------------------

TrafficRecorder::TrafficRecorder(RecordHost& window, TrafficHistory& history)
    : window_(window), history_(history) {
    SerialLink& link = window.link;
    // Kept so that a portStateChanged signal that leaves the port as it was writes no line.
    wasOpen_ = link.MSComm1.PortOpen();
    // The clock starts as the request goes out: the window's own handlers of
    // requestWritten (the monitor) run before this one's.
    connect(&link, &SerialLink::aboutToWrite, this, [this](const Request&) {
        writtenAt_ = history_.now();
        sinceWritten_.start();
    });
    connect(&link, &SerialLink::requestWritten, this, [this](const Frame& frame) {
        HistoryLine l;
        // A negative writtenAt_ counts as not set, and the line then takes the present time.
        l.msecs = writtenAt_ >= 0 ? writtenAt_ : history_.now();
        l.kind = HistoryLine::Kind::Sent;
        // Kept as the request for the answers that follow. QByteArray shares its data between
        // copies, so their lines refer to these bytes without each holding a copy.
        written_ = QByteArray(reinterpret_cast<const char*>(frame.data()),
                              static_cast<qsizetype>(frame.size()));
        // What went over the line may differ from the frame the program works with. The line then
        // shows the wire bytes in its Bytes column and keeps the frame apart, because the words
        // are worked out from the frame.
        const Frame wire = window_.link.onTheWire(frame, true);
        if (wire == frame) {
            l.bytes = written_;
        } else {
            l.bytes = QByteArray(reinterpret_cast<const char*>(wire.data()),
                                 static_cast<qsizetype>(wire.size()));
            l.frame = written_;
        }
        history_.append(std::move(l));
    });
    connect(&link, &SerialLink::frameReceived, this, [this](const Frame& frame, FrameRole role) {
        HistoryLine l;
        l.msecs = history_.now();
        l.kind = HistoryLine::Kind::Received;
        const Frame wire = window_.link.onTheWire(frame, false);
        l.bytes = QByteArray(reinterpret_cast<const char*>(wire.data()),
                             static_cast<qsizetype>(wire.size()));
        if (wire != frame)
            l.frame = QByteArray(reinterpret_cast<const char*>(frame.data()),
                                 static_cast<qsizetype>(frame.size()));
        // Only these roles get a response time. For the others a time since the last request would
        // suggest an answer that the frame is not.
        const bool answer = role == FrameRole::Reply || role == FrameRole::Exception ||
                            role == FrameRole::AnotherAnswer || role == FrameRole::Late;
        // The clock is not valid before the first request. An answer does not stop it, so two
        // answers to one request get their own times, say 12 ms and 20 ms, while the next request
        // starts it afresh.
        if (answer && sinceWritten_.isValid())
            l.responseMs = static_cast<std::int32_t>(sinceWritten_.elapsed());
        l.role = role;
        if (role != FrameRole::Unrequested) {
            // written_ is replaced only when the link's last request differs from it. While they
            // match, the answer's line shares the bytes already held for the sent line.
            const Frame& request = window_.link.lastRequest();
            const auto asked = std::span(request);
            if (!std::ranges::equal(
                    asked, std::span(reinterpret_cast<const std::uint8_t*>(written_.constData()),
                                     static_cast<std::size_t>(written_.size()))))
                written_ = QByteArray(reinterpret_cast<const char*>(request.data()),
                                      static_cast<qsizetype>(request.size()));
            l.request = written_;
        }
        history_.append(std::move(l));
    });
    // The words are stored with the line because whether the bytes were skipped is known here and
    // is not kept in the line. They are stored as they came, without a request or a response time.
    connect(&link, &SerialLink::damagedReceived, this, [this](const Frame& bytes, bool skipped) {
        HistoryLine l;
        l.msecs = history_.now();
        l.kind = HistoryLine::Kind::Received;
        l.bytes = QByteArray(reinterpret_cast<const char*>(bytes.data()),
                             static_cast<qsizetype>(bytes.size()));
        // Rare enough to be worded at once.
        l.note = damagedWords(bytes, skipped);
        history_.append(std::move(l));
    });
    connect(&link, &SerialLink::expired, this, [this](const Frame& request) {
        // The time told is the timeout for the answer length this request expects, so it can
        // differ from one request to another.
        note(noAnswerWords(window_.link.responseTimeoutMs(answerLength(request))));
    });
    connect(&link, &SerialLink::broadcastAnswered, this,
            [this](const Frame&, const std::vector<std::uint8_t>& stations) {
                // An answer from a single station adds no line here; two or more are named
                // together in one note.
                if (stations.size() > 1)
                    note(QStringLiteral("stations %1 answered the broadcast")
                             .arg(stationList(stations)));
            });
    connect(&link, &SerialLink::portStateChanged, this, [this] {
        const bool open = window_.link.MSComm1.PortOpen();
        // Only a real change between open and closed goes on to be noted.
        if (open == wasOpen_)
            return;
        wasOpen_ = open;
        const SerialPortService& port = window_.link.MSComm1;
        if (open && !port.setsRate())
            note(QStringLiteral("%1 opened at the rate set on the server (%2)")
                     .arg(portName(), port.openDevice()));
        else if (open)
            note(QStringLiteral("%1 opened at %2 baud (%3)")
                     .arg(portName())
                     .arg(port.baudRate())
                     .arg(port.openDevice()));
        else
            note(QStringLiteral("%1 closed").arg(portName()));
    });
    connect(&link.MSComm1, &SerialPortService::latencyNoted, this,
            [this](const QString& words, bool) { note(words); });
    // Replaces the words of the "closed" line that portStateChanged has just added, so a lost port
    // takes one line instead of two. A line appended between the two signals would be overwritten
    // in its place.
    connect(&link, &SerialLink::portLost, this, [this](const QString& description) {
        // The link reports the port closed just before it tells why.
        history_.amendLast(QStringLiteral("%1 lost: %2").arg(portName(), description));
    });
    connect(&link, &SerialLink::openFailed, this,
            [this](const QString& name, const QString& description) {
                note(QStringLiteral("%1 could not be opened: %2").arg(name, description));
            });
    connect(&link, &SerialLink::closeFailed, this,
            [this] { note(QStringLiteral("%1 could not be closed").arg(portName())); });
    connect(&window, &RecordHost::searchRateTried, this, [this](std::int32_t rate) {
        note(QStringLiteral("AUTO Find tries %1 baud").arg(rate));
    });
    note(QStringLiteral("VELMOR Debugging Software started"));
}

// Falls back to the port number when no address is set: port 3 gives "COM3".
QString TrafficRecorder::portName() const {
    const SerialPortService& port = window_.link.MSComm1;
    return port.CommAddress().isEmpty() ? QStringLiteral("COM%1").arg(port.CommPort())
                                        : port.CommAddress();
}

// Goes through append() like the frames do, so the first note after midnight also brings its date
// line.
void TrafficRecorder::note(const QString& text) {
    HistoryLine l;
    l.msecs = history_.now();
    l.note = text;
    history_.append(std::move(l));
}

// ---------------------------------------------------------------------------

bool saveHistory(RecordHost& main, const TrafficHistory& history, const QString& path, bool asCsv) {
    // An empty reason means success. On failure the operator gets the message here, so a caller
    // need not show another; the history is not touched either way.
    const QString why = writeWholeFile(path, asCsv ? history.asCsv() : history.asText());
    if (why.isEmpty())
        return true;
    main.showMessage(saveFailedText(QStringLiteral("The traffic history"), path, why));
    return false;
}

void saveHistoryAs(QWidget* parent, RecordHost& main, const TrafficHistory& history) {
    const QString csv = QStringLiteral("CSV (*.csv)");
    QString filter;
    const QString path = chooseSavePath(
        parent, QStringLiteral("Save traffic"),
        QStringLiteral("velmor-traffic-%1.txt")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmm"))),
        {QStringLiteral("Text (*.txt)"), csv}, &filter);
    // An empty path means that the operator cancelled, which is no failure and shows no message.
    if (path.isEmpty())
        return;
    // Either the filter or the name chooses the format: "run.csv" typed under the Text filter is
    // still written as CSV.
    saveHistory(main, history, path, filter == csv || path.endsWith(QLatin1String(".csv")));
}

// The window works on the history and the host by reference, also in its signal handlers, so both
// must outlive it.
TrafficHistoryWindow::TrafficHistoryWindow(RecordHost& main, TrafficHistory& history,
                                           QWidget* parent)
    : QWidget(parent, Qt::Window), main_(main), history_(history) {
    setObjectName(QStringLiteral("trafficHistory"));
    setWindowTitle(QStringLiteral("Traffic history"));
    resize(780, 460);

    view_ = new QTableView(this);
    view_->setObjectName(QStringLiteral("historyView"));
    view_->setAccessibleName(QStringLiteral("Traffic history lines"));
    view_->setModel(&history);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Every row two lines high, the bytes and the Meaning wrapped into them:
    // at the window's default width the meanings the history writes itself
    // (a port opened with its address, a frame from another station with
    // its values) fit whole. The height is the same for every row, so
    // 100 000 lines cost no more to lay out than one; one line for all
    // would need a window too wide to open beside the main window, and
    // eliding would cut the values out. A longer meaning is whole in its
    // tool tip.
    view_->setWordWrap(true);
    view_->setAlternatingRowColors(true);
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->verticalHeader()->setDefaultSectionSize(2 * view_->fontMetrics().lineSpacing() + 4);
    QHeaderView* columns = view_->horizontalHeader();
    columns->setStretchLastSection(true);
    // Widths are counted in digits so that they grow with the font. A time such as "12:34:56.789"
    // has 12 characters, and 14 digits leave room for the cell's margins.
    const int digit = view_->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    columns->resizeSection(TrafficHistory::Time, digit * 14);
    columns->resizeSection(TrafficHistory::Direction, digit * 5);
    // Eight bytes a line: a request on one, a 15-byte frame (the probe's
    // answer) on the two; any longer one shows whole in its tool tip and in
    // a copy of the line.
    const int cellMargins = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1) + 2;
    columns->resizeSection(
        TrafficHistory::Bytes,
        view_->fontMetrics().horizontalAdvance(QStringLiteral("DD ").repeated(8)) + cellMargins);
    columns->resizeSection(TrafficHistory::Response, digit * 10);

    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("historyCount"));
    clear_ = new QPushButton(QStringLiteral("Clear"), this);
    clear_->setObjectName(QStringLiteral("historyClear"));
    clear_->setAccessibleName(QStringLiteral("Clear the traffic history"));
    save_ = new QPushButton(QStringLiteral("Save\u2026"), this);
    save_->setObjectName(QStringLiteral("historySave"));
    save_->setAccessibleName(QStringLiteral("Save the traffic history as text or CSV"));
    save_->setToolTip(QStringLiteral("Ctrl+S"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(count_, 1);
    buttons->addWidget(clear_);
    buttons->addWidget(save_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view_, 1);
    layout->addLayout(buttons);

    connect(clear_, &QPushButton::clicked, &history, &TrafficHistory::clear);
    connect(save_, &QPushButton::clicked, this, [this] { saveHistoryAs(this, main_, history_); });
    // Ctrl+C copies the selected lines whole, a tab between the cells.
    auto* copyKey = new QShortcut(QKeySequence::Copy, view_);
    // Limits the key to the view itself having the focus.
    copyKey->setContext(Qt::WidgetShortcut);
    connect(copyKey, &QShortcut::activated, this, [this] {
        QModelIndexList rows = view_->selectionModel()->selectedRows();
        // selectedRows() promises no order, so the rows are sorted to be copied from top to
        // bottom.
        std::sort(rows.begin(), rows.end());
        QStringList text;
        for (const QModelIndex& row : rows) {
            QStringList cells;
            for (int c = 0; c < TrafficHistory::ColumnCount; ++c)
                cells << history_.cellText(row.row(), c);
            text << cells.join(QLatin1Char('\t'));
        }
        // With nothing selected the clipboard keeps what it held.
        if (!text.isEmpty())
            QGuiApplication::clipboard()->setText(text.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    });
    auto* saveKey = new QShortcut(QKeySequence::Save, this);
    // Goes through the button, so the key and a click take the same way to the save dialog.
    connect(saveKey, &QShortcut::activated, save_, &QPushButton::click);

    // The view follows the newest line while it is scrolled to the end.
    QScrollBar* bar = view_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { follow_ = value >= bar->maximum(); });
    // New rows raise the maximum and leave the value alone, which sends no valueChanged. follow_
    // therefore still says whether the view was at the end before they came, and only then is the
    // bar moved on.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
        if (follow_)
            bar->setValue(max);
    });
    // Takes one step of the bar to be one row: when rows 0 to 999 go, a value of 5000 becomes 4000
    // and the same line stays on top.
    connect(&history, &QAbstractItemModel::rowsRemoved, this,
            [this, bar](const QModelIndex&, int first, int last) {
                // The lines read stay in place while the oldest go.
                if (!follow_ && first == 0)
                    bar->setValue(bar->value() - (last - first + 1));
            });
    // After a clear there is no reading position left to keep, so the view follows new lines
    // again.
    connect(&history, &QAbstractItemModel::modelReset, this, [this] { follow_ = true; });
    // The count is told a few times a second, not at every line.
    countLater_.setSingleShot(true);
    countLater_.setInterval(250);
    connect(&countLater_, &QTimer::timeout, this, &TrafficHistoryWindow::updateCount);
    connect(&history, &QAbstractItemModel::rowsInserted, this, [this] {
        // A running timer is not started again. Restarting it at each line would put the count off
        // for as long as lines keep coming faster than its interval.
        if (!countLater_.isActive())
            countLater_.start();
    });
    connect(&history, &QAbstractItemModel::modelReset, this, &TrafficHistoryWindow::updateCount);
    // The history may already hold lines when the window opens, and no signal will come for those.
    updateCount();
    view_->scrollToBottom();
}

// Left to QWidget's destructor, the view would be deleted after this class's own members, while
// its scroll bar handlers still write to follow_. Deleting it here also takes it off the parent's
// list of children, so it is not deleted twice.
TrafficHistoryWindow::~TrafficHistoryWindow() {
    // The view goes while this is still whole: its scroll bar reports to it
    // on the way out.
    delete view_;
}

// The number said to go at a time repeats the sum in TrafficHistory::push(), so the two must be
// changed together: a limit of 100 000 gives 1000 in both.
void TrafficHistoryWindow::updateCount() {
    QString text =
        QStringLiteral("%1 lines (keeps the last %2; past that the oldest %3 go at a time)")
            .arg(history_.lineCount())
            .arg(history_.limit())
            .arg(std::max<qsizetype>(1, history_.limit() / 100));
    if (history_.droppedLines() > 0)
        text += QStringLiteral(", %1 dropped").arg(QLocale::c().toString(history_.droppedLines()));
    count_->setText(text);
}

} // namespace velmor
