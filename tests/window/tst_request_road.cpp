// One request and its reply, end to end over a pseudo-terminal: what goes
// on the line, what the monitor shows, and what the window does while the
// reply wait runs.
#include "protocol/crc.h"
#include "tests/support/pty_peer.h"
#include "tests/support/test_window.h"
#include "window/main_window.h"
#include "window/monitor_lines.h"

#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

using velmor::MainWindow;
using velmor::test::PtyPeer;
using velmor::test::receiveLine;
using velmor::test::sendLine;
using velmor::test::TestWindow;
using velmor::test::withCrc;
using Piece = PtyPeer::Piece;

namespace {

// Station 01, function 03, first register 0000, one register, then the CRC 84 0A. The peer tells
// the temperature read from others by comparing whole requests with this one.
const QByteArray kReadTemperature = QByteArray::fromHex("010300000001840a");
// Two data bytes, 00 FA = 250, in tenths of a degree: the window shows 25. The CRC 38 07 belongs
// to these very bytes, so another temperature needs a new one, as withCrc() appends.
const QByteArray kTemperature25 = QByteArray::fromHex("01030200fa3807");

} // namespace

// Each test gets a new pseudo-terminal and a new window on it as COM2. The test scripts the peer's
// answers, then clicks a button; the click runs an event loop until the reply is in or the wait is
// over, so checks after it see the finished wait. The request itself can outlive the click, and
// what comes later needs QTRY_ or qWait.
class RequestRoadTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TestWindow> w;
    std::unique_ptr<PtyPeer> peer;

    void open() {
        QVERIFY(w->openPort());
        w->addr->setText(QStringLiteral("1"));
    }
    // Each request gets the same pieces, a piece being a delay and its bytes. The list is captured
    // by value because the peer calls the lambda after this method has returned. An empty list
    // means silence.
    void answerWith(QList<Piece> pieces) {
        peer->answer([pieces](const QByteArray&) { return pieces; });
    }

