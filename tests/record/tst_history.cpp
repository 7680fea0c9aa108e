// The traffic history through the window against the simulated sensor:
// every frame the simulator saw and sent is there, in order, with times that
// never go back, response times that follow the simulator's wire delay, and
// meanings in words; saved files hold exactly what the window shows.
#include "protocol/answer.h"
#include "protocol/wire_time.h"
#include "record/bench_record.h"
#include "record/traffic_words.h"
#include "tests/sim/sim_fixture.h"
#include "tests/support/capturing_messages.h"
#include "tests/support/pty_peer.h"
#include "tests/support/saved_files.h"
#include "tests/support/test_classes.h"
#include "tests/support/test_window.h"
#include "window/main_window.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <vector>

using velmor::BenchRecord;
using velmor::FrameRole;
using velmor::HistoryLine;
using velmor::MainWindow;
using velmor::TrafficHistory;
using velmor::test::CapturingMessages;
using velmor::test::TestWindow;
using velmor::test::withCrc;

namespace {

// The span points into the array's own buffer and copies nothing, so the array must outlive it. A
// temporary passed in directly, as lateAndDamaged() does, lives until the end of the full
// statement, which is long enough for the call it feeds.
std::span<const std::uint8_t> bytesOf(const QByteArray& b) {
    return {reinterpret_cast<const std::uint8_t*>(b.constData()), std::size_t(b.size())};
}

// Frames in the simulator's log: what it took in (answered or ignored at a
// wrong rate) and what it sent, in order.
struct SimFrames {
    QList<QByteArray> received;
    QList<QByteArray> sent;
};
// Each log line lands in at most one of the two lists: the receive pattern is tried first and the
// send pattern only if that fails. Lines matching neither are skipped, so both lists keep the
// order of the log.
SimFrames framesInLog(const QString& log) {
    // The run of hex pairs must reach the end of the line. In the "ignored" form the text up to
    // the next colon is skipped first, and the bytes are what follows it.
    static const QRegularExpression in(
        QStringLiteral(R"((?:\brx \d+ |ignored: [^:]+: )((?:[0-9A-F]{2} ?)+)$)"),
        QRegularExpression::MultilineOption);
    // This pattern has no end anchor, so other text may follow the bytes on a tx line. A trailing
    // space in the capture does no harm, because fromHex() skips characters that are not hex
    // digits.
    static const QRegularExpression out(QStringLiteral(R"(\btx ((?:[0-9A-F]{2} ?)+))"));
    SimFrames frames;
    for (const QString& line : log.split(QLatin1Char('\n'))) {
        if (const auto m = in.match(line); m.hasMatch())
            frames.received << QByteArray::fromHex(m.captured(1).toLatin1());
        else if (const auto t = out.match(line); t.hasMatch())
            frames.sent << QByteArray::fromHex(t.captured(1).toLatin1());
    }
    return frames;
}

// The bytes come back in history order, so comparing the whole list with the simulator's finds a
// missing, an extra and a swapped frame alike.
QList<QByteArray> bytesOfKind(const TrafficHistory& h, HistoryLine::Kind kind) {
    QList<QByteArray> out;
    for (qsizetype i = 0; i < h.lineCount(); ++i)
        if (h.line(i).kind == kind)
            out << h.line(i).bytes;
    return out;
}

QStringList meanings(const TrafficHistory& h) {
    QStringList out;
    for (qsizetype i = 0; i < h.lineCount(); ++i)
        out << h.line(i).meaning();
    return out;
}

} // namespace

class HistoryTest : public QObject {
    Q_OBJECT
    std::unique_ptr<simtest::Sim> sim;
    // Declared after the simulator, so it is destroyed first even when cleanup() has not reset it.
    // The window then never outlives the far end of its line.
    std::unique_ptr<TestWindow> w;

    // Valid only once start() has made the window, because the history is reached through the
    // window's own BenchRecord.
    TrafficHistory& history() { return BenchRecord::of(*w)->history(); }

