// The line view through the window: a scan of the simulated line finds its
// sensors at the learned answer window, a slow one by its late answer; the
// listed sensors are polled in turn, and a peer scripted byte by byte goes
// silent, answers damaged, for another station or on its own, which the
// rows say in colour and in words. A row selected is the window's station;
// the table saves as CSV and copies as tab-separated lines.
#include "protocol/frames.h"
#include "record/bench_record.h"
#include "tests/sim/sim_fixture.h"
#include "tests/support/pty_peer.h"
#include "tests/support/saved_files.h"
#include "tests/support/test_window.h"

#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <map>
#include <memory>

using velmor::BenchRecord;
using velmor::LinePoller;
using velmor::LineViewWindow;
using velmor::Severity;
using velmor::test::PtyPeer;
using velmor::test::TestWindow;
using Piece = PtyPeer::Piece;

namespace {

constexpr int kCom = 6;

QByteArray framed(velmor::Frame bytes) {
    bytes.resize(bytes.size() + 2);
    velmor::completeChecksum(bytes);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

// Sensors on a line, as the peer plays them: each station's ID, and what
// goes wrong with which.
struct Line {
    QSet<int> present;
    QSet<int> silent;
    QSet<int> damaged;           // two sensors answering at once: the checksum is wrong
    std::map<int, int> answerAs; // the station byte an answer carries instead
    QSet<int> autoSend;          // sends a frame of its own after each of its answers
    int refusing = 0;            // answers with exception 02

    QList<Piece> operator()(const QByteArray& r) const {
        const int station = static_cast<std::uint8_t>(r[0]);
        if (!present.contains(station) || silent.contains(station))
            return {};
        const int reg = static_cast<std::uint8_t>(r[2]) << 8 | static_cast<std::uint8_t>(r[3]);
        const auto from =
            static_cast<std::uint8_t>(answerAs.count(station) ? answerAs.at(station) : station);
        if (station == refusing && reg != velmor::reg::DeviceId)
            return {{5, framed({from, 0x83, 0x02})}};
        velmor::Frame answer{from, 0x03};
        if (reg == velmor::reg::DeviceId)
            answer.insert(answer.end(),
                          {0x04, 0x01, 0x35, 0x2A, static_cast<std::uint8_t>(station)});
        else if (reg == velmor::reg::Temperature)
            answer.insert(answer.end(), {0x02, 0x00, static_cast<std::uint8_t>(200 + station)});
        else
            answer.insert(answer.end(), {0x02, 0x02, 0x26});
        QByteArray bytes = framed(answer);
        if (damaged.contains(station))
            bytes[bytes.size() - 1] = static_cast<char>(bytes.back() ^ 0x5A);
        QList<Piece> pieces{{5, bytes}};
        if (autoSend.contains(station))
            pieces.append({40, framed({from, 0x03, 0x04, 0x00, 0xFA, 0x02, 0x26})});
        return pieces;
    }
};

} // namespace

class LineViewTest : public QObject {
    Q_OBJECT
    std::unique_ptr<simtest::Sim> sim;
    std::unique_ptr<PtyPeer> peer;
    std::unique_ptr<TestWindow> w;
    LinePoller* poller = nullptr;
    LineViewWindow* view = nullptr;

    void showView() {
        poller = &BenchRecord::of(*w)->line();
        // The shortcut opens it, as the monitor's menu does.
        w->show();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QTest::keyClick(w->addr, Qt::Key_L, Qt::ControlModifier);
        view = BenchRecord::of(*w)->lineWindow();
        QVERIFY(view && view->isVisible() && !view->isModal());
        QCOMPARE(view->windowTitle(), QStringLiteral("Line view"));
    }
    void withSim(const QStringList& flags, const QString& rate) {
        sim = std::make_unique<simtest::Sim>(flags);
        QVERIFY2(sim->started(), qPrintable(sim->startError()));
        w = std::make_unique<TestWindow>(sim->path(), kCom);
        QVERIFY(w->openPort(rate));
        showView();
    }
    void withPeer(const Line& line) {
        peer = std::make_unique<PtyPeer>();
        peer->answer(line);
        w = std::make_unique<TestWindow>(peer->slavePath(), kCom);
        QVERIFY(w->openPort());
        showView();
    }
    void scan(int from, int to, int timeoutMs = 20000) {
        view->fromBox()->setValue(from);
        view->toBox()->setValue(to);
        QTest::mouseClick(view->scanButton(), Qt::LeftButton);
        // An event loop that wakes at each event, as the program's does
        // (QTest's waits look only every 10 ms, which every answer would
        // seem to take longer by).
        QEventLoop loop;
        connect(poller, &LinePoller::statusChanged, &loop, [&] {
            if (!poller->scanning())
                loop.quit();
        });
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        if (poller->scanning())
            loop.exec();
        QVERIFY(!poller->scanning());
    }
    QList<int> stations() const {
        QList<int> out;
        for (const velmor::LineSensor& s : poller->sensors())
            out << s.station;
        return out;
    }
    int row(int station) const { return poller->rowOf(static_cast<std::uint8_t>(station)); }
    const velmor::StationHealth& health(int station) const {
        return *poller->health().at(static_cast<std::uint8_t>(station));
    }
    QString note(int station) const { return poller->cellText(row(station), LinePoller::Note); }

private slots:
    void cleanup() {
        if (w)
            QVERIFY2(w->messages.texts.isEmpty(), qPrintable(w->shownMessages()));
        w.reset();
        sim.reset();
        peer.reset();
        poller = nullptr;
        view = nullptr;
    }

