// Every value shown answers its own request, on lines that behave like real
// ones: an adapter that echoes what it sends, other stations, frames of the
// wrong shape, turnaround bytes, a sensor that talks on its own, slow rates
// and clicks that come while a request is in flight.
#include "tests/sim/sim_fixture.h"
#include "tests/support/pty_peer.h"
#include "tests/support/test_classes.h"
#include "tests/support/test_window.h"
#include "window/main_window.h"
#include "window/monitor_lines.h"

#include "record/bench_record.h"
#include "record/traffic_history.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <memory>

using velmor::BenchRecord;
using velmor::HistoryLine;
using velmor::MainWindow;
using velmor::SerialLink;
using velmor::TrafficHistory;
using velmor::test::PtyPeer;
using velmor::test::receiveLine;
using velmor::test::sendLine;
using velmor::test::TestWindow;
using velmor::test::withCrc;
using Piece = PtyPeer::Piece;

namespace {

const QByteArray kReadTemperature = withCrc("010300000001");
const QByteArray kReadHumidity = withCrc("0103000b0001");
const QByteArray kTemperature25 = withCrc("01030200fa");
const QByteArray kHumidity28 = withCrc("010302011c"); // 28.4 %

using Script = std::function<QList<Piece>(const QByteArray& request)>;

} // namespace

Q_DECLARE_METATYPE(Script)

class AnswersTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TestWindow> w;
    std::unique_ptr<PtyPeer> peer;

    void open(const char* rate = "9600") {
        QVERIFY(w->openPort(QString::fromLatin1(rate)));
        w->addr->setText(QStringLiteral("1"));
    }
    void lineIsFree() { QTRY_COMPARE(w->link.state(), SerialLink::State::Idle); }