    // The simulator has to be there first, since the window is built on its path. Station 1 stays
    // the address asked until a script changes it with "addr".
    void start(const QStringList& flags) {
        sim = std::make_unique<simtest::Sim>(flags);
        QVERIFY2(sim->started(), qPrintable(sim->startError()));
        w = std::make_unique<TestWindow>(sim->path(), 2);
        w->ComboPort->setEditText(QStringLiteral("COM2"));
        w->addr->setText(QStringLiteral("1"));
    }
    // Both conditions are needed: the link may be idle for a moment while requests still wait in
    // the queue. The 3000 ms leave ample room for a request that runs into its 500 ms without an
    // answer.
    void lineIsFree() {
        QTRY_VERIFY_WITH_TIMEOUT(
            w->link.state() == velmor::SerialLink::State::Idle && w->link.queuedCount() == 0, 3000);
    }
    // Words of a script: "open RATE", "close", "find" (AUTO Find until it
    // ends), "addr N", or a button's name (clicked, then the line is free).
    void run(const QString& script) {
        const QStringList words = script.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (qsizetype i = 0; i < words.size(); ++i) {
            const QString& word = words[i];
            if (word == QLatin1String("open")) {
                // The extra step of the index consumes the argument. Without it the next turn of
                // the loop would take the rate for a button's name and fail.
                w->Combt->setEditText(words[++i]);
                QTest::mouseClick(w->cmdOpenPort, Qt::LeftButton);
                QVERIFY(w->link.MSComm1.PortOpen());
            } else if (word == QLatin1String("close")) {
                // Waiting before the click lets the exchange in progress finish, so its answer or
                // its timeout is in the history ahead of the closing line.
                lineIsFree();
                QTest::mouseClick(w->cmdClosePort, Qt::LeftButton);
            } else if (word == QLatin1String("find")) {
                QTest::mouseClick(w->Command1, Qt::LeftButton);
                // The running timer marks the search as still going on. Its end does not prove
                // that the line is quiet, hence the second wait below.
                QTRY_VERIFY_WITH_TIMEOUT(!w->search.Timer2.isActive(), 6000);
                lineIsFree();
            } else if (word == QLatin1String("addr")) {
                w->addr->setText(words[++i]);
            } else {
                auto* button = w->findChild<QPushButton*>(word);
                // Any word that is not a keyword is looked up as an object name, so a mistyped
                // script fails here and names the word instead of clicking through a null pointer.
                QVERIFY2(button, qPrintable(word));
                QTest::mouseClick(button, Qt::LeftButton);
                lineIsFree();
            }
        }
    }

private slots:
    // Qt Test calls this after every test function and every data row. A message no test expected
    // fails the run here, so a test that provokes one has to clear the list itself.
    void cleanup() {
        if (w)
            QVERIFY2(w->messages.texts.isEmpty(), qPrintable(w->shownMessages()));
        w.reset();
        sim.reset();
    }

