// The window on a sensor behind a network transport, all on 127.0.0.1: COMn
// mapped to an address (VELMOR_COMn) or the address typed into the port box;
// ser2net raw and telnet with RFC 2217 in front of velmor-sim, velmor-sim as
// its own Modbus TCP gateway, scripted peers for a server that closes.
#include "record/bench_record.h"
#include "record/traffic_history.h"
#include "tests/serial/network_peers.h"
#include "tests/support/test_window.h"
#include "window/monitor_lines.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <memory>

using nettest::SensorBehind;
using velmor::test::TestWindow;

namespace {

#define REQUIRE(fixture) QVERIFY2((fixture).started(), qPrintable((fixture).startError()))

void addTransports() {
    QTest::addColumn<int>("transport");
    QTest::newRow("tcp") << int(nettest::RawTcp);
    QTest::newRow("rfc2217") << int(nettest::Rfc2217);
    QTest::newRow("modbus-tcp") << int(nettest::ModbusTcp);
}

const QString kNotFound =
    QStringLiteral("Not found\r\nPlease make sure that the hardware connection is normal\r\n");

} // namespace

class NetworkPortTest : public QObject {
    Q_OBJECT
    std::unique_ptr<SensorBehind> behind;
    std::unique_ptr<TestWindow> w;

    void start(nettest::Transport transport, const QStringList& flags) {
        behind = std::make_unique<SensorBehind>(transport, flags);
        QVERIFY2(behind->started(), qPrintable(behind->startError()));
        w = std::make_unique<TestWindow>(behind->address(), 5);
    }
    bool press(QPushButton* button) {
        w->link.ReplyFlag = false;
        QTest::mouseClick(button, Qt::LeftButton);
        return QTest::qWaitFor([this] { return w->link.ReplyFlag; }, 2000);
    }

private slots:
    void cleanup() {
        w.reset();
        behind.reset();
    }

    // COMn stands for the gateway: Open connects, values read and set
    // (an offset of -0.1 is FF FF on the wire), Closed disconnects.
    void readsAndSetsThroughCom_data() { addTransports(); }
    void readsAndSetsThroughCom() {
        QFETCH(int, transport);
        start(nettest::Transport(transport), {"--temperature", "23.5", "--station", "7"});
        QVERIFY2(w->openPort(), qPrintable(w->shownMessages()));
        w->addr->setText(QStringLiteral("7"));
        QVERIFY(press(w->Command8));
        QCOMPARE(w->TC->text(), QStringLiteral("23.5"));
        w->tadjust->setText(QStringLiteral("-0.1"));
        QVERIFY(press(w->Command3));
        w->tadjust->clear();
        QVERIFY(press(w->Command2));
        QCOMPARE(w->tadjust->text(), QStringLiteral("-0.1"));
        QVERIFY(press(w->Command8));
        QCOMPARE(w->TC->text(), QStringLiteral("23.4"));
        // The rate box is no choice where the server keeps its rate.
        QCOMPARE(w->Combt->toolTip().isEmpty(), transport == int(nettest::Rfc2217));
        QTest::mouseClick(w->cmdClosePort, Qt::LeftButton);
        QVERIFY(!w->link.MSComm1.PortOpen());
        QVERIFY(w->cmdOpenPort->isEnabled() && w->ComboPort->isEnabled());
        QVERIFY2(w->messages.texts.isEmpty(), qPrintable(w->shownMessages()));
    }

