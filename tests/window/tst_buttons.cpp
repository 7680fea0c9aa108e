// Which frame every button puts on the line, the checks made before
// anything is sent, and how replies land in the window.
#include "protocol/crc.h"
#include "tests/support/pty_peer.h"
#include "tests/support/test_window.h"
#include "window/main_window.h"

#include <QTest>
#include <functional>
#include <memory>

using velmor::MainWindow;
using velmor::test::PtyPeer;
using velmor::test::TestWindow;
using velmor::test::withCrc;

namespace {

using Setup = std::function<void(MainWindow&)>;
using ButtonOf = std::function<QPushButton*(MainWindow&)>;

} // namespace

// Q_DECLARE_METATYPE lets the std::function types travel through the QVariant-based columns that
// addColumn and QFETCH use. The macro has to stand at global scope, outside the unnamed namespace
// that holds the aliases.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(ButtonOf)

class ButtonsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<PtyPeer> peer;
    // Declared after the peer, so it is also destroyed first if cleanup() has not already done so.
    std::unique_ptr<TestWindow> w;

private slots:
    // QTest runs this before each test function and again before each data row, so no row sees the
    // boxes, requests or pending read of another.
    void init() {
        peer = std::make_unique<PtyPeer>();
        w = std::make_unique<TestWindow>(peer->slavePath(), 1);
        QVERIFY(w->openPort());
        // With no pieces to send, the peer stays silent. A read thus remains pending while a test
        // looks at it; tests that need a reply install their own answer.
        peer->answer([](const QByteArray&) { return QList<PtyPeer::Piece>{}; });
    }
    // The window has its port open on the peer's slave side, so it goes before the peer that owns
    // the terminal.
    void cleanup() {
        w.reset();
        peer.reset();
    }

    // Each request is station, function (03 reads, 06 sets), register and then a register count or
    // a value, two bytes each, followed by the CRC. Reads name the pending read they leave behind;
    // sets leave None.
    void framesOnTheLine_data() {
        QTest::addColumn<ButtonOf>("button");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<int>("pendingRead");
        // QTest calls the _data function before init(), when there is no window yet. Rows
        // therefore carry a pointer to member, and the button is looked up only when the test
        // passes in its window.
        auto b = [](QPushButton* MainWindow::*member) {
            return ButtonOf([member](MainWindow& w) { return w.*member; });
        };
        // Fills the address box, then runs a second setup if one was given. The default Setup is
        // an empty std::function, which must be tested first because calling it would throw. Only
        // the pointer to the text is captured, so pass string literals.
        auto addr = [](const char* text, Setup more = {}) {
            return Setup([text, more](MainWindow& w) {
                w.addr->setText(QLatin1String(text));
                if (more)
                    more(w);
            });
        };
        auto text = [](QLineEdit* MainWindow::*member, const char* value) {
            return Setup([member, value](MainWindow& w) { (w.*member)->setText(value); });
        };
        // Chooses a list entry by index. The rows that use it expect that index as the value on
        // the line, not the entry's text.
        auto pick = [](QComboBox* MainWindow::*member, int index) {
            return Setup([member, index](MainWindow& w) { (w.*member)->setCurrentIndex(index); });
        };
        using M = MainWindow;
        namespace pending = velmor::pending;
        QTest::newRow("temperature, station 5")
            << b(&M::Command8) << addr("5") << withCrc("050300000001") << int(pending::Temperature);
        QTest::newRow("station address") << b(&M::Command20) << addr("1") << withCrc("010300010001")
                                         << int(pending::StationAddress);
        QTest::newRow("update time")
            << b(&M::Command12) << addr("1") << withCrc("010300020001") << int(pending::UpdateTime);
        QTest::newRow("baud index")
            << b(&M::Command7) << addr("1") << withCrc("010300030001") << int(pending::BaudIndex);
        QTest::newRow("temperature offset")
            << b(&M::Command2) << addr("1") << withCrc("010300040001")
            << int(pending::TemperatureOffset);
        QTest::newRow("humidity offset") << b(&M::Command18) << addr("1") << withCrc("010300050001")
                                         << int(pending::HumidityOffset);
        QTest::newRow("LED backlight") << b(&M::Command15) << addr("1") << withCrc("010300060001")
                                       << int(pending::LedBacklight);
        QTest::newRow("LED blinking") << b(&M::Command11) << addr("1") << withCrc("010300070001")
                                      << int(pending::LedBlinkMode);
        QTest::newRow("humidity") << b(&M::Command17) << addr("1") << withCrc("0103000b0001")
                                  << int(pending::Humidity);
        QTest::newRow("auto-send enable")
            << b(&M::Command23) << addr("1") << withCrc("0103000e0001")
            << int(pending::AutoSendEnable);
        QTest::newRow("auto-send time") << b(&M::Command26) << addr("1") << withCrc("0103000f0001")
                                        << int(pending::AutoSendTime);
        QTest::newRow("auto-send protocol")
            << b(&M::Command24) << addr("1") << withCrc("010300100001")
            << int(pending::AutoSendProtocol);
        // The ID takes two registers, so the count is 0002 and a full answer carries four data
        // bytes. Address 0 goes out as station byte 00.
        QTest::newRow("device ID, broadcast")
            << b(&M::Command29) << addr("0") << withCrc("000300110002") << int(pending::DeviceId);
        // The address box says 9, yet the frame goes to station 0: the probe ignores the box. It
        // reads five registers from 0 on. Its CRC is written out here, so this row does not depend
        // on withCrc.
        QTest::newRow("probe") << b(&M::Command5) << addr("9")
                               << QByteArray::fromHex("0003000000058418") << int(pending::Probe);
        // Spaces around the number are accepted, and a half goes to the even neighbour: 2.5
        // becomes 2, not 3.
        QTest::newRow("address 2.5 rounds to 2")
            << b(&M::Command8) << addr(" 2.5 ") << withCrc("020300000001")
            << int(pending::Temperature);
        // Two addresses are in play: the frame is sent to station 1, the present address, and
        // carries the new one, 247 = 00f7, as its value.
        QTest::newRow("set station 247")
            << b(&M::Command21) << addr("1", text(&M::fhGPRSaddr, "247")) << withCrc("0106000100f7")
            << int(pending::None);
        QTest::newRow("set update time 65535")
            << b(&M::Command16) << addr("1", text(&M::zhsj, "65535")) << withCrc("01060002ffff")
            << int(pending::None);
        QTest::newRow("set baud 9600") << b(&M::Command6) << addr("1", pick(&M::bt, 5))
                                       << withCrc("010600030005") << int(pending::None);
        // Offsets travel as tenths in two's complement, widened to 16 bits: -1.2 is -12, which is
        // fff4.
        QTest::newRow("set temp offset -1.2")
            << b(&M::Command3) << addr("1", text(&M::tadjust, "-1.2")) << withCrc("01060004fff4")
            << int(pending::None);
        QTest::newRow("set temp offset 0") << b(&M::Command3) << addr("1", text(&M::tadjust, "0"))
                                           << withCrc("010600040000") << int(pending::None);
        // 12.65 is 126.5 tenths; the half goes to the even 126 = 007e.
        QTest::newRow("set temp offset 12.65 rounds to 12.6")
            << b(&M::Command3) << addr("1", text(&M::tadjust, "12.65")) << withCrc("01060004007e")
            << int(pending::None);
        // This row and the next are the ends of the signed byte: -128 tenths is ff80 and 127 is
        // 007f.
        QTest::newRow("set humidity offset -12.8")
            << b(&M::Command9) << addr("1", text(&M::RHJUST, "-12.8")) << withCrc("01060005ff80")
            << int(pending::None);
        QTest::newRow("set humidity offset 12.7")
            << b(&M::Command9) << addr("1", text(&M::RHJUST, "12.7")) << withCrc("01060005007f")
            << int(pending::None);
        QTest::newRow("LED on") << b(&M::Command13) << addr("1") << withCrc("010600060001")
                                << int(pending::None);
        QTest::newRow("LED off") << b(&M::Command14) << addr("1") << withCrc("010600060000")
                                 << int(pending::None);
        QTest::newRow("set blinking mode 2") << b(&M::Command10) << addr("1", pick(&M::LEDMS, 2))
                                             << withCrc("010600070002") << int(pending::None);
        QTest::newRow("auto-send on")
            << b(&M::Command19) << addr("1") << withCrc("0106000e0001") << int(pending::None);
        QTest::newRow("auto-send off")
            << b(&M::Command22) << addr("1") << withCrc("0106000e0000") << int(pending::None);
        QTest::newRow("set auto-send time 255")
            << b(&M::Command27) << addr("1", text(&M::SNEDTIME, "255")) << withCrc("0106000f00ff")
            << int(pending::None);
        // The protocols are named from 1 but sent from 0, so protocol 3 is entry 2 and the value
        // 0002.
        QTest::newRow("set protocol 3") << b(&M::Command25) << addr("1", pick(&M::protocol, 2))
                                        << withCrc("010600100002") << int(pending::None);
    }
    void framesOnTheLine() {
        QFETCH(ButtonOf, button);
        QFETCH(Setup, setup);
        QFETCH(QByteArray, frame);
        QFETCH(int, pendingRead);
        setup(*w);
        QPushButton* target = button(*w);
        if (target == w->Command5)
            target->click(); // hidden: only the program presses it
        else
            QTest::mouseClick(target, Qt::LeftButton);
        // Comparing the whole list also proves that the click sent exactly one frame.
        QCOMPARE(peer->requests, QList<QByteArray>{frame});
        QCOMPARE(int(w->pendingRead()), pendingRead);
        QVERIFY2(w->messages.texts.isEmpty(), qPrintable(w->shownMessages()));
    }

    // Rows give the complete text of the message box, so a changed field label or hint in the
    // window has to be changed here too.
    void badInputSendsNothing_data() {
        QTest::addColumn<ButtonOf>("button");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("message");
        using M = MainWindow;
        auto b = [](QPushButton* M::*member) {
            return ButtonOf([member](M& w) { return w.*member; });
        };
        auto set = [](QLineEdit* M::*member, const char* value) {
            return Setup([member, value](M& w) { (w.*member)->setText(QString::fromUtf8(value)); });
        };
        QTest::newRow("address 256")
            << b(&M::Command8) << set(&M::addr, "256")
            << "\"256\" in \"Device address\" is out of range.\r\nEnter a whole number from 0 to "
               "255. 0 is broadcast.\r\nNothing was sent.";
        QTest::newRow("address empty") << b(&M::Command17) << set(&M::addr, "")
                                       << "\"Device address\" is empty.\r\nEnter a whole number "
                                          "from 0 to 255. 0 is broadcast.\r\nNothing was sent.";
        QTest::newRow("address text")
            << b(&M::Command29) << set(&M::addr, "one")
            << "\"one\" in \"Device address\" is not a number.\r\nEnter a whole number from 0 to "
               "255. 0 is broadcast.\r\nNothing was sent.";
        const QString stationHint = "\r\nEnter a whole number from 1 to 247.\r\nNothing was sent.";
        // A station to be set has a narrower range than an address to send to: 0 is refused here
        // though it is valid as broadcast, and 248 is the first value past the top.
        for (const char* station : {"-1", "0", "248", "256"})
            QTest::addRow("station %s", station)
                << b(&M::Command21) << set(&M::fhGPRSaddr, station)
                << "\"" + QString::fromLatin1(station) +
                       "\" in \"Device address SET\" is out of range." + stationHint;
        QTest::newRow("update time 65536")
            << b(&M::Command16) << set(&M::zhsj, "65536")
            << "\"65536\" in \"Update time(S\uFF09\" is out of range.\r\nEnter a whole number from "
               "0 to 65535.\r\nNothing was sent.";
        // The limit is 255 even though the register could hold 16 bits; framesOnTheLine sends 255
        // as 00ff.
        QTest::newRow("auto-send time 256")
            << b(&M::Command27) << set(&M::SNEDTIME, "256")
            << "\"256\" in \"AUTO Send time\uFF08S\uFF09\" is out of range.\r\nEnter a whole "
               "number from 0 to 255.\r\nNothing was sent.";
        // An offset is one signed byte of tenths; rounding comes first.
        const QString offsetHint = "\r\nEnter a number from -12.8 to 12.7.\r\nNothing was sent.";
        // In tenths: 13 is 130; 12.75 is 127.5 and rounds to 128, one too many; -12.9 is -129;
        // 3276.8 is 32768, which no longer fits a signed 16-bit value either.
        for (const char* offset : {"13", "12.75", "-12.9", "3276.8"})
            QTest::addRow("temp offset %s", offset)
                << b(&M::Command3) << set(&M::tadjust, offset)
                << "\"" + QString::fromLatin1(offset) +
                       "\" in \"Temp Offset Value Setting(-12.8-12.7)\" is out of range." +
                       offsetHint;
        QTest::newRow("humidity offset 12.8")
            << b(&M::Command9) << set(&M::RHJUST, "12.8")
            << "\"12.8\" in \"H Offset Value Setting(-12.8-12.7)\" is out of range." + offsetHint;
        QTest::newRow("offset with comma")
            << b(&M::Command9) << set(&M::RHJUST, "1,5")
            << "\"1,5\" in \"H Offset Value Setting(-12.8-12.7)\" is not a number: use \".\" as "
               "the decimal point." +
                   offsetHint;
        // The setup does nothing but must not be an empty Setup, since the test calls it
        // unconditionally. The row relies on a new window having no baud rate chosen.
        QTest::newRow("baud not chosen")
            << b(&M::Command6) << Setup([](M&) {}) << "Please select first\r\n";
        QTest::newRow("protocol typed")
            << b(&M::Command25) << Setup([](M& w) { w.protocol->setEditText("x"); })
            << "Please select first\r\n";
    }
    void badInputSendsNothing() {
        QFETCH(ButtonOf, button);
        QFETCH(Setup, setup);
        QFETCH(QString, message);
        // Read temperature first so that PendingRead holds something.
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        // Drops the temperature request, so that the list shows only what the bad input sends.
        peer->requests.clear();
        // Comes after the temperature read: a bad address entered earlier would have made that
        // read fail its own check.
        setup(*w);
        const QString monitor = w->txtMonitor->text();
        QTest::mouseClick(button(*w), Qt::LeftButton);
        // Gives a frame sent by mistake time to reach the peer; without the wait the empty list
        // would prove little.
        QTest::qWait(20);
        QCOMPARE(w->messages.texts, QStringList{message});
        QVERIFY(peer->requests.isEmpty());
        // A refused input leaves the earlier read pending, and the monitor text below must be
        // unchanged as well.
        QCOMPARE(w->pendingRead(), velmor::pending::Temperature);
        QCOMPARE(w->txtMonitor->text(), monitor);
    }

    // Unlike the baud and protocol buttons, this one shows no message when nothing is chosen, and
    // it does clear the pending read. The temperature read comes first so that None is a visible
    // change.
    void blinkingModeWithoutSelectionClearsPendingReadSilently() {
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        peer->requests.clear();
        QTest::mouseClick(w->Command10, Qt::LeftButton);
        QVERIFY(peer->requests.isEmpty());
        QVERIFY(w->messages.texts.isEmpty());
        QCOMPARE(w->pendingRead(), velmor::pending::None);
    }

    // A lamp's colour is the state times pure red, packed with red in the
    // low byte; states other than 0 and 1 pass through as the legacy
    // program showed them.
    void lampColours_data() {
        // The data is the byte count 02 and one register. State 2 gives 2 * 255 = 510 = 01FE: red
        // FE, green 01. State FF gives 255 * 255 = 65025 = FE01: red 01, green FE.
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("off is black") << QByteArray("020000") << QColor(0, 0, 0);
        QTest::newRow("on is red") << QByteArray("020001") << QColor(255, 0, 0);
        QTest::newRow("high byte ignored") << QByteArray("020100") << QColor(0, 0, 0);
        QTest::newRow("2 gives 510") << QByteArray("020002") << QColor(0xFE, 0x01, 0);
        QTest::newRow("FF gives 65025") << QByteArray("0200ff") << QColor(0x01, 0xFE, 0);
    }
    void lampColours() {
        QFETCH(QByteArray, data);
        QFETCH(QColor, colour);
        const QByteArray frame = withCrc(QByteArray("0103") + data);
        peer->answer([frame](const QByteArray&) { return QList<PtyPeer::Piece>{{0, frame}}; });
        // A reply does not name its register, so the same frame can answer both reads; which lamp
        // it colours depends on the read that is pending.
        for (auto [read, lamp] :
             {std::pair{w->Command15, w->LEDEN}, std::pair{w->Command23, w->autosenden}}) {
            // This grey is in none of the rows, so a match proves that the reply painted the lamp,
            // even where black is expected.
            lamp->setFillColor(QColor(64, 64, 64));
            // Address 0: the line stays open a moment for other stations'
            // answers, so the second read may wait for it.
            QTest::mouseClick(read, Qt::LeftButton);
            QTRY_COMPARE(lamp->fillColor(), colour);
        }
    }

    void repliesLandInTheWindow() {
        // Installs the answer, waits for the line to be free, then clicks. A QTRY_COMPARE that
        // fails in here returns from the lambda only, so the test would carry on with its next
        // line.
        auto reply = [this](QPushButton* button, const char* data) {
            const QByteArray frame = withCrc(QByteArray("0103") + data);
            peer->answer([frame](const QByteArray&) { return QList<PtyPeer::Piece>{{0, frame}}; });
            // Address 0: after an answer the line stays open a moment for
            // other stations' answers.
            QTRY_COMPARE(w->link.state(), velmor::SerialLink::State::Idle);
            QTest::mouseClick(button, Qt::LeftButton);
        };
        // f800 is shown as an error, although as signed tenths it would read -204.8.
        reply(w->Command8, "02f800");
        QCOMPARE(w->TC->text(), QStringLiteral("Error"));
        reply(w->Command17, "02fffb");
        QCOMPARE(w->RH->text(), QStringLiteral("-0.5"));
        reply(w->Command7, "020008"); // 43000 shows as 9600
        QCOMPARE(w->bt->currentIndex(), 5);
        // 0c is 12, which has no entry: the selection is cleared and the bare number is shown as
        // text. The blinking mode below does the same with 7.
        reply(w->Command7, "02000c"); // beyond the list
        QCOMPARE(w->bt->currentIndex(), -1);
        QCOMPARE(w->bt->currentText(), QStringLiteral("12"));
        reply(w->Command11, "020007");
        QCOMPARE(w->LEDMS->currentIndex(), -1);
        QCOMPARE(w->LEDMS->currentText(), QStringLiteral("7"));
        reply(w->Command24, "020102"); // high byte ignored
        QCOMPARE(w->protocol->currentIndex(), 2);
        reply(w->Command15, "020001");
        QCOMPARE(w->LEDEN->fillColor(), QColor(255, 0, 0));
        // The two registers form one unsigned 32-bit number; read as signed, it would show -1.
        reply(w->Command29, "04ffffffff");
        QCOMPARE(w->ID->text(), QStringLiteral("4294967295"));
        reply(w->Command29, "0200fa"); // one register where two were asked for
        QCOMPARE(w->ID->text(), QStringLiteral("4294967295"));
        // That frame answers nothing: the read stays in flight until its
        // response time-out, and the next request waits for it.
        QCOMPARE(w->link.state(), velmor::SerialLink::State::Sent);
        // Waits out the response time-out, which has to be shorter than the five seconds
        // QTRY_COMPARE allows by default.
        QTRY_COMPARE(w->link.state(), velmor::SerialLink::State::Idle);
        // A probe reply fills four boxes; Combt shows the rate the port is
        // open at, as it did.
        const QByteArray probe = withCrc("00030a00fa000100010003fffb");
        peer->answer([probe](const QByteArray&) { return QList<PtyPeer::Piece>{{0, probe}}; });
        QTRY_COMPARE(w->link.state(), velmor::SerialLink::State::Idle);
        // Started by hand, with no search running, so that the check below can see the probe's
        // reply stop it.
        w->search.Timer2.start();
        w->Command5->click();
        // The reply's registers in order: 00fa is 250 tenths, shown as 25 without a decimal; 0001
        // is the station; the next 0001 has no box checked here; 0003 is baud entry 3, 2400; fffb
        // is -5 tenths, -0.5.
        QCOMPARE(w->TC->text(), QStringLiteral("25"));
        QCOMPARE(w->fhGPRSaddr->text(), QStringLiteral("1"));
        QCOMPARE(w->bt->currentText(), QStringLiteral("2400"));
        QCOMPARE(w->tadjust->text(), QStringLiteral("-0.5"));
        QVERIFY(!w->search.Timer2.isActive());
        QCOMPARE(w->Combt->currentText(), QStringLiteral("9600"));
        QVERIFY(w->messages.texts.isEmpty());
    }
};

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// after it.
QTEST_MAIN(ButtonsTest)
#include "tst_buttons.moc"