    // The expected meanings are a selection: the test accepts other lines between them but not a
    // different order. Each is compared as a prefix, so it may leave out the end of a long
    // meaning.
    void holdsEveryFrame_data() {
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("rate");             // of the answers, for their wire time
        QTest::addColumn<QStringList>("expected"); // meanings, in this order among the lines
        const QString port = QStringLiteral("COM2 opened at %1 baud");
        QTest::newRow("reads and a SET")
            << QStringList{"--steady", "--temperature", "25", "--humidity", "55.3"}
            << "open 9600 Command8 Command17 Command13 Command2 close" << 9600
            << QStringList{port.arg(9600),
                           "read temperature, station 1",
                           "read temperature \u2192 25.0 \u00B0C",
                           "read humidity, station 1",
                           "read humidity \u2192 55.3 %RH",
                           "set LED backlight on, station 1",
                           "set LED backlight on \u2192 done",
                           "read temperature offset \u2192 0.0 \u00B0C",
                           "COM2 closed"};
        // A read takes 8 bytes and its one-value answer 7. At 2400 baud these 15 bytes need four
        // times as long as at 9600, which shows that the response time follows the line's rate.
        // The repeated meaning needs two separate lines to match.
        QTest::newRow("reads at 2400 baud")
            << QStringList{"--steady", "--baud", "2400", "--humidity", "41"}
            << "open 2400 Command17 Command17" << 2400
            << QStringList{port.arg(2400), "read humidity \u2192 41.0 %RH",
                           "read humidity \u2192 41.0 %RH"};
        QTest::newRow("exception")
            << QStringList{"--exception", "2"} << "open 9600 Command8" << 9600
            << QStringList{"read temperature, station 1", "exception 02: illegal data address"};
        // Nothing answers as station 9, so that read runs out its 500 ms. The read of station 1
        // after it shows that the next exchange works and is not paired with the failed request.
        QTest::newRow("unanswered request")
            << QStringList{"--steady"} << "open 9600 addr 9 Command8 addr 1 Command8" << 9600
            << QStringList{"read temperature, station 9", "no answer within 500 ms",
                           "read temperature, station 1", "read temperature \u2192 25.0 \u00B0C"};
        // The echo is a received line carrying the request's own bytes. It must stand between the
        // request and the real answer and must not be taken for that answer.
        QTest::newRow("adapter echo")
            << QStringList{"--steady", "--echo"} << "open 9600 Command8" << 9600
            << QStringList{"read temperature, station 1", "adapter echo",
                           "read temperature \u2192 25.0 \u00B0C"};
        // A damaged answer is an Rx line of its own, not silence.
        QTest::newRow("wrong checksum")
            << QStringList{"--steady", "--bad-crc"} << "open 9600 Command8" << 9600
            << QStringList{"read temperature, station 1", "no answer within 500 ms",
                           "no valid frame (checksum wrong)"};
        // A broadcast names no station, so the first answer must show which one sent it. The
        // second answer is a line of its own, and a closing note names both stations.
        QTest::newRow("two sensors answer a broadcast")
            << QStringList{"--steady", "--station", "1,7"} << "open 9600 addr 0 Command8" << 9600
            << QStringList{"read temperature, broadcast",
                           "read temperature \u2192 25.0 \u00B0C (station 1)",
                           "another sensor answering the broadcast, station 7: read temperature "
                           "\u2192 25.0 \u00B0C",
                           "stations 1 and 7 answered the broadcast"};
        // The script has no "open", because the search opens and closes the port itself. The rates
        // between 600 and 4800 are left out of the list. The rate column is 4800, since that is
        // where the probe is answered and a response time exists.
        QTest::newRow("AUTO Find")
            << QStringList{"--steady", "--baud", "4800"} << "find" << 4800
            << QStringList{"AUTO Find tries 300 baud",
                           port.arg(300),
                           "AUTO Find probe, broadcast",
                           "COM2 closed",
                           "AUTO Find tries 600 baud",
                           "AUTO Find tries 4800 baud",
                           port.arg(4800),
                           "AUTO Find probe, broadcast",
                           "AUTO Find probe \u2192 temperature 25.0 \u00B0C, device address 1, "
                           "update time 1 s, baud rate 4800 baud, temperature offset 0.0 \u00B0C "
                           "(station 1)"};
    }
    void holdsEveryFrame() {
        QFETCH(QStringList, flags);
        QFETCH(QString, script);
        QFETCH(int, rate);
        QFETCH(QStringList, expected);
        start(flags);
        run(script);
        QTest::qWait(50); // the simulator's log is written

        const TrafficHistory& h = history();
        // This local hides the member of the same name, which is why the log is read through
        // this->sim.
        const SimFrames sim = framesInLog(this->sim->log());
        // Every frame, both ways (the simulator's echo is not in its tx lines).
        QCOMPARE(bytesOfKind(h, HistoryLine::Kind::Sent), sim.received);
        // An echo is recognised by having the same bytes as a request. The answer to a SET also
        // repeats its request, so the echo row has to keep to reads: otherwise this would remove
        // real answers too.
        QList<QByteArray> received = bytesOfKind(h, HistoryLine::Kind::Received);
        if (flags.contains("--echo"))
            received.removeIf([&](const QByteArray& b) { return sim.received.contains(b); });
        QCOMPARE(received, sim.sent);

        // The meanings come in this order (other lines may come between).
        const QStringList all = meanings(h);
        // The first line not yet used by a match. Moving it past each hit enforces the order and
        // keeps one line from satisfying two equal expectations.
        qsizetype from = 0;
        for (const QString& e : expected) {
            qsizetype at = from;
            while (at < all.size() && !all[at].startsWith(e))
                ++at;
            QVERIFY2(at < all.size(), qPrintable(e + " not after line " + QString::number(from) +
                                                 " in:\n" + all.join('\n')));
            from = at + 1;
        }

        // Times never go back, also as shown; each answer's response time is
        // the wire time of request and answer plus the 2 ms turnaround.
        QByteArray request;
        for (qsizetype i = 0; i < h.lineCount(); ++i) {
            const HistoryLine& l = h.line(i);
            if (i > 0) {
                // Equal times are allowed, as two lines can fall within the same millisecond. The
                // shown time has a fixed width, so comparing it as text orders it by time within a
                // day.
                QVERIFY(l.msecs >= h.line(i - 1).msecs);
                QVERIFY(h.cellText(i, TrafficHistory::Time) >=
                        h.cellText(i - 1, TrafficHistory::Time));
            }
            // Remembers the latest request, because the wire time of an answer covers the bytes of
            // both frames.
            if (l.kind == HistoryLine::Kind::Sent)
                request = l.bytes;
            // A negative value means that the line has no response time. The loop after this one
            // checks which lines must carry that mark.
            if (l.responseMs < 0)
                continue;
            QVERIFY(l.kind == HistoryLine::Kind::Received);
            // If the bytes alone take W ms, wire is W + 2 and the accepted range runs from W + 1
            // to W + 62. The lower bound is tight, since an answer cannot arrive before its bytes
            // have passed; the upper one leaves room for a busy machine.
            const auto wire = velmor::wireTimeMs(request.size() + l.bytes.size(), rate) + 2;
            QVERIFY2(l.responseMs >= wire - 1 && l.responseMs <= wire + 60,
                     qPrintable(QStringLiteral("%1 ms for %2 (wire %3 ms)")
                                    .arg(l.responseMs)
                                    .arg(l.meaning())
                                    .arg(wire)));
            QCOMPARE(h.cellText(i, TrafficHistory::Response),
                     QStringLiteral("%1 ms").arg(l.responseMs));
        }
        // Only answers have a response time.
        for (qsizetype i = 0; i < h.lineCount(); ++i)
            if (h.line(i).meaning().contains(QLatin1String("adapter echo")) ||
                h.line(i).kind != HistoryLine::Kind::Received)
                QCOMPARE(h.line(i).responseMs, -1);
    }