    // What a gateway sends that is no answer shows in the monitor with what
    // it was, whole or, at the time-out, as far as it came.
    void notTakenInTheMonitor_data() {
        QTest::addColumn<QString>("reply"); // after the request's transaction identifier
        QTest::addColumn<QString>("line");
        QTest::newRow("protocol 1")
            << "00 01 00 05 01 03 02 00 FA"
            << "Receiving: 00 01 00 01 00 05 01 03 02 00 FA (not taken: a Modbus TCP header with "
               "protocol 1 (Modbus TCP's is 0))\r\n";
        QTest::newRow("header cut short")
            << "00 00"
            << "Receiving: 00 01 00 00 (not taken: a Modbus TCP header cut short (4 of 7 "
               "bytes))\r\n";
    }
    void notTakenInTheMonitor() {
        QFETCH(QString, reply);
        QFETCH(QString, line);
        nettest::ScriptedPeer peer([reply](const QByteArray& got) {
            return got.left(2) + QByteArray::fromHex(reply.toLatin1());
        });
        w = std::make_unique<TestWindow>(
            QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(peer.port()), 5);
        QVERIFY2(w->openPort(), qPrintable(w->shownMessages()));
        w->addr->setText(QStringLiteral("1"));
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor(
            [this] { return w->txtMonitor->text().contains(QStringLiteral("No answer")); }, 3000));
        QVERIFY2(w->txtMonitor->text().contains(line), qPrintable(w->txtMonitor->text()));
        w.reset();
    }

    // An address typed into the port box opens as it is.
    void typedAddressOpens() {
        start(nettest::ModbusTcp, {});
        w->ComboPort->setEditText(behind->address());
        w->Combt->setEditText(QStringLiteral("9600"));
        QTest::mouseClick(w->cmdOpenPort, Qt::LeftButton);
        QVERIFY2(w->link.MSComm1.PortOpen(), qPrintable(w->shownMessages()));
        QCOMPARE(w->link.MSComm1.openDevice(), behind->address());
        w->addr->setText(QStringLiteral("1"));
        QVERIFY(press(w->Command20));
        QCOMPARE(w->fhGPRSaddr->text(), QStringLiteral("1"));
        // The monitor shows what went on the wire: MBAP, no checksum.
        const auto sent = w->link.MSComm1.wireSent();
        QVERIFY(sent);
        QVERIFY2(w->txtMonitor->text().contains(velmor::sendLine(*sent)),
                 qPrintable(w->txtMonitor->text()));
        QVERIFY2(w->txtMonitor->text().contains(
                     velmor::test::receiveLine(QByteArray::fromHex("000000050103020001")
                                                   .prepend(char((*sent)[1]))
                                                   .prepend(char((*sent)[0])))),
                 qPrintable(w->txtMonitor->text()));
        // The history shows the same bytes and words of the frame they carry.
        const velmor::TrafficHistory& h = velmor::BenchRecord::of(*w)->history();
        const velmor::HistoryLine* tx = nullptr;
        const velmor::HistoryLine* rx = nullptr;
        for (qsizetype i = 0; i < h.lineCount(); ++i) {
            const velmor::HistoryLine& l = h.line(i);
            if (l.kind == velmor::HistoryLine::Kind::Sent)
                tx = &l;
            else if (l.kind == velmor::HistoryLine::Kind::Received)
                rx = &l;
        }
        QVERIFY(tx && rx);
        QCOMPARE(tx->bytes, QByteArray(reinterpret_cast<const char*>(sent->data()),
                                       static_cast<qsizetype>(sent->size())));
        QVERIFY2(tx->meaning().startsWith(QStringLiteral("read device address")),
                 qPrintable(tx->meaning()));
        QCOMPARE(rx->bytes.size(), 11);
        QVERIFY2(rx->meaning().contains(QStringLiteral("1")) &&
                     !rx->meaning().contains(QStringLiteral("not")),
                 qPrintable(rx->meaning()));
    }

    // AUTO Find over RFC 2217 goes through the rates as on a local port.
    void autoFindOverRfc2217_data() {
        QTest::addColumn<QString>("rate");
        QTest::newRow("2400") << "2400";
        QTest::newRow("38400") << "38400";
    }
    void autoFindOverRfc2217() {
        QFETCH(QString, rate);
        start(nettest::Rfc2217, {"--baud", rate, "--station", "12"});
        w->ComboPort->setEditText(QStringLiteral("COM5"));
        QTest::mouseClick(w->Command1, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w->search.Timer2.isActive(), 15000);
        QVERIFY2(w->messages.texts.isEmpty(), qPrintable(w->shownMessages()));
        QCOMPARE(w->fhGPRSaddr->text(), QStringLiteral("12"));
        QCOMPARE(w->link.MSComm1.Settings(), rate + ",n,8,1");
        QVERIFY(behind->sim().log().contains("rx " + rate + " 00 03"));
    }

    // Where the server keeps its rate AUTO Find asks once and says why.
    void autoFindWhereTheServerKeepsItsRate() {
        start(nettest::RawTcp, {"--baud", "19200"});
        w->ComboPort->setEditText(QStringLiteral("COM5"));
        QTest::mouseClick(w->Command1, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w->search.Timer2.isActive(), 3000);
        QCOMPARE(w->messages.texts.size(), 1);
        QCOMPARE(w->messages.texts[0],
                 "Not found at the rate set on " + behind->address() +
                     "\r\nAUTO Find cannot change the rate of a serial server or gateway: set its "
                     "port to the sensor's rate, or use rfc2217:// where the server offers RFC "
                     "2217.\r\n");
        QVERIFY(w->txtMonitor->text().contains(velmor::serverRateSearchLine(behind->address())));
        QCOMPARE(behind->sim().log().count("ignored: rate 9600"), 1);
    }

    // A SET of the baud rate that the sensor answered: through a server that
    // keeps a rate of its own the window says to change the server's rate,
    // and asks nothing; over RFC 2217 it asks to reopen at the new rate.
    void aRateChangeThroughAServer_data() { addTransports(); }
    void aRateChangeThroughAServer() {
        QFETCH(int, transport);
        start(nettest::Transport(transport), {});
        QVERIFY2(w->openPort(), qPrintable(w->shownMessages()));
        w->addr->setText(QStringLiteral("1"));
        w->messages.answerYes = false;
        w->bt->setCurrentIndex(w->bt->findText(QStringLiteral("19200")));
        QVERIFY(press(w->Command6));
        if (transport == int(nettest::Rfc2217)) {
            QTRY_COMPARE_WITH_TIMEOUT(w->messages.questions.size(), 1, 1500);
            QVERIFY2(w->messages.questions[0].startsWith(
                         QStringLiteral("The sensor now talks at 19200 baud. Reopen ")),
                     qPrintable(w->messages.questions[0]));
            QVERIFY2(w->messages.texts.isEmpty(), qPrintable(w->shownMessages()));
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(w->messages.texts.size(), 1, 1500);
        QCOMPARE(w->messages.texts[0],
                 "The sensor now talks at 19200 baud.\r\n" + w->link.MSComm1.openDevice() +
                     " keeps a rate of its own: set the server's serial port to 19200 baud to "
                     "reach the sensor again.");
        QVERIFY(w->messages.questions.isEmpty());
        QVERIFY(w->link.MSComm1.PortOpen());
    }

    // Failures to connect name the reason; the port stays closed.
    void openFailures_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("words");
        QTest::newRow("nobody listens")
            << QStringLiteral("tcp://127.0.0.1:%1").arg(nettest::freePort())
            << "is there, but nothing listens on port";
        QTest::newRow("unknown name") << "modbus-tcp://no-such-gateway.invalid"
                                      << "the name no-such-gateway.invalid is not known";
    }
    void openFailures() {
        QFETCH(QString, address);
        QFETCH(QString, words);
        w = std::make_unique<TestWindow>(address, 3);
        QVERIFY(!w->openPort());
        QCOMPARE(w->messages.texts.size(), 1);
        QVERIFY2(w->messages.texts[0].startsWith(
                     "Error opening serial port\r\nserial port number\uFF1ACOM3\r\n\r\nCOM3 (" +
                     address + "): "),
                 qPrintable(w->shownMessages()));
        QVERIFY2(w->messages.texts[0].contains(words), qPrintable(w->shownMessages()));
        QVERIFY(w->cmdOpenPort->isEnabled());
    }

    // Connecting to a host that does not answer leaves the window going:
    // its timers run, Closed is there and gives the connection up at once,
    // and no message follows; left alone, the attempt ends in its words.
    void connectingKeepsTheWindowGoing() {
        nettest::BlackHole hole;
        const QString address = QStringLiteral("tcp://127.0.0.1:%1").arg(hole.port());
        w = std::make_unique<TestWindow>(address, 8);
        w->show();
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start(20);
        bool sawClosedEnabled = false;
        QTimer::singleShot(300, [&] {
            sawClosedEnabled = w->cmdClosePort->isEnabled() && !w->cmdOpenPort->isEnabled();
            QTest::mouseClick(w->cmdClosePort, Qt::LeftButton);
        });
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!w->openPort());
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(sawClosedEnabled);
        QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
        QVERIFY(w->messages.texts.isEmpty());
        QVERIFY(w->cmdOpenPort->isEnabled() && !w->cmdClosePort->isEnabled());

        QVERIFY(!w->openPort());
        QCOMPARE(w->messages.texts.size(), 1);
        QVERIFY2(w->messages.texts[0].contains("127.0.0.1:" + QString::number(hole.port()) +
                                               " did not answer the connection within 2 s"),
                 qPrintable(w->shownMessages()));
    }

    // A server that closes the connection with a request unanswered: told
    // once, like an unplugged adapter, and the port closed.
    void serverClosesMidRequest() {
        nettest::ScriptedPeer peer([](const QByteArray&) { return nettest::ScriptedPeer::kClose; });
        const QString address = QStringLiteral("tcp://127.0.0.1:%1").arg(peer.port());
        w = std::make_unique<TestWindow>(address, 2);
        QVERIFY(w->openPort());
        w->addr->setText(QStringLiteral("1"));
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w->link.MSComm1.PortOpen(), 3000);
        QTest::qWait(300);
        QCOMPARE(w->messages.texts.size(), 1);
        QCOMPARE(w->messages.texts[0],
                 "COM2 (" + address + "): the server at 127.0.0.1:" + QString::number(peer.port()) +
                     " closed the connection. A serial server does that when another client "
                     "takes the line or it restarts. The port is closed now; press Open to "
                     "connect again.");
        QVERIFY(w->cmdOpenPort->isEnabled());
    }
};

QTEST_MAIN(NetworkPortTest)
#include "tst_network_port.moc"