private slots:
    void init() {
        peer = std::make_unique<PtyPeer>();
        w = std::make_unique<TestWindow>(peer->slavePath(), 2);
    }
    void cleanup() {
        QVERIFY2(w->messages.texts.isEmpty(), qPrintable(w->shownMessages()));
        w.reset();
        peer.reset();
    }

    // A temperature read answered by what the line sends back: the box shows
    // the reply of the request or stays as it was, and the monitor records
    // every frame that came while the request was in flight.
    void onlyTheAnswerIsDecoded_data() {
        QTest::addColumn<Script>("line");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QList<QByteArray>>("received"); // frames, in the monitor's order
        const QByteArray otherStation = withCrc("020302012c");
        const QByteArray function6 = withCrc("010600000001");
        const QByteArray byteCount4 = withCrc("0103040000");
        const QByteArray exception = withCrc("018302");
        auto after = [](QList<Piece> pieces) {
            return Script([pieces](const QByteArray&) { return pieces; });
        };
        QTest::newRow("adapter echo, then the reply") << Script([](const QByteArray& r) {
            return QList<Piece>{{0, r}, {20, kTemperature25}};
        }) << "25" << QList<QByteArray>{kReadTemperature, kTemperature25};
        QTest::newRow("echo and reply in one piece") << Script([](const QByteArray& r) {
            return QList<Piece>{{0, r + kTemperature25}};
        }) << "25" << QList<QByteArray>{kReadTemperature, kTemperature25};
        QTest::newRow("another station first")
            << after({{0, otherStation}, {20, kTemperature25}}) << "25"
            << QList<QByteArray>{otherStation, kTemperature25};
        QTest::newRow("another station only")
            << after({{0, otherStation}}) << "" << QList<QByteArray>{otherStation};
        QTest::newRow("a function 6 frame")
            << after({{0, function6}}) << "" << QList<QByteArray>{function6};
        QTest::newRow("wrong byte count, then the reply")
            << after({{0, byteCount4}, {20, kTemperature25}}) << "25"
            << QList<QByteArray>{byteCount4, kTemperature25};
        QTest::newRow("exception with turnaround zeros")
            << after({{0, exception + QByteArray(2, '\0')}}) << "" << QList<QByteArray>{exception};
    }
    void onlyTheAnswerIsDecoded() {
        QFETCH(Script, line);
        QFETCH(QString, shown);
        QFETCH(QList<QByteArray>, received);
        open();
        peer->answer(line);
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QTest::qWait(60);
        QCOMPARE(w->TC->text(), shown);
        QString monitor = sendLine(kReadTemperature);
        for (const QByteArray& frame : received)
            monitor += receiveLine(frame);
        QCOMPARE(w->txtMonitor->text(), monitor);
        // Answered (a reply or an exception) or still in flight.
        const bool answered = !shown.isEmpty() || received.last().size() == 5;
        QCOMPARE(w->link.ReplyFlag, answered);
        QCOMPARE(w->link.state(), answered ? SerialLink::State::Idle : SerialLink::State::Sent);
    }

    // Once a read has shown the line echoes, a write's first copy is the
    // adapter's and what follows is the sensor's: its echo or its refusal.
    void writesOnAnEchoingLine() {
        open();
        const QByteArray refused = withCrc("018603");
        peer->answer([&](const QByteArray& r) {
            if (r == kReadHumidity)
                return QList<Piece>{{0, r}, {10, kHumidity28}};
            return QList<Piece>{{0, r}, {20, refused}};
        });
        QTest::mouseClick(w->Command17, Qt::LeftButton);
        QCOMPARE(w->RH->text(), QStringLiteral("28.4"));
        QVERIFY(w->link.lineEchoes());
        QTest::mouseClick(w->Command13, Qt::LeftButton); // LED on, refused
        const QByteArray write = withCrc("010600060001");
        QTRY_VERIFY(w->link.ReplyFlag);
        QCOMPARE(w->txtMonitor->text(),
                 sendLine(write) + receiveLine(write) + receiveLine(refused));
        QCOMPARE(w->LEDEN->fillColor(), QColor(64, 64, 64));
        // Closing forgets the echo: a new adapter may be behind the port.
        QTest::mouseClick(w->cmdClosePort, Qt::LeftButton);
        QVERIFY(!w->link.lineEchoes());
    }

    // A value whose read went unanswered, or that another station gave, is
    // kept but never passes for a fresh one: it is greyed, and its tool tip
    // and accessible name say when the answer was missed and where the
    // value came from. A fresh answer clears the mark.
    void staleValuesAreMarked() {
        open();
        peer->answer([](const QByteArray& r) {
            return r == kReadTemperature ? QList<Piece>{{5, kTemperature25}} : QList<Piece>{};
        });
        const QString name = w->TC->accessibleName();
        const QString tip = w->TC->toolTip();
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        lineIsFree();
        QCOMPARE(w->TC->text(), QStringLiteral("25"));
        QVERIFY(!w->freshness().isStale(w->TC));

        const QRegularExpression at(QStringLiteral("\\d\\d:\\d\\d:\\d\\d"));
        w->addr->setText(QStringLiteral("9"));
        QVERIFY(w->freshness().isStale(w->TC));
        QVERIFY2(
            w->TC->toolTip().startsWith(QStringLiteral("station 9 not read yet; last answer ")) &&
                w->TC->toolTip().endsWith(QStringLiteral(" from station 1")),
            qPrintable(w->TC->toolTip()));

        QTest::mouseClick(w->Command8, Qt::LeftButton); // nothing at 9
        QTRY_VERIFY_WITH_TIMEOUT(w->txtMonitor->text().contains(velmor::noAnswerLine(500)), 1500);
        QTRY_VERIFY(w->TC->toolTip().startsWith(QStringLiteral("no answer at ")));
        QCOMPARE(w->TC->text(), QStringLiteral("25"));
        QVERIFY(w->TC->toolTip().contains(at));
        QVERIFY(w->TC->toolTip().endsWith(QStringLiteral(" from station 1")));
        QVERIFY(
            w->TC->accessibleName().startsWith(name + QStringLiteral(" (stale: no answer at ")));
        QVERIFY(w->TC->palette().color(QPalette::Active, QPalette::Text) !=
                w->RH->palette().color(QPalette::Active, QPalette::Text));
        // A value never answered says so.
        lineIsFree();
        QTest::qWait(300); // the quiet after the unanswered read
        QTest::mouseClick(w->Command17, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w->freshness().isStale(w->RH), 1500);
        QVERIFY2(w->RH->toolTip().endsWith(QStringLiteral("; no answer before")),
                 qPrintable(w->RH->toolTip()));

        w->addr->setText(QStringLiteral("1"));
        lineIsFree();
        QTest::qWait(300);
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w->freshness().isStale(w->TC), 1500);
        QCOMPARE(w->TC->toolTip(), tip);
        QCOMPARE(w->TC->accessibleName(), name);
    }

    // A SET of the baud rate the sensor answered leads to the new rate: the
    // window asks, and Yes reopens the port there; No leaves it and says so.
    void aRateChangeLeadsToTheNewRate_data() {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    void aRateChangeLeadsToTheNewRate() {
        QFETCH(bool, yes);
        open();
        peer->answer([](const QByteArray& r) { return QList<Piece>{{5, r}}; }); // the write's echo
        w->messages.answerYes = yes;
        w->bt->setCurrentIndex(w->bt->findText(QStringLiteral("19200")));
        QTest::mouseClick(w->Command6, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(w->messages.questions.size(), 1, 1500);
        const QString port = w->ComboPort->currentText();
        QCOMPARE(
            w->messages.questions.first(),
            QStringLiteral("The sensor now talks at 19200 baud. Reopen %1 at 19200?").arg(port));
        QVERIFY(w->link.MSComm1.PortOpen());
        if (yes) {
            QCOMPARE(w->link.MSComm1.baudRate(), 19200);
            QCOMPARE(w->Combt->currentText(), QStringLiteral("19200"));
        } else {
            QCOMPARE(w->link.MSComm1.baudRate(), 9600);
            QVERIFY2(w->txtMonitor->text().contains(
                         QStringLiteral("%1 stays at 9600 baud; the sensor talks at 19200 baud now")
                             .arg(port)),
                     qPrintable(w->txtMonitor->text()));
        }
        QVERIFY(w->messages.texts.isEmpty());
    }

    // The port box takes a device path as velmor --port does, and shows a
    // long name whole in its tool tip.
    void aDevicePathOpensAsItIs() {
#ifdef Q_OS_WIN
        QSKIP("the pseudo-terminal's path is one of the Linux side");
#else
        w->ComboPort->setEditText(peer->slavePath());
        QCOMPARE(w->ComboPort->toolTip(), peer->slavePath());
        QTest::mouseClick(w->cmdOpenPort, Qt::LeftButton);
        QVERIFY2(w->link.MSComm1.PortOpen(), qPrintable(w->messages.texts.join(QLatin1Char('|'))));
        QCOMPARE(w->link.MSComm1.openDevice(), peer->slavePath());
        w->addr->setText(QStringLiteral("1"));
        peer->answer([](const QByteArray&) { return QList<Piece>{{5, kTemperature25}}; });
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QTRY_COMPARE(w->TC->text(), QStringLiteral("25"));
#endif
    }

    // A sensor in auto-send mode sends temperature and humidity on its own;
    // single-register reads still get their own values.
    void autoSendFramesDuringReads() {
        open();
        const QByteArray autoSend = withCrc("010304009901f4"); // 15.3 °C, 50.0 %
        QTimer stream;
        connect(&stream, &QTimer::timeout, this, [&] { peer->write(autoSend); });
        stream.start(7);
        peer->answer([](const QByteArray& r) {
            return QList<Piece>{{3, r == kReadHumidity ? kHumidity28 : kTemperature25}};
        });
        for (int i = 0; i < 5; ++i) {
            QTest::mouseClick(w->Command17, Qt::LeftButton);
            lineIsFree();
            QCOMPARE(w->RH->text(), QStringLiteral("28.4"));
            QTest::mouseClick(w->Command8, Qt::LeftButton);
            lineIsFree();
            QCOMPARE(w->TC->text(), QStringLiteral("25"));
        }
    }

    // At 300 baud a one-register read and its reply take half a second on
    // the line: a second Read a quarter of a second later waits for it and
    // then gets its own answer.
    void slowRateReadThenAnotherRead() {
        open("300");
        peer->answer([](const QByteArray& r) {
            return QList<Piece>{{480, r == kReadHumidity ? kHumidity28 : kTemperature25}};
        });
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QTest::qWait(150);
        QTest::mouseClick(w->Command17, Qt::LeftButton);
        QCOMPARE(peer->requests, QList<QByteArray>{kReadTemperature});
        QTRY_COMPARE(w->TC->text(), QStringLiteral("25"));
        QTRY_COMPARE(w->RH->text(), QStringLiteral("28.4"));
        QCOMPARE(peer->requests, (QList<QByteArray>{kReadTemperature, kReadHumidity}));
        QCOMPARE(w->TC->text(), QStringLiteral("25"));
    }

    // An unanswered request holds the line for its response time-out: the
    // larger of 500 ms and its wire time; the click's own wait stays 100 ms.
    void unansweredRequestHoldsTheLine_data() {
        QTest::addColumn<QString>("rate");
        QTest::addColumn<int>("timeoutMs");
        QTest::newRow("9600") << "9600" << 500;
        QTest::newRow("300") << "300" << 600; // 15 bytes, 500 ms on the wire, + 100 ms
    }
    void unansweredRequestHoldsTheLine() {
        QFETCH(QString, rate);
        QFETCH(int, timeoutMs);
        open(rate.toLatin1().constData());
        peer->answer([](const QByteArray&) { return QList<Piece>{}; });
        QCOMPARE(w->link.responseTimeoutMs(7), timeoutMs);
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QVERIFY(clock.elapsed() < timeoutMs);
        QCOMPARE(w->link.state(), SerialLink::State::Sent);
        QTest::mouseClick(w->Command17, Qt::LeftButton); // waits
        QTest::mouseClick(w->Command17, Qt::LeftButton); // already waiting: not twice
        QCOMPARE(w->link.queuedCount(), std::size_t{1});
        QTRY_COMPARE(peer->requests.size(), 2);
        QVERIFY(clock.elapsed() >= timeoutMs);
        QTest::qWait(timeoutMs + 100);
        QCOMPARE(peer->requests.size(), 2);
    }

    // A sensor that answers the temperature 650 ms after the request, past
    // the 500 ms response time-out, while a humidity Read waits: the line is
    // left quiet until the late answer has come and the line has been
    // silent for 250 ms; the late answer is recorded and never decoded, and
    // the humidity request then gets its own answer.
    void aLateAnswerIsNeverTakenForTheNextRequest() {
        open();
        QElapsedTimer clock;
        QList<qint64> writtenAt;
        peer->answer([&](const QByteArray& r) {
            writtenAt << clock.elapsed();
            return r == kReadTemperature ? QList<Piece>{{650, kTemperature25}}
                                         : QList<Piece>{{5, kHumidity28}};
        });
        clock.start();
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QTest::mouseClick(w->Command17, Qt::LeftButton); // waits
        QTRY_COMPARE_WITH_TIMEOUT(w->txtMonitor->text(),
                                  sendLine(kReadTemperature) + velmor::noAnswerLine(500) +
                                      velmor::lateLine(velmor::test::bytesOf(kTemperature25)),
                                  900);
        QCOMPARE(w->link.state(), SerialLink::State::Quiet);
        QCOMPARE(peer->requests, QList<QByteArray>{kReadTemperature});
        QTRY_COMPARE_WITH_TIMEOUT(w->RH->text(), QStringLiteral("28.4"), 2000);
        QCOMPARE(w->TC->text(), QString());
        QCOMPARE(peer->requests, (QList<QByteArray>{kReadTemperature, kReadHumidity}));
        QVERIFY2(writtenAt[1] >= 650 + 250 - 10, qPrintable(QString::number(writtenAt[1])));
        const TrafficHistory& h = BenchRecord::of(*w)->history();
        QStringList said;
        for (qsizetype i = 0; i < h.lineCount(); ++i)
            said << h.line(i).meaning();
        const QStringList late = said.filter(QStringLiteral("late answer to read temperature, "));
        QCOMPARE(late.size(), 1);
        const int ms =
            late.first().section(QLatin1String(", "), 1).section(QLatin1Char(' '), 0, 0).toInt();
        QVERIFY2(ms >= 640 && ms < 800, qPrintable(late.first()));
        QVERIFY(said.indexOf(QStringLiteral("no answer within 500 ms")) <
                said.indexOf(late.first()));
    }

    // With nothing late, the next request waits the silent interval only.
    void anUnansweredRequestIsFollowedByTheSilentInterval() {
        open();
        QElapsedTimer clock;
        QList<qint64> writtenAt;
        peer->answer([&](const QByteArray& r) {
            writtenAt << clock.elapsed();
            return r == kReadTemperature ? QList<Piece>{} : QList<Piece>{{5, kHumidity28}};
        });
        clock.start();
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QTest::mouseClick(w->Command17, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(w->RH->text(), QStringLiteral("28.4"), 2000);
        QCOMPARE(w->link.silentIntervalMs(7), 250);
        QVERIFY2(writtenAt[1] >= 500 + 250 - 10 && writtenAt[1] < 500 + 250 + 150,
                 qPrintable(QString::number(writtenAt[1])));
    }

    // A line that keeps talking after the time-out holds the next request
    // for one more response time-out at most; nothing of it is decoded.
    void aTalkativeLineHoldsTheQuietAtMostOneMoreTimeout() {
        open();
        QElapsedTimer clock;
        QList<qint64> writtenAt;
        QTimer chatter; // a sensor in auto-send mode, every 40 ms
        connect(&chatter, &QTimer::timeout, this, [&] { peer->write(withCrc("010304009901f4")); });
        peer->answer([&](const QByteArray& r) {
            writtenAt << clock.elapsed();
            if (r == kReadTemperature)
                chatter.start(40);
            else
                chatter.stop();
            return r == kReadTemperature ? QList<Piece>{} : QList<Piece>{{5, kHumidity28}};
        });
        clock.start();
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QTest::mouseClick(w->Command17, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(peer->requests.size(), 2, 2000);
        QVERIFY2(writtenAt[1] >= 1000 - 10 && writtenAt[1] < 1000 + 150,
                 qPrintable(QString::number(writtenAt[1])));
        QCOMPARE(w->TC->text(), QString());
        QTRY_COMPARE(w->RH->text(), QStringLiteral("28.4"));
    }

    // Two sensors answer one broadcast Read: both answers are in the
    // monitor, the first is shown, and a Read waiting behind it goes out
    // only after the second, so it never takes it for its own.
    void twoAnswersToOneBroadcast() {
        QVERIFY(w->openPort());
        const QByteArray readTemperature = withCrc("000300000001");
        const QByteArray readHumidity = withCrc("0003000b0001");
        const QByteArray from3 = withCrc("03030200fa"); // 25.0
        const QByteArray from7 = withCrc("07030200e6"); // 23.0
        const QByteArray humidity = withCrc("030302011c");
        peer->answer([&](const QByteArray& r) {
            return r == readTemperature ? QList<Piece>{{0, from3}, {40, from7}}
                                        : QList<Piece>{{0, humidity}};
        });
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QTest::mouseClick(w->Command17, Qt::LeftButton); // waits
        QTRY_COMPARE(w->txtMonitor->text(),
                     sendLine(readTemperature) + receiveLine(from3) + receiveLine(from7));
        QCOMPARE(w->TC->text(), QStringLiteral("25"));
        QTRY_COMPARE(w->RH->text(), QStringLiteral("28.4"));
        QCOMPARE(peer->requests, (QList<QByteArray>{readTemperature, readHumidity}));
        QCOMPARE(w->TC->text(), QStringLiteral("25"));
        QCOMPARE(w->stationsHeard(), (std::vector<std::uint8_t>{3, 7}));
        const TrafficHistory& h = BenchRecord::of(*w)->history();
        QStringList said;
        for (qsizetype i = 0; i < h.lineCount(); ++i)
            said << h.line(i).meaning();
        QVERIFY2(said.contains(QStringLiteral(
                     "another sensor answering the broadcast, station 7: read temperature \u2192 "
                     "23.0 \u00B0C")),
                 qPrintable(said.join('\n')));
        QVERIFY(said.contains(QStringLiteral("stations 3 and 7 answered the broadcast")));
    }

    // Closed ends the request in flight and drops the clicks waiting.
    void closingEndsTheRequestInFlight() {
        open();
        peer->answer([](const QByteArray&) { return QList<Piece>{}; });
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QTest::mouseClick(w->Command17, Qt::LeftButton);
        QVERIFY(w->Command17->isDown());
        QTest::mouseClick(w->cmdClosePort, Qt::LeftButton);
        QCOMPARE(w->link.state(), SerialLink::State::Idle);
        QVERIFY(!w->Command17->isDown());
        QTest::qWait(50);
        QCOMPARE(peer->requests.size(), 1);
    }
};

// Sensors behind the simulator with its wire time: damaged answers, and
// writes to address 0 with more than one sensor on the line.
class SensorsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<simtest::Sim> sim;
    std::unique_ptr<TestWindow> w;

    void start(const QStringList& flags) {
        sim = std::make_unique<simtest::Sim>(flags);
        QVERIFY2(sim->started(), qPrintable(sim->startError()));
        w = std::make_unique<TestWindow>(sim->path(), 1);
        QVERIFY(w->openPort());
    }
    void click(QPushButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(
            w->link.state() == SerialLink::State::Idle && w->link.queuedCount() == 0, 3000);
    }
    qsizetype requestsSeen() const { return sim->log().count(QStringLiteral("rx 9600 ")); }

private slots:
    void cleanup() {
        if (w)
            QVERIFY2(w->messages.texts.isEmpty(), qPrintable(w->shownMessages()));
        w.reset();
        sim.reset();
    }

    // An answer with a wrong checksum is shown as such, not as silence.
    void aDamagedAnswerIsShown() {
        start({"--steady", "--temperature", "25", "--bad-crc"});
        w->addr->setText(QStringLiteral("1"));
        click(w->Command8);
        QByteArray damaged = withCrc("01030200fa");
        damaged[damaged.size() - 1] = static_cast<char>(damaged.back() ^ 0xFF);
        QCOMPARE(w->txtMonitor->text(), sendLine(kReadTemperature) + velmor::noAnswerLine(500) +
                                            velmor::damagedLine(velmor::test::bytesOf(damaged)));
        QCOMPARE(w->TC->text(), QString());
        const TrafficHistory& h = BenchRecord::of(*w)->history();
        const HistoryLine& last = h.line(h.lineCount() - 1);
        QCOMPARE(last.kind, HistoryLine::Kind::Received);
        QCOMPARE(last.bytes, damaged);
        QCOMPARE(last.meaning(), QStringLiteral("no valid frame (checksum wrong)"));
    }

    // Once two stations have answered, every write to address 0 asks first
    // and sends nothing on No; Yes sends it to both.
    void writesToAddressZeroAskWhenSeveralAnswer() {
        start({"--steady", "--station", "3,7"});
        click(w->Command12); // read update time, broadcast: both answer
        QCOMPARE(w->stationsHeard(), (std::vector<std::uint8_t>{3, 7}));
        const QString question = QStringLiteral(
            "Stations 3 and 7 answer on this line; address 0 changes all of them. Send it?");
        w->zhsj->setText(QStringLiteral("5"));
        const qsizetype before = requestsSeen();
        const QList<QPushButton*> writes{w->Command16, w->Command13, w->Command14, w->Command19,
                                         w->Command22};
        for (QPushButton* b : writes)
            click(b);
        QCOMPARE(w->messages.questions, QStringList(writes.size(), question));
        QTest::qWait(50);
        QCOMPARE(requestsSeen(), before);
        w->messages.answerYes = true;
        click(w->Command16);
        QCOMPARE(w->messages.questions.size(), writes.size() + 1);
        QVERIFY(sim->waitForLog(QStringLiteral("rx 9600 00 06 00 02 00 05")));
        // Each sensor answers at its own address with the new update time.
        for (const char* station : {"3", "7"}) {
            w->addr->setText(QLatin1String(station));
            w->zhsj->clear();
            click(w->Command12);
            QCOMPARE(w->zhsj->text(), QStringLiteral("5"));
        }
    }

    // Setting a sensor's address to the one another sensor answers at asks
    // the same way; another address does not, and the sensor is known by it.
    void anAddressAnotherSensorHasAsksFirst() {
        start({"--steady", "--station", "3,7"});
        click(w->Command20); // read device address, broadcast
        w->addr->setText(QStringLiteral("3"));
        w->fhGPRSaddr->setText(QStringLiteral("7"));
        const qsizetype before = requestsSeen();
        click(w->Command21);
        QCOMPARE(w->messages.questions,
                 QStringList{QStringLiteral("Station 7 already answers on this line; a second "
                                            "sensor at address 7 makes both answer at once. "
                                            "Send it?")});
        QCOMPARE(requestsSeen(), before);
        w->fhGPRSaddr->setText(QStringLiteral("9"));
        click(w->Command21);
        QCOMPARE(w->messages.questions.size(), 1);
        QCOMPARE(requestsSeen(), before + 1);
        QCOMPARE(w->stationsHeard(), (std::vector<std::uint8_t>{7, 9}));
    }

    // With one sensor on the line nothing asks.
    void oneSensorIsNeverAsked() {
        start({"--steady", "--station", "3"});
        click(w->Command20);
        QCOMPARE(w->stationsHeard(), (std::vector<std::uint8_t>{3}));
        w->zhsj->setText(QStringLiteral("5"));
        click(w->Command16);
        w->fhGPRSaddr->setText(QStringLiteral("3"));
        click(w->Command21);
        click(w->Command13);
        QVERIFY(w->messages.questions.isEmpty());
        QVERIFY(sim->waitForLog(QStringLiteral("rx 9600 00 06 00 06 00 01")));
    }
};

// AUTO Find through an adapter that echoes: the probe's own echo is no
// answer, so the search goes on to the sensor's rate.
class EchoSearchTest : public QObject {
    Q_OBJECT
private slots:
    void findsTheSensorBehindAnEchoingAdapter() {
        simtest::Sim sim({"--echo", "--baud", "19200", "--station", "7"});
        QVERIFY2(sim.started(), qPrintable(sim.startError()));
        TestWindow w(sim.path(), 1);
        QTest::mouseClick(w.Command1, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w.search.Timer2.isActive(), 5000);
        QVERIFY2(w.messages.texts.isEmpty(), qPrintable(w.shownMessages()));
        QCOMPARE(w.link.MSComm1.baudRate(), 19200);
        QCOMPARE(w.fhGPRSaddr->text(), QStringLiteral("7"));
        QCOMPARE(w.bt->currentText(), QStringLiteral("19200"));
        // Reads and writes at that station go on through the echo.
        w.addr->setText(QStringLiteral("7"));
        QTest::mouseClick(w.Command17, Qt::LeftButton);
        QTRY_VERIFY(!w.RH->text().isEmpty());
        QVERIFY(w.RH->text().toDouble() > 0);
        w.tadjust->setText(QStringLiteral("-1.5"));
        QTest::mouseClick(w.Command3, Qt::LeftButton);
        QTRY_COMPARE(w.link.state(), SerialLink::State::Idle);
        QTest::mouseClick(w.Command2, Qt::LeftButton);
        QTRY_COMPARE(w.tadjust->text(), QStringLiteral("-1.5"));
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    return velmor::test::runTestClasses<AnswersTest, EchoSearchTest, SensorsTest>(argc, argv);
}

#include "tst_answers.moc"