    // Text and CSV hold every cell the window shows, read back here.
    void savedFilesHoldWhatIsShown() {
        start({"--steady", "--baud", "9600"});
        // The search alone writes several lines for each rate it tries, and its probe gives the
        // long answer with commas needed below. The last read goes to station 3, where the
        // simulator does not answer, so a line without a response time is covered too.
        run("find Command8 Command29 Command19 addr 3 Command8");
        TrafficHistory& h = history();
        QVERIFY(h.lineCount() > 10);
        QTemporaryDir dir;
        const QString text = dir.filePath("traffic.txt");
        const QString csv = dir.filePath("traffic.csv");
        // The last argument picks the format: false writes the text table, true the CSV. Both are
        // written from the same history with no traffic in between, so they can be checked against
        // the same cells.
        QVERIFY(velmor::saveHistory(BenchRecord::of(*w)->host(), h, text, false));
        QVERIFY(velmor::saveHistory(BenchRecord::of(*w)->host(), h, csv, true));

        bool bom = false;
        const QStringList lines = velmor::test::readSaved(text, &bom).split(QStringLiteral("\r\n"));
        QVERIFY(bom);
        QVERIFY(lines[0].startsWith(QLatin1String("Traffic history of VELMOR Debugging Software")));
        // Columns start where their titles do.
        const QString& titles = lines[1];
        QList<qsizetype> starts;
        for (int c = 0; c < TrafficHistory::ColumnCount; ++c) {
            // The title's position in the heading row is taken as the column's left edge for all
            // the rows below, so a title that is missing or out of place makes the cell comparison
            // fail.
            starts << titles.indexOf(TrafficHistory::columnTitle(c));
            QVERIFY(starts.last() >= 0);
        }
        // With 20 history lines the split gives 23 parts. The last one is empty because the file
        // ends with a line break, and that is checked next.
        QCOMPARE(lines.size(),
                 h.lineCount() + 3); // heading, titles, lines, and after the last CR LF
        QCOMPARE(lines.last(), QString());
        for (qsizetype r = 0; r < h.lineCount(); ++r) {
            const QString& line = lines[r + 2];
            for (int c = 0; c < TrafficHistory::ColumnCount; ++c) {
                // A cell runs up to the next column's start, and the last one to the end of the
                // line. Trimming takes off the padding; a cell too wide for its column would spill
                // into the next one and fail the comparison.
                const qsizetype end = c + 1 < starts.size() ? starts[c + 1] : line.size();
                QCOMPARE(line.mid(starts[c], end - starts[c]).trimmed(), h.cellText(r, c));
            }
        }

        const QList<QStringList> records = velmor::test::parseCsv(velmor::test::readSaved(csv));
        QCOMPARE(records.size(), h.lineCount() + 1);
        QCOMPARE(records[0], (QStringList{"time", "direction", "bytes", "response_ms", "meaning"}));
        bool quotedMeaning = false;
        for (qsizetype r = 0; r < h.lineCount(); ++r) {
            const QStringList& f = records[r + 1];
            QCOMPARE(f.size(), 5);
            const QDateTime at = QDateTime::fromString(f[0], Qt::ISODateWithMs);
            QVERIFY2(at.isValid(), qPrintable(f[0]));
            // Compares the instant itself and not its text, so the time in the file must lead back
            // to the exact millisecond the history holds. The local clock time is then compared
            // with the cell.
            QCOMPARE(at.toMSecsSinceEpoch(), h.line(r).msecs);
            QCOMPARE(at.toLocalTime().time().toString("HH:mm:ss.zzz"),
                     h.cellText(r, TrafficHistory::Time));
            QCOMPARE(f[1], h.cellText(r, TrafficHistory::Direction));
            QCOMPARE(f[2], h.cellText(r, TrafficHistory::Bytes));
            // The file holds the bare number while the window adds its unit. An empty field must
            // stay empty and not turn into " ms", hence the case distinction.
            QCOMPARE(f[3].isEmpty() ? QString() : f[3] + " ms",
                     h.cellText(r, TrafficHistory::Response));
            QCOMPARE(f[4], h.cellText(r, TrafficHistory::Meaning));
            quotedMeaning |= f[4].contains(QLatin1Char(','));
        }
        // Without a comma in at least one meaning, the comparison above would pass even if fields
        // were never quoted.
        QVERIFY(quotedMeaning); // the probe's answer lists its values with commas
    }

    // A save that cannot be written says so and keeps every line.
    void failedSaveKeepsTheLines() {
        start({"--steady"});
        run("open 9600 Command8");
        TrafficHistory& h = history();
        const qsizetype lines = h.lineCount();
        // The path lies in a folder that refuses new files, so the save fails when it tries to
        // write and the history itself is not involved.
        velmor::test::UnwritableDir dir;
        const QString path = dir.filePath("traffic.csv");
        QVERIFY(!velmor::saveHistory(BenchRecord::of(*w)->host(), h, path, true));
        // Exactly one message is wanted. Its text must name the full path with the platform's
        // separators, so the user can see which file is meant.
        QCOMPARE(w->messages.texts.size(), 1);
        QVERIFY(w->messages.texts[0].startsWith(
            QStringLiteral("The traffic history could not be saved to\r\n") +
            QDir::toNativeSeparators(path) + "\r\n"));
        QVERIFY(
            w->messages.texts[0].contains(QLatin1String("Nothing shown in the window was lost")));
        QCOMPARE(h.lineCount(), lines);
        QVERIFY(!QFile::exists(path));
        // The message was expected, so it is taken off the list; cleanup() would otherwise fail
        // the test for it.
        w->messages.texts.clear();
    }
};

// The history window without a line: following, the limit, Clear.
class HistoryWindowTest : public QObject {
    Q_OBJECT

    static HistoryLine note(TrafficHistory& h, int n) {
        // The line is only built here and the caller appends it. The history is passed for its
        // clock, which keeps the times in step with its other lines, and the number lets a test
        // recognise the line later by its meaning.
        HistoryLine l;
        l.msecs = h.now();
        l.note = QStringLiteral("line %1").arg(n);
        return l;
    }