    // Stations 1-247 with three sensors: each asked once, the three listed
    // with their IDs, the answer window learned from their answers; a
    // selected row is the station Read asks, and the table saves and
    // copies as it shows.
    void scanFindsThreeSensors() {
        withSim({"--station", "3,7,11", "--baud", "115200", "--steady"}, "115200");
        if (QTest::currentTestFailed())
            return;
        // Each station is asked from the event loop, not from a wait nested
        // in the last one's: the stack stays where it was (a nesting per
        // unanswered station overflows Windows' 1 MB stack within the scan).
        const auto depth = [] {
            volatile char here = 0;
            return reinterpret_cast<std::uintptr_t>(&here);
        };
        const std::uintptr_t top = depth();
        std::uintptr_t deepest = top;
        connect(poller, &LinePoller::statusChanged, this,
                [&] { deepest = std::min(deepest, depth()); });
        QElapsedTimer clock;
        clock.start();
        scan(1, 247, 120000);
        disconnect(poller, &LinePoller::statusChanged, this, nullptr);
        QVERIFY2(top - deepest < 64 * 1024, qPrintable(QString::number(top - deepest)));
        qInfo("scan of 1-247 at 115200 with three sensors: %lld ms, answer window %lld ms",
              clock.elapsed(), static_cast<long long>(poller->answerWindowMs()));
        QCOMPARE(stations(), (QList<int>{3, 7, 11}));
        QTRY_COMPARE(sim->log().count(QLatin1String("rx 115200 ")), 247);
        const QStringList ids{"20260417", "20260418", "20260419"};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(poller->cellText(i, LinePoller::Id), ids[i]);
            const velmor::StationHealth& h = health(stations()[i]);
            QCOMPARE(h.requests, 1);
            QCOMPARE(h.answers, 1);
            QCOMPARE(poller->severity(i), Severity::Normal);
            QCOMPARE(poller->cellText(i, LinePoller::Note), QString());
        }
        // Learned: three times the slowest answer, above the wire time
        // (17 bytes, 2 ms) plus 20 ms, below the first 100 ms.
        const auto slowest = *poller->health().at(3)->slowestMs();
        QCOMPARE(
            poller->answerWindowMs(),
            std::max<qint64>(
                3 * std::max({slowest, *health(7).slowestMs(), *health(11).slowestMs()}), 2 + 20));
        QVERIFY(poller->answerWindowMs() < 100);
        QVERIFY(view->statusLabel()->text().contains(
            QStringLiteral("3 sensors found on stations 1\u2013247")));
        // Scan handed the keys to Stop scan, and that to Start polling.
        QCOMPARE(view->focusWidget(), view->startButton());

        // Polled in turn, as fast as the line allows.
        view->periodBox()->setValue(0);
        QCOMPARE(view->periodBox()->text(), QStringLiteral("as fast as the line allows"));
        QTest::mouseClick(view->startButton(), Qt::LeftButton);
        QTRY_VERIFY(poller->health().rounds() >= 5);
        QTest::mouseClick(view->stopButton(), Qt::LeftButton);
        QTRY_VERIFY(w->link.state() == velmor::SerialLink::State::Idle &&
                    w->link.queuedCount() == 0);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(poller->cellText(i, LinePoller::Temperature), QStringLiteral("25.0"));
            QCOMPARE(poller->cellText(i, LinePoller::Humidity), QStringLiteral("55.0"));
            const velmor::StationHealth& h = health(stations()[i]);
            QVERIFY(h.requests >= 1 + 2 * 4);
            QCOMPARE(h.answers, h.requests);
            QCOMPARE(h.noAnswers + h.damaged + h.refusals, 0);
            QVERIFY(*h.medianMs() <= *h.slowestMs());
        }