private slots:
    void init() {
        // The peer comes first: the window needs its slave path.
        peer = std::make_unique<PtyPeer>();
        w = std::make_unique<TestWindow>(peer->slavePath(), 2);
    }
    void cleanup() {
        // A message box nobody expected fails the test. A test that provokes one must check it and
        // clear the list before it ends.
        QVERIFY2(w->messages.texts.isEmpty(), qPrintable(w->shownMessages()));
        // The window goes before the peer, so the line does not vanish under a port that is still
        // open.
        w.reset();
        peer.reset();
    }

    // The send line stands alone here because the click returns at the end of the wait, before the
    // request's own 500 ms time-out adds a no-answer line. For the same reason the temperature
    // read is still pending.
    void readWithoutReplyLeavesTheSendLine() {
        open();
        answerWith({});
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QCOMPARE(peer->requests, QList<QByteArray>{kReadTemperature});
        QCOMPARE(w->txtMonitor->text(), sendLine(kReadTemperature));
        QVERIFY(!w->link.ReplyFlag);
        QCOMPARE(w->pendingRead(), velmor::pending::Temperature);
    }

    void readWithReplyIsDecodedAndRecorded() {
        open();
        answerWith({{0, kTemperature25}});
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QCOMPARE(w->TC->text(), QStringLiteral("25"));
        QVERIFY(w->link.ReplyFlag);
        QCOMPARE(w->txtMonitor->text(), sendLine(kReadTemperature) + receiveLine(kTemperature25));
        // Spelled out once in full, so that an error shared by the window and the sendLine() and
        // receiveLine() helpers would show. Sent bytes are followed by tabs, received ones by
        // spaces.
        QCOMPARE(w->txtMonitor->text(), QStringLiteral("Send:\t01\t03\t00\t00\t00\t01\t84\t0A\t\r\n"
                                                       "Receiving: 01 03 02 00 FA 38 07 \r\n"));
    }

    void closedPortChangesNothing() {
        const QString before = w->txtMonitor->text();
        answerWith({{0, kTemperature25}});
        for (QPushButton* b : {w->Command8, w->Command17, w->Command13, w->Command29, w->Command5})
            QTest::mouseClick(b, Qt::LeftButton);
        // Gives a request sent by mistake time to reach the peer before the check that none did.
        QTest::qWait(50);
        QVERIFY(peer->requests.isEmpty());
        QCOMPARE(w->txtMonitor->text(), before);
        QCOMPARE(w->TC->text(), QString());
    }

    void replyInTwoPiecesIsDecodedOnce() {
        open();
        // The cut falls after 01 03 02, where the byte count is known but no data has come. The
        // window has to hold these three bytes until the other four arrive.
        answerWith({{0, kTemperature25.left(3)}, {30, kTemperature25.mid(3)}});
        int decodes = 0;
        // textChanged fires when the text differs, so a value shown from the first piece and then
        // corrected to 25 would count as two.
        connect(w->TC, &QLineEdit::textChanged, this, [&decodes] { ++decodes; });
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QCOMPARE(w->TC->text(), QStringLiteral("25"));
        QCOMPARE(decodes, 1);
        QCOMPARE(w->txtMonitor->text(), sendLine(kReadTemperature) + receiveLine(kTemperature25));
    }

    // A glitch byte before the reply (an RS-485 driver switching on) is
    // skipped and shown as no valid frame; the reply that follows counts.
    void noiseBeforeTheReplyIsSkipped_data() {
        QTest::addColumn<QByteArray>("noise");
        QTest::addColumn<bool>("apart"); // the noise comes in a piece of its own
        QTest::newRow("00") << QByteArray::fromHex("00") << false;
        QTest::newRow("FF") << QByteArray::fromHex("ff") << false;
        QTest::newRow("7E, apart") << QByteArray::fromHex("7e") << true;
        QTest::newRow("three bytes") << QByteArray::fromHex("ff00ff") << false;
    }
    void noiseBeforeTheReplyIsSkipped() {
        QFETCH(QByteArray, noise);
        QFETCH(bool, apart);
        open();
        // In one piece, noise and reply can reach the window in a single read and must be split
        // there; apart, the noise is there 20 ms before any frame.
        answerWith(apart ? QList<Piece>{{0, noise}, {20, kTemperature25}}
                         : QList<Piece>{{0, noise + kTemperature25}});
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QTRY_COMPARE(w->TC->text(), QStringLiteral("25"));
        QVERIFY(w->link.ReplyFlag);
        QCOMPARE(w->txtMonitor->text(), sendLine(kReadTemperature) +
                                            velmor::damagedLine(velmor::test::bytesOf(noise)) +
                                            receiveLine(kTemperature25));
        // Section 1 is the second monitor line, after the send line: the noise is listed before
        // the reply that followed it.
        QCOMPARE(w->txtMonitor->text().section(QStringLiteral("\r\n"), 1, 1),
                 QStringLiteral("Receiving: ") + velmor::test::spaced(noise) +
                     QStringLiteral(" (no valid frame)"));
        // Skipping noise does not remove it from the receive buffer: one noise byte and the 7-byte
        // reply leave 8 bytes.
        QCOMPARE(w->link.RevData, noise + kTemperature25);
    }

    // Bytes that make no frame are shown when the request ends (after its
    // time-out and the quiet after it): never decoded, never silence.
    void damagedAnswersAreShown_data() {
        QTest::addColumn<QByteArray>("bytes");
        QByteArray wrong = kTemperature25;
        // The data becomes 00 FB while the CRC is still that of 00 FA. Decoded regardless of the
        // checksum, it would show 25.1.
        wrong[4] = '\xfb';
        QTest::newRow("cut off") << kTemperature25.left(4);
        QTest::newRow("checksum wrong") << wrong;
        QTest::newRow("two answers on top of each other")
            << QByteArray::fromHex("0103020103020105");
    }
    void damagedAnswersAreShown() {
        QFETCH(QByteArray, bytes);
        open();
        answerWith({{0, bytes}});
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        // When the click returns the bytes are in but not yet shown, as the rest of a frame could
        // still follow.
        QCOMPARE(w->txtMonitor->text(), sendLine(kReadTemperature));
        // Idle comes after the 500 ms time-out and the quiet after it; 1500 ms leaves room for
        // both.
        QTRY_COMPARE_WITH_TIMEOUT(w->link.state(), velmor::SerialLink::State::Idle, 1500);
        QCOMPARE(w->txtMonitor->text(), sendLine(kReadTemperature) + velmor::noAnswerLine(500) +
                                            velmor::damagedLine(velmor::test::bytesOf(bytes)));
        QCOMPARE(w->TC->text(), QString());
        QVERIFY(!w->link.ReplyFlag);
    }

    void echoOfAWriteIsRecorded() {
        open();
        // A write is confirmed by the same bytes coming back, so the peer returns whatever it is
        // sent.
        peer->answer([](const QByteArray& request) { return QList<Piece>{{0, request}}; });
        QTest::mouseClick(w->Command13, Qt::LeftButton); // LED backlight on
        const QByteArray write = withCrc("010600060001");
        QCOMPARE(peer->requests, QList<QByteArray>{write});
        QCOMPARE(w->txtMonitor->text(), sendLine(write) + receiveLine(write));
        // The echo confirms the write but does not colour the lamp. Red for on and black for off
        // come from a read, as the tests against the simulated sensor show.
        QCOMPARE(w->LEDEN->fillColor(), QColor(64, 64, 64));
        QCOMPARE(w->pendingRead(), velmor::pending::None);
    }

    void withoutMonitorTheReplyIsStillDecoded() {
        open();
        // A failed open (the port is open already) turns the monitor off.
        w->link.OpenComm(QStringLiteral("COM2"), QStringLiteral("9600"));
        QCOMPARE(w->messages.texts.size(), 1);
        w->messages.texts.clear();
        QVERIFY(!w->link.AllowMonitor);
        answerWith({{0, kTemperature25}});
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QCOMPARE(w->TC->text(), QStringLiteral("25"));
        QCOMPARE(w->txtMonitor->text(), QString()); // emptied, nothing added
    }

    void aReplyAfterTheWaitIsStillReceived() {
        open();
        // The 300 ms must stay longer than the click's wait, or the empty field checked below
        // would already be filled, and shorter than the 500 ms time-out, so that the request is
        // still open.
        answerWith({{300, kTemperature25}});
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QCOMPARE(w->TC->text(), QString());
        QTRY_COMPARE(w->TC->text(), QStringLiteral("25"));
        QCOMPARE(w->txtMonitor->text(), sendLine(kReadTemperature) + receiveLine(kTemperature25));
    }

    void strayBytesAfterAReplyDoNotDecodeItAgain() {
        open();
        // The second stray byte, 01, is the station's own address and so could be the start of a
        // frame. The zero byte is built by count because a plain string literal would end at it.
        answerWith({{0, kTemperature25}, {20, QByteArray(1, '\0')}, {40, QByteArray("\x01", 1)}});
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QTest::qWait(120);
        QCOMPARE(w->txtMonitor->text(), sendLine(kReadTemperature) + receiveLine(kTemperature25));
    }

    void aSecondClickDuringTheWaitWaitsForTheLine() {
        open();
        // 02 26 hex is 550, in tenths.
        const QByteArray humidity = withCrc("0103020226"); // 55.0 %
        // Temperature is answered after 60 ms so that the second click, at 10 ms, falls well
        // inside its wait. Humidity is answered at once.
        peer->answer([&](const QByteArray& request) -> QList<Piece> {
            if (request == kReadTemperature)
                return {{60, kTemperature25}};
            return {{0, humidity}};
        });
        // Inside the temperature read's wait, the operator reads humidity:
        // the click waits, shown held down, until the temperature is in.
        // (What went is read off the monitor: the peer may be a loopback
        // hop away.)
        QTimer::singleShot(10, w->Command17, [this] {
            w->Command17->click();
            QVERIFY(w->Command17->isDown());
            QCOMPARE(w->txtMonitor->text(), sendLine(kReadTemperature));
        });
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QTRY_COMPARE(w->RH->text(), QStringLiteral("55"));
        QCOMPARE(w->TC->text(), QStringLiteral("25"));
        QCOMPARE(peer->requests.size(), 2);
        QCOMPARE(peer->requests.first(), kReadTemperature);
        QVERIFY(!w->Command17->isDown());
    }

    // The close arrives through the event loop of the running wait. The window object stays alive,
    // as the test owns it, so the click can return into it and its state can still be checked.
    void closingTheWindowDuringAWaitEndsCleanly() {
        open();
        w->show();
        answerWith({});
        QTimer::singleShot(20, w.get(), [this] { w->close(); });
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QVERIFY(!w->isVisible());
        QVERIFY(!w->search.Timer2.isActive());
    }

    // The box lays out a request's lines once the wait is over; whatever
    // happened during the wait, it then shows exactly the monitor's text.
    void theBoxCatchesUpWithTheMonitorText() {
        open();
        w->show();
        const QByteArray humidity = withCrc("0103020226");
        // The text box separates lines with a bare line feed, the monitor text with CR LF; they
        // compare only after this conversion.
        auto shownText = [this] {
            return w->txtMonitor->toPlainText().replace(QLatin1Char('\n'), QLatin1String("\r\n"));
        };
        struct Case {
            const char* name;
            std::function<QList<Piece>(const QByteArray&)> peer;
            std::function<void()> during; // run 10 ms into the wait
        };
        const QList<Case> cases{
            {"reply",
             [](const QByteArray&) {
                 return QList<Piece>{{0, kTemperature25}};
             },
             {}},
            {"no reply", [](const QByteArray&) { return QList<Piece>{}; }, {}},
            {"late reply",
             [](const QByteArray&) {
                 return QList<Piece>{{150, kTemperature25}};
             },
             {}},
            {"click during the wait",
             [&](const QByteArray& r) {
                 return r == kReadTemperature ? QList<Piece>{{60, kTemperature25}}
                                              : QList<Piece>{{0, humidity}};
             },
             [this] { w->Command17->click(); }},
            {"operator types during the wait",
             [](const QByteArray&) {
                 return QList<Piece>{{30, kTemperature25}};
             },
             [this] { QTest::keyClicks(w->txtMonitor, QStringLiteral("xy")); }},
        };
        // One window and one open port serve all cases, so each case starts from what the one
        // before it left.
        for (const Case& c : cases) {
            peer->answer(c.peer);
            if (c.during)
                QTimer::singleShot(10, w.get(), c.during);
            QTest::mouseClick(w->Command8, Qt::LeftButton);
            // Long enough for the late reply at 150 ms and for the second request's answer after
            // the nested click.
            QTest::qWait(200);
            QVERIFY2(w->txtMonitor->text().startsWith(QLatin1String("Send:\t")), c.name);
            QCOMPARE(shownText(), w->txtMonitor->text());
        }
    }

    void theReceiveBufferIsBounded() {
        open();
        answerWith({});
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        // A talkative line: far more than the buffer keeps.
        const QByteArray junk(40000, '\x55');
        peer->write(junk);
        // Each byte is either kept or counted as dropped, so the two add up to what was sent;
        // waiting for the sum also waits until the whole burst has been read.
        QTRY_COMPARE(w->link.RevData.size() + w->link.droppedBytes(), qsizetype(40000));
        QCOMPARE(w->link.RevData.size(), velmor::SerialLink::kMaxRevData);
        // The next request (once the first has gone unanswered) starts afresh.
        answerWith({{0, kTemperature25}});
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QTRY_COMPARE(w->TC->text(), QStringLiteral("25"));
    }
};

// Supplies main(). The moc file has to be included after it because the Q_OBJECT class is defined
// in this .cpp and not in a header.
QTEST_MAIN(RequestRoadTest)
#include "tst_request_road.moc"