    // Empty when text fits a cell of the column as the view draws it:
    // inside its margins, wrapped, within the row's height; else how far off.
    static QString cellOverflow(QTableView* view, int column, const QString& text) {
        // The margin is taken off on both sides. The style supplies it, so the usable width
        // follows the style in use and is not a fixed guess.
        const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1;
        const int width = view->columnWidth(column) - 2 * margin;
        const int height = view->verticalHeader()->defaultSectionSize();
        // The rectangle is ten rows high so that wrapped text can grow past the cell and be
        // measured. Wrapping breaks only between words, so one long word shows up as too much
        // width and many words as too much height; both are checked.
        const QRect needs = view->fontMetrics().boundingRect(QRect(0, 0, width, 10 * height),
                                                             Qt::TextWordWrap, text);
        if (needs.width() <= width && needs.height() <= height)
            return {};
        return QStringLiteral("\"%1\" needs %2x%3 px, the cell has %4x%5")
            .arg(text)
            .arg(needs.width())
            .arg(needs.height())
            .arg(width)
            .arg(height);
    }

private slots:
    void followsUnlessScrolledUp() {
        // Declared before the window, which keeps a pointer to it, so it is still there while the
        // window is being destroyed.
        CapturingMessages messages;
        MainWindow w(&messages);
        TrafficHistory& h = BenchRecord::of(w)->history();
        velmor::TrafficHistoryWindow* window = BenchRecord::of(w)->showHistory();
        QCOMPARE(window->windowTitle(), QStringLiteral("Traffic history"));
        QVERIFY(!window->isModal());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QScrollBar* bar = window->view()->verticalScrollBar();
        for (int i = 0; i < 300; ++i)
            h.append(note(h, i));
        // The view lays out its rows and updates the scroll bar from the event loop, so both
        // values are waited for and not read straight after the appends.
        QTRY_VERIFY(bar->maximum() > 0);
        QTRY_COMPARE(bar->value(), bar->maximum());
        QVERIFY(window->following());

        // Moves away from the end, which is what stops the following. The index at the top corner
        // is kept to show that the same row stays there while 50 more arrive below.
        bar->setValue(10);
        const QModelIndex top = window->view()->indexAt(QPoint(1, 1));
        for (int i = 0; i < 50; ++i)
            h.append(note(h, 300 + i));
        // A plain wait is needed because the test is that nothing happens: a retrying check would
        // pass at once, before a late scroll could occur.
        QTest::qWait(50);
        QCOMPARE(bar->value(), 10);
        QCOMPARE(window->view()->indexAt(QPoint(1, 1)), top);
        QVERIFY(!window->following());

        // Going back to the end by hand is enough to resume the following; no other switch is
        // touched.
        bar->setValue(bar->maximum());
        h.append(note(h, 999));
        QTRY_COMPARE(bar->value(), bar->maximum());
        QCOMPARE(h.cellText(h.lineCount() - 1, TrafficHistory::Meaning),
                 QStringLiteral("line 999"));
        // The scroll bar's value alone does not prove that the new line can be seen, so its
        // rectangle must also meet the visible area.
        QVERIFY(window->view()->visualRect(h.index(h.lineCount() - 1, 0)).isValid());
        QVERIFY(window->view()->viewport()->rect().intersects(
            window->view()->visualRect(h.index(h.lineCount() - 1, 0))));

        auto* clear = window->findChild<QPushButton*>(QStringLiteral("historyClear"));
        QTest::mouseClick(clear, Qt::LeftButton);
        QCOMPARE(h.lineCount(), 0);
        QVERIFY(messages.texts.isEmpty());
    }

    // A 15-byte frame fits its cell (in its two lines); any frame, however
    // long, is whole in the tool tip and in a copy of the line.
    void wholeFrameInView() {
        CapturingMessages messages;
        MainWindow w(&messages);
        TrafficHistory& h = BenchRecord::of(w)->history();
        velmor::TrafficHistoryWindow* window = BenchRecord::of(w)->showHistory();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The order matters: the checks below take the line before the last as the 15-byte frame
        // and the last as the 40-byte one.
        for (const int length : {15, 40}) {
            HistoryLine l;
            l.msecs = h.now();
            l.kind = HistoryLine::Kind::Received;
            for (int i = 0; i < length; ++i)
                l.bytes.append(char(0xA0 + i % 16));
            h.append(l);
        }
        QTableView* view = window->view();
        const int last = static_cast<int>(h.lineCount()) - 1;
        const QString probeAnswer = h.cellText(last - 1, TrafficHistory::Bytes);
        // Each byte is two hex digits with one space between neighbours, so 15 bytes give 15 * 3 -
        // 1 = 44 characters. This makes sure that the right line is measured and that its text is
        // not shortened.
        QCOMPARE(probeAnswer.size(), 15 * 3 - 1);
        const QString overflow = cellOverflow(view, TrafficHistory::Bytes, probeAnswer);
        QVERIFY2(overflow.isEmpty(), qPrintable(overflow));
        const QString tip =
            h.data(h.index(last, TrafficHistory::Bytes), Qt::ToolTipRole).toString();
        QVERIFY2(tip.startsWith("40 bytes: ") &&
                     tip.endsWith(h.cellText(last, TrafficHistory::Bytes)),
                 qPrintable(tip));

        // The copy keys go to the widget they are sent to and act on its selection, so the focus
        // and the selected row have to be set first.
        view->setFocus();
        view->selectRow(last);
        QTest::keySequence(view, QKeySequence::Copy);
        const QString copied = QGuiApplication::clipboard()->text();
        QVERIFY2(copied.contains(h.cellText(last, TrafficHistory::Bytes)), qPrintable(copied));
        QVERIFY(messages.texts.isEmpty());
    }