        // A selected row is the main window's station: Read asks it.
        QTableWidget* table = view->table();
        table->setFocus();
        table->selectRow(1);
        QCOMPARE(w->addr->text(), QStringLiteral("7"));
        QTest::keyClick(table, Qt::Key_Down);
        QCOMPARE(w->addr->text(), QStringLiteral("11"));
        QTest::mouseClick(w->Command17, Qt::LeftButton);
        QTRY_COMPARE(w->RH->text(), QStringLiteral("55"));
        QVERIFY(sim->log().contains(QLatin1String("rx 115200 0B 03 00 0B 00 01")));

        // The file reads back as the table shows it.
        QTemporaryDir dir;
        const QString path = dir.filePath("line.csv");
        QVERIFY(view->saveTo(path));
        const QList<QStringList> rows = velmor::test::parseCsv(velmor::test::readSaved(path));
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows[0], (QStringList{"station", "id", "temperature", "humidity", "requests",
                                       "answers", "no_answers", "damaged", "refusals", "median_ms",
                                       "slowest_ms", "note"}));
        for (int i = 0; i < 3; ++i)
            for (int c = 0; c < LinePoller::ColumnCount; ++c)
                QCOMPARE(rows[i + 1][c], poller->cellText(i, c));
        // Ctrl+C: the selected rows, tab-separated.
        table->selectAll();
        QTest::keySequence(table, QKeySequence::Copy);
        const QStringList copied = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'));
        QCOMPARE(copied.size(), 4); // three lines and the last line feed
        for (int i = 0; i < 3; ++i)
            QCOMPARE(copied[i].split(QLatin1Char('\t')), rows[i + 1]);

        // Polling pauses while the port is closed, and says so.
        QTest::mouseClick(view->startButton(), Qt::LeftButton);
        QTest::mouseClick(w->cmdClosePort, Qt::LeftButton);
        QTRY_VERIFY(view->statusLabel()->text().startsWith(
            QStringLiteral("Paused: the port is closed; polling goes on when it is open")));
        const int rounds = poller->health().rounds();
        QTest::qWait(300);
        QCOMPARE(poller->health().rounds(), rounds);
    }

    // A sensor answering after the first answer window is found by its late
    // answer, named slow, and the window grows to fit it.
    void slowSensorIsFound() {
        withSim({"--station", "5", "--turnaround", "150", "--steady"}, "9600");
        if (QTest::currentTestFailed())
            return;
        scan(1, 8);
        QCOMPARE(stations(), QList<int>{5});
        QCOMPARE(poller->cellText(0, LinePoller::Id), QStringLiteral("20260417"));
        const qint64 slowest = *health(5).slowestMs();
        QVERIFY2(slowest >= 150, qPrintable(QString::number(slowest)));
        QVERIFY(poller->answerWindowMs() >= 3 * slowest);
        QVERIFY2(note(5).startsWith(QStringLiteral("answered late (1 of the last 1), slowest ")),
                 qPrintable(note(5)));
        QCOMPARE(poller->severity(0), Severity::Amber);
    }

    // A sensor that goes silent while polled: amber at once, red after three
    // misses in a row, then asked once every ten rounds while the others
    // are asked every round; back in every round once it answers again.
    void silentSensorIsAskedLessOften() {
        Line line;
        line.present = {3, 7, 11};
        withPeer(line);
        if (QTest::currentTestFailed())
            return;
        scan(1, 12);
        QCOMPARE(stations(), (QList<int>{3, 7, 11}));
        view->periodBox()->setValue(0);
        QTest::mouseClick(view->startButton(), Qt::LeftButton);
        QTRY_VERIFY(poller->health().rounds() >= 3);

        line.silent = {7};
        peer->answer(line);
        QTRY_COMPARE_WITH_TIMEOUT(poller->severity(row(7)), Severity::Amber, 5000);
        QVERIFY2(note(7).startsWith(QStringLiteral("missed 1 of the last")), qPrintable(note(7)));
        QCOMPARE(view->table()->item(row(7), LinePoller::Station)->background().color(),
                 LineViewWindow::background(Severity::Amber));
        QTRY_COMPARE_WITH_TIMEOUT(poller->severity(row(7)), Severity::Red, 8000);
        QCOMPARE(note(7), QStringLiteral("no answer to the last 3 requests: asked once every "
                                         "10 rounds"));
        QVERIFY(poller->health().backedOff(7));
        const QTableWidgetItem* item = view->table()->item(row(7), LinePoller::Temperature);
        QVERIFY(item->toolTip().contains(note(7)));
        QVERIFY(item->toolTip().startsWith(QStringLiteral("Station 7, red: ")));
        QCOMPARE(view->table()->item(row(7), LinePoller::Station)->data(Qt::AccessibleTextRole),
                 QVariant(QStringLiteral("Station 7, red: ") + note(7)));
        QCOMPARE(poller->severity(row(3)), Severity::Normal);

        const int rounds = poller->health().rounds();
        const int asked7 = health(7).requests, asked3 = health(3).requests;
        QTRY_VERIFY_WITH_TIMEOUT(poller->health().rounds() >= rounds + 21, 20000);
        const int rounds21 = poller->health().rounds() - rounds;
        QVERIFY2(health(7).requests - asked7 <= rounds21 / 10 + 1,
                 qPrintable(QString::number(health(7).requests - asked7)));
        QVERIFY(health(3).requests - asked3 >= 2 * (rounds21 - 1));
        QCOMPARE(health(3).noAnswers, 0);

        line.silent.clear();
        peer->answer(line);
        QTRY_VERIFY_WITH_TIMEOUT(!poller->health().backedOff(7), 15000);
        QCOMPARE(poller->severity(row(7)), Severity::Amber); // misses among its last 10
        QVERIFY(!note(7).contains(QLatin1String("asked once every")));

        // A scan while polling stops it, waits for the poll still on the
        // road (one to station 11, silent for it), and counts afresh.
        QVERIFY(poller->running());
        line.silent = {11};
        peer->answer(line);
        QTRY_VERIFY_WITH_TIMEOUT(w->link.state() == velmor::SerialLink::State::Sent &&
                                     w->link.lastRequest()[0] == 11,
                                 5000);
        line.silent.clear();
        peer->answer(line);
        QTest::mouseClick(view->scanButton(), Qt::LeftButton);
        QVERIFY(!poller->running());
        QTRY_VERIFY_WITH_TIMEOUT(!poller->scanning(), 20000);
        QCOMPARE(stations(), (QList<int>{3, 7, 11}));
        for (int s : {3, 7, 11})
            QCOMPARE(health(s).requests, 1);
        QCOMPARE(poller->severity(row(7)), Severity::Normal);
    }

    // What a sensor does wrong on a line is named in its row's note, and
    // the other rows stay clean.
    void notesNameWhatTheLineDoes_data() {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("note");
        QTest::addColumn<int>("severity");
        QTest::newRow("two sensors at one address")
            << 0 << "damaged answers (1 of the last 1): two sensors at one address, or wiring"
            << int(Severity::Red);
        QTest::newRow("another station answers")
            << 1 << "station 12 answered requests to it (" << int(Severity::Amber);
        QTest::newRow("talks on its own")
            << 2 << "sends on its own between polls (auto-send?): " << int(Severity::Normal);
        QTest::newRow("refuses") << 3
                                 << "refused 1 of the last 2: exception 02: illegal data address"
                                 << int(Severity::Amber);
    }
    void notesNameWhatTheLineDoes() {
        QFETCH(int, fault);
        QFETCH(QString, note);
        QFETCH(int, severity);
        Line line;
        line.present = {3, 7, 11};
        if (fault == 0)
            line.damaged = {7};
        if (fault == 3)
            line.refusing = 7;
        withPeer(line);
        if (QTest::currentTestFailed())
            return;
        scan(1, 12);
        QCOMPARE(stations(), (QList<int>{3, 7, 11}));
        if (fault == 1)
            line.answerAs[7] = 12;
        if (fault == 2)
            line.autoSend = {7};
        peer->answer(line);
        if (fault != 0) {
            // One round of polling.
            view->periodBox()->setValue(3600);
            QTest::mouseClick(view->startButton(), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(health(11).requests >= 2, 5000);
            QTest::mouseClick(view->stopButton(), Qt::LeftButton);
            QTRY_VERIFY(w->link.state() == velmor::SerialLink::State::Idle);
            QTest::qWait(100);
        }
        QVERIFY2(this->note(7).contains(note), qPrintable(this->note(7)));
        QCOMPARE(int(poller->severity(row(7))), severity);
        for (int clean : {3, 11}) {
            QCOMPARE(this->note(clean), QString());
            QCOMPARE(poller->severity(row(clean)), Severity::Normal);
        }
    }
};

QTEST_MAIN(LineViewTest)
#include "tst_line_view.moc"