    // At its default width the Meaning column holds the meanings the
    // history writes itself, with their values; a longer one is whole in
    // its tool tip.
    void meaningReadableAtTheDefaultWidth() {
        CapturingMessages messages;
        MainWindow w(&messages);
        TrafficHistory& h = BenchRecord::of(w)->history();
        velmor::TrafficHistoryWindow* window = BenchRecord::of(w)->showHistory();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QStringList meanings{
            "no answer within 860 ms",
            "COM1 opened at 9600 baud (/dev/ttyUSB0)",
            "COM3 opened at the rate set on the server (tcp://192.168.100.200:4001)",
            "frame after read temperature, station 1 went unanswered, not an answer",
            "unrequested frame from station 247: temperature -12.5 \u00b0C, humidity 100.0 %",
        };
        for (const QString& text : meanings) {
            HistoryLine l;
            l.msecs = h.now();
            l.note = text;
            h.append(l);
        }
        // Measured only after all the lines are in, so the width is the one the column has with
        // these texts shown.
        for (const QString& text : meanings) {
            const QString overflow = cellOverflow(window->view(), TrafficHistory::Meaning, text);
            QVERIFY2(overflow.isEmpty(), qPrintable(overflow));
        }
        HistoryLine longer;
        longer.msecs = h.now();
        // The 200 letters have no space to wrap at, so they cannot fit the cell and the whole text
        // has to come from the tool tip.
        longer.note = QStringLiteral("COM1 could not be opened: ") + QString(200, QLatin1Char('x'));
        h.append(longer);
        const QModelIndex last = h.index(int(h.lineCount()) - 1, TrafficHistory::Meaning);
        QCOMPARE(h.data(last, Qt::ToolTipRole).toString(), longer.note);
        QVERIFY(messages.texts.isEmpty());
    }

    // History and Trend open beside the main window, each off the other.
    void openBesideTheMainWindow() {
        CapturingMessages messages;
        MainWindow w(&messages);
        // Shown and exposed before the others open, because their places depend on where this
        // window really is.
        w.show(); // in the screen's middle
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QWidget* history = BenchRecord::of(w)->showHistory();
        QVERIFY(QTest::qWaitForWindowExposed(history));
        // Opened after History, which then already holds the place on the right; that is why Trend
        // is expected on the left below.
        QWidget* trend = BenchRecord::of(w)->showTrend();
        QVERIFY(QTest::qWaitForWindowExposed(trend));
        const QRect screen = w.screen()->availableGeometry();
        // Frame geometry includes title bar and borders, so windows that only overlap in their
        // frames fail as well.
        QVERIFY2(!history->frameGeometry().intersects(w.frameGeometry()),
                 qPrintable(QStringLiteral("main %1,%2 %3x%4, history %5,%6")
                                .arg(w.x())
                                .arg(w.y())
                                .arg(w.width())
                                .arg(w.height())
                                .arg(history->x())
                                .arg(history->y())));
        QVERIFY(screen.contains(history->frameGeometry()));
        QVERIFY(screen.contains(trend->frameGeometry()));
        // History on the right at the main window's top, Trend on the left.
        QCOMPARE(history->frameGeometry().top(), w.frameGeometry().top());
        QVERIFY(history->frameGeometry().left() > w.frameGeometry().right());
        QVERIFY(trend->frameGeometry().right() < w.frameGeometry().left());
        QVERIFY(messages.texts.isEmpty());
    }

    // Where the screen has room and where it has not.
    void besideWindowPlaces_data() {
        QTest::addColumn<QRect>("main");
        QTest::addColumn<QRect>("taken");
        QTest::addColumn<QPoint>("at");
        const QRect screen(0, 0, 1920, 1040);
        // The window to place is 800 by 500. To the right it starts at 100 + 700 + 8 = 808 and
        // ends at 1608, inside the 1920 of the screen, and its top is the main window's.
        QTest::newRow("room on the right")
            << QRect(100, 50, 700, 560) << QRect() << QPoint(808, 50);
        // On the right it would start at 1908 and run far past 1920. On the left it starts at 1200
        // - 8 - 800 = 392, which fits.
        QTest::newRow("main at the right edge")
            << QRect(1200, 50, 700, 560) << QRect() << QPoint(1200 - 8 - 800, 50);
        QTest::newRow("right taken: left")
            << QRect(900, 50, 700, 560) << QRect(1608, 50, 300, 300) << QPoint(900 - 8 - 800, 50);
        // The right side would end at 1368 + 800 = 2168 and the left one would start at -248, so
        // neither fits. Below, it starts at 400 + 8 = 408 and ends at 908, within the 1040.
        QTest::newRow("no room beside: below")
            << QRect(560, 0, 800, 400) << QRect() << QPoint(560, 408);
        // Below the main window it would leave the screen, so it is pushed up to 1040 - 500 = 540.
        // There it covers 800 by 460 pixels of the main window; at the right edge and the top it
        // would cover 780 by 500, which is more.
        QTest::newRow("no room anywhere: the least cover, inside the screen")
            << QRect(0, 0, 1900, 1000) << QRect() << QPoint(0, 540);
    }
    void besideWindowPlaces() {
        QFETCH(QRect, main);
        QFETCH(QRect, taken);
        QFETCH(QPoint, at);
        // An empty rectangle in the data stands for no other window, and so gives an empty list
        // and not a list with a null rectangle in it.
        const QList<QRect> others = taken.isNull() ? QList<QRect>{} : QList<QRect>{taken};
        QCOMPARE(velmor::besideWindow(main, QSize(800, 500), QRect(0, 0, 1920, 1040), others), at);
    }

    // Past its limit the history drops its oldest lines; the window says
    // how many it keeps, and what it read on screen stays in place.
    void boundedByItsLimit() {
        CapturingMessages messages;
        MainWindow w(&messages);
        // A history of its own with a small limit, so that it fills quickly. It is declared before
        // the window that shows it and therefore outlives it.
        TrafficHistory h(50);
        velmor::TrafficHistoryWindow window(BenchRecord::of(w)->host(), h);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (int i = 0; i < 120; ++i)
            h.append(note(h, i));
        QCOMPARE(h.lineCount(), 50);
        QCOMPARE(h.cellText(0, TrafficHistory::Meaning), QStringLiteral("line 70"));
        QCOMPARE(h.cellText(49, TrafficHistory::Meaning), QStringLiteral("line 119"));
        QCOMPARE(h.droppedLines(), 71); // with the date line at the start
        auto* count = window.findChild<QLabel*>(QStringLiteral("historyCount"));
        QVERIFY2(count->text().contains(QLatin1String("keeps the last 50")),
                 qPrintable(count->text()));

        // The range must be larger than 5, or the next step would put the view at its end, where
        // it follows new lines and does not hold its place.
        QTRY_VERIFY(window.view()->verticalScrollBar()->maximum() > 5);
        window.view()->verticalScrollBar()->setValue(5);
        // The text is kept and not the row number: each of the three new lines pushes out an old
        // one, so the same line moves up three rows while it should stay at the same place on
        // screen.
        const QString shown = h.cellText(window.view()->indexAt(QPoint(1, 1)).row(), 4);
        for (int i = 0; i < 3; ++i)
            h.append(note(h, 200 + i));
        QTest::qWait(20);
        QCOMPARE(h.cellText(window.view()->indexAt(QPoint(1, 1)).row(), 4), shown);
    }
};

// Meanings in words, from the bytes alone.
class WordsTest : public QObject {
    Q_OBJECT
private slots:
    void meanings_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("words");
        // The frames are written in hex without their checksum, which withCrc() adds. The role is
        // given and not worked out from the bytes, so the rows test only the wording. The words
        // contain an arrow and a degree sign, hence the UTF-8 conversion.
        auto row = [](const char* name, const char* request, const char* frame, FrameRole role,
                      const char* words) {
            QTest::newRow(name) << withCrc(request) << withCrc(frame) << int(role)
                                << QString::fromUtf8(words);
        };
        // The answer's bytes are station, function, byte count and value: 00fa is 250, in tenths
        // 25.0.
        row("temperature", "010300000001", "01030200fa", FrameRole::Reply,
            "read temperature → 25.0 °C");
        // Values are signed 16-bit numbers: ff9c is -100, so -10.0, where an unsigned reading
        // would give 6543.6.
        row("temperature below zero", "010300000001", "010302ff9c", FrameRole::Reply,
            "read temperature → -10.0 °C");
        // The value f800 is shown as the word Error, not as the -204.8 it would be as a number.
        row("temperature Error", "010300000001", "010302f800", FrameRole::Reply,
            "read temperature → Error");
        row("humidity", "0103000b0001", "0103020227", FrameRole::Reply, "read humidity → 55.1 %RH");
        row("humidity offset", "010300050001", "010302fff1", FrameRole::Reply,
            "read humidity offset → -1.5 %RH");
        row("baud rate", "010300030001", "0103020006", FrameRole::Reply,
            "read baud rate → 19200 baud");
        // The register holds an index into a list of rates: 6 means 19200 above. Here 0020 is 32,
        // for which there is no rate, so the index itself is shown.
        row("baud index beyond the list", "010300030001", "0103020020", FrameRole::Reply,
            "read baud rate → index 32");
        row("blinking mode", "010300070001", "0103020002", FrameRole::Reply,
            "read LED blinking mode → mode 2");
        // The protocol is shown as the raw value plus one, so 0 reads as protocol 1, while the
        // blinking mode in the row before is shown just as it is.
        row("protocol", "010300100001", "0103020000", FrameRole::Reply,
            "read AUTO send protocol → protocol 1");
        // Two registers make one unsigned 32-bit number. This value is above 2147483647, so a
        // signed reading would come out negative.
        row("device ID", "010300110002", "010304b2d05e00", FrameRole::Reply,
            "read device ID → 3000000000");
        row("broadcast read", "000300000001", "07030200fa", FrameRole::Reply,
            "read temperature → 25.0 °C (station 7)");
        row("LED on", "010600060001", "010600060001", FrameRole::Reply,
            "set LED backlight on → done");
        row("temperature offset", "01060004fff1", "01060004fff1", FrameRole::Reply,
            "set temperature offset to -1.5 °C → done");
        row("device address", "010600010005", "010600010005", FrameRole::Reply,
            "set device address to 5 → done");
        // An exception repeats the function code with its top bit set, 03 becoming 83, and the
        // next byte is the code put into words.
        row("exception", "010300000001", "018302", FrameRole::Exception,
            "exception 02: illegal data address");
        row("another station", "010300000001", "02030200fa", FrameRole::OtherStation,
            "frame from station 2, not the one asked");
        row("adapter echo", "010300000001", "010300000001", FrameRole::AdapterEcho, "adapter echo");
        // The frame announces 4 data bytes where one register, 2 bytes, was asked for, so it does
        // not fit the request even though station and function do.
        row("not an answer", "010300000001", "0103040000", FrameRole::NotAnAnswer,
            "not an answer to the request");
        // Nothing was asked, so the meaning comes from the frame alone: 0099 is 153, shown as
        // 15.3, and 01f4 is 500, shown as 50.0.
        row("auto-send frame", "", "010304009901f4", FrameRole::Unrequested,
            "unrequested frame from station 1: temperature 15.3 °C, humidity 50.0 %RH");
        row("another sensor answering a broadcast", "000300000001", "07030200fa",
            FrameRole::AnotherAnswer,
            "another sensor answering the broadcast, station 7: read temperature → 25.0 °C");
        row("another sensor refusing a broadcast write", "000600060001", "078603",
            FrameRole::AnotherAnswer,
            "another sensor answering the broadcast, station 7: exception 03: illegal data value");
        row("late answer", "010300000001", "01030200fa", FrameRole::Late,
            "late answer to read temperature");
        row("late frame that answers nothing", "010300000001", "0103040000", FrameRole::Late,
            "frame after read temperature went unanswered, not an answer");
    }
    void meanings() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, frame);
        QFETCH(int, role);
        QFETCH(QString, words);
        // An empty request still receives its two checksum bytes from withCrc(). Anything no
        // longer than that therefore counts as no request and is passed on as empty.
        const QByteArray asked = request.size() > 2 ? request : QByteArray();
        QCOMPARE(velmor::receivedWords(bytesOf(asked), bytesOf(frame), FrameRole(role)), words);
    }

    void lateAndDamaged() {
        const QByteArray request = withCrc("0103000b0001");
        QCOMPARE(velmor::lateWords(bytesOf(request), bytesOf(withCrc("0103020226")), 650),
                 QStringLiteral("late answer to read humidity, 650 ms"));
        QByteArray damaged = withCrc("0103020226");
        // The frame has 5 bytes and 2 of checksum, so index 6 is the last checksum byte. Changing
        // it leaves length and content intact, and the checksum is the only thing left to complain
        // about.
        damaged[6] = 0;
        QCOMPARE(velmor::damagedWords(bytesOf(damaged), false),
                 QStringLiteral("no valid frame (checksum wrong)"));
        // The first three bytes already say that 2 data bytes follow, so the full length is known
        // to be 3 + 2 + 2 = 7. The single byte below gives no such hint, and its message names no
        // expected length.
        QCOMPARE(velmor::damagedWords(bytesOf(damaged.left(4)), false),
                 QStringLiteral("no valid frame (too short: 4 of 7 bytes)"));
        QCOMPARE(
            velmor::damagedWords(bytesOf(QByteArray(1, '\xff')), true),
            QStringLiteral("noise before a frame, skipped: no valid frame (too short: 1 byte)"));
    }

    void requests_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("words");
        QTest::newRow("read") << withCrc("010300000001") << "read temperature, station 1";
        // Reading five registers from 0000 as a broadcast is recognised as the search's probe; the
        // single-register read in the row above is worded as a plain read.
        QTest::newRow("probe") << withCrc("000300000005") << "AUTO Find probe, broadcast";
        QTest::newRow("AUTO send off") << withCrc("0706000e0000") << "set AUTO send off, station 7";
        QTest::newRow("update time")
            << withCrc("010600020010") << "set update time to 16 s, station 1";
        // A register without a name of its own is shown by its number in four hex digits, so the
        // line still says what was asked.
        QTest::newRow("unknown register")
            << withCrc("010300080001") << "read register 0008, station 1";
    }
    void requests() {
        QFETCH(QByteArray, request);
        QFETCH(QString, words);
        QCOMPARE(velmor::requestWords(bytesOf(request)), words);
    }
};

int main(int argc, char** argv) {
    // The offscreen platform's screen is 800 by 600 pixels; the history and
    // trend windows are tried on a desktop's, 2560 by 1400.
    // In the working folder, by a relative name: the platform's argument is
    // cut at each ':', a drive letter's too.
    const QString screens = QStringLiteral("velmor-tst-history-screen.json");
    {
        // The inner block closes the file at its end, so the contents are on disk before
        // QApplication starts the platform that reads them.
        QFile f(screens);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 2560,
                        "height": 1400, "logicalDpiX": 96, "logicalDpiY": 96}]})");
    }
    const QByteArray wide = "offscreen:configfile=" + screens.toUtf8();
    std::vector<QByteArray> arguments(argv, argv + argc);
    // The platform can be chosen on the command line or through the environment, so both are
    // rewritten, and only where they say exactly "offscreen". With another platform the arguments
    // stay as they are.
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == "-platform" && arguments[i + 1] == "offscreen")
            arguments[i + 1] = wide;
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen")
        qputenv("QT_QPA_PLATFORM", wide);
    // The pointers lead into the byte arrays above, so that vector must not change from here on.
    // QApplication keeps using argc and argv, so all of this has to last as long as the
    // application, and the rewriting has to be done before it is constructed.
    std::vector<char*> pointers;
    for (QByteArray& a : arguments)
        pointers.push_back(a.data());
    argc = int(pointers.size());
    argv = pointers.data();
    QApplication app(argc, argv);
    return velmor::test::runTestClasses<WordsTest, HistoryWindowTest, HistoryTest>(argc, argv);
}

#include "tst_history.moc"
