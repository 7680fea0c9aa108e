// Every Read and SET of the window against the simulated sensor.
#include "tests/sim/sim_fixture.h"
#include "tests/support/pty_peer.h"
#include "tests/support/test_window.h"
#include "window/main_window.h"

#include <QTemporaryDir>
#include <QTest>
#include <memory>

using velmor::MainWindow;
using velmor::test::TestWindow;

namespace {

// Each flag is followed by its value as a separate argument. readsEveryValue() expects these same
// values, so change both together. Baud index 5 is 9600, the rate start() opens the port with. The
// ID is above 2147483647, so it reads back correctly only if it is treated as unsigned 32-bit.
const QStringList kSensor{"--no-delay",
                          "--steady",
                          "--station",
                          "7",
                          "--temperature",
                          "23.5",
                          "--humidity",
                          "40",
                          "--update-time",
                          "30",
                          "--baud-index",
                          "5",
                          "--led",
                          "1",
                          "--blink-mode",
                          "2",
                          "--auto-send",
                          "1",
                          "--auto-send-time",
                          "60",
                          "--protocol",
                          "1",
                          "--id",
                          "3000000000"};

} // namespace

// start() runs a simulator and opens a window on its line as COM4; press() then clicks a button
// and tells whether a reply came. Setting a value and reading it back therefore goes through the
// window, the line and the simulator's registers. The station in the address field must be the
// simulator's, or 0 for a broadcast.
class SensorThroughWindowTest : public QObject {
    Q_OBJECT
    std::unique_ptr<simtest::Sim> sim;
    std::unique_ptr<TestWindow> w;

    // The simulator must be up before the window is made, since its path is what the window maps
    // to COM4.
    void start(const QStringList& flags, const QString& rate = QStringLiteral("9600")) {
        sim = std::make_unique<simtest::Sim>(flags);
        QVERIFY2(sim->started(), qPrintable(sim->startError()));
        w = std::make_unique<TestWindow>(sim->path(), 4);
        QVERIFY(w->openPort(rate));
    }
    // Clicks and gives the reply its time (the wait ends at the reply).
    bool press(QPushButton* button) {
        // Cleared first, so that a reply to an earlier click cannot count for this one.
        w->link.ReplyFlag = false;
        QTest::mouseClick(button, Qt::LeftButton);
        // False means a full second without a reply. Tests also use that on purpose, to show that
        // the sensor no longer answers.
        return QTest::qWaitFor([this] { return w->link.ReplyFlag; }, 1000);
    }

private slots:
    void cleanup() {
        // There is no window if the simulator failed to start.
        if (w)
            QVERIFY2(w->messages.texts.isEmpty(), qPrintable(w->shownMessages()));
        w.reset();
        sim.reset();
    }

    // kSensor sets no offsets, so the two adjustment fields show the simulator's own 0. The other
    // fields show the values given there, such as red for a lamp that is on.
    void readsEveryValue() {
        start(kSensor);
        w->addr->setText(QStringLiteral("7"));
        QVERIFY(press(w->Command8));
        QCOMPARE(w->TC->text(), QStringLiteral("23.5"));
        QVERIFY(press(w->Command17));
        QCOMPARE(w->RH->text(), QStringLiteral("40"));
        QVERIFY(press(w->Command20));
        QCOMPARE(w->fhGPRSaddr->text(), QStringLiteral("7"));
        QVERIFY(press(w->Command12));
        QCOMPARE(w->zhsj->text(), QStringLiteral("30"));
        QVERIFY(press(w->Command7));
        QCOMPARE(w->bt->currentText(), QStringLiteral("9600"));
        QVERIFY(press(w->Command2));
        QCOMPARE(w->tadjust->text(), QStringLiteral("0"));
        QVERIFY(press(w->Command18));
        QCOMPARE(w->RHJUST->text(), QStringLiteral("0"));
        QVERIFY(press(w->Command15));
        QCOMPARE(w->LEDEN->fillColor(), QColor(255, 0, 0));
        QVERIFY(press(w->Command11));
        QCOMPARE(w->LEDMS->currentIndex(), 2);
        QVERIFY(press(w->Command23));
        QCOMPARE(w->autosenden->fillColor(), QColor(255, 0, 0));
        QVERIFY(press(w->Command26));
        QCOMPARE(w->SNEDTIME->text(), QStringLiteral("60"));
        QVERIFY(press(w->Command24));
        QCOMPARE(w->protocol->currentIndex(), 1);
        QVERIFY(press(w->Command29));
        QCOMPARE(w->ID->text(), QStringLiteral("3000000000"));
    }

    void setsEveryValueAndReadsItBack() {
        start(kSensor);
        w->addr->setText(QStringLiteral("7"));
        struct Case {
            QLineEdit* field;
            const char* text;
            QPushButton* set;
            QPushButton* read;
            // What the read must show, which can differ from the text typed: 1.35 goes out in
            // tenths and comes back as 1.4.
            const char* shown;
        };
        for (const Case& c : {Case{w->zhsj, "45", w->Command16, w->Command12, "45"},
                              Case{w->tadjust, "1.35", w->Command3, w->Command2, "1.4"},
                              Case{w->RHJUST, "-2.5", w->Command9, w->Command18, "-2.5"},
                              Case{w->SNEDTIME, "120", w->Command27, w->Command26, "120"}}) {
            c.field->setText(QLatin1String(c.text));
            QVERIFY(press(c.set));
            // Emptied so that the text checked below can come only from the read, not from what
            // was typed.
            c.field->clear();
            QVERIFY(press(c.read));
            QCOMPARE(c.field->text(), QLatin1String(c.shown));
        }
        struct Lamp {
            QPushButton *on, *off, *read;
            // Qualified because the local struct hides the widget class of the same name.
            velmor::Lamp* lamp;
        };
        for (const Lamp& l : {Lamp{w->Command13, w->Command14, w->Command15, w->LEDEN},
                              Lamp{w->Command19, w->Command22, w->Command23, w->autosenden}}) {
            // Off comes first because kSensor starts with both lamps on: this way each of the two
            // writes has to change something.
            QVERIFY(press(l.off));
            QVERIFY(press(l.read));
            QCOMPARE(l.lamp->fillColor(), QColor(0, 0, 0));
            QVERIFY(press(l.on));
            QVERIFY(press(l.read));
            QCOMPARE(l.lamp->fillColor(), QColor(255, 0, 0));
        }
        struct Selection {
            QComboBox* box;
            int index;
            QPushButton *set, *read;
        };
        // Blink mode goes from 2 to 1 and protocol from 1 to 2, but the baud index is written as
        // the 5 it already has. Another rate would cut the sensor off from the open port before
        // the read.
        for (const Selection& s : {Selection{w->LEDMS, 1, w->Command10, w->Command11},
                                   Selection{w->protocol, 2, w->Command25, w->Command24},
                                   Selection{w->bt, 5, w->Command6, w->Command7}}) {
            s.box->setCurrentIndex(s.index);
            QVERIFY(press(s.set));
            // Moved to 0, which is none of the indexes written, so that the read has to bring the
            // selection back.
            s.box->setCurrentIndex(0);
            QVERIFY(press(s.read));
            QCOMPARE(s.box->currentIndex(), s.index);
        }
    }

    void aNewBaudRateTakesEffectAfterTheEcho() {
        start(kSensor);
        w->addr->setText(QStringLiteral("7"));
        w->bt->setCurrentIndex(6); // 19200
        // The echo still comes at 9600, so this succeeds; the sensor changes its rate after
        // sending it.
        QVERIFY(press(w->Command6));
        QVERIFY(!press(w->Command8)); // still at 9600: no answer
        QTest::mouseClick(w->cmdClosePort, Qt::LeftButton);
        // This box holds the rate of the window's own port and is applied when the port is opened,
        // hence the close and reopen. The box set above holds the rate to be written to the
        // sensor.
        w->Combt->setEditText(QStringLiteral("19200"));
        QTest::mouseClick(w->cmdOpenPort, Qt::LeftButton);
        QVERIFY(press(w->Command7));
        QCOMPARE(w->bt->currentText(), QStringLiteral("19200"));
    }

    void aNewStationAddressAnswersAtTheNewAddress() {
        start(kSensor);
        w->addr->setText(QStringLiteral("7"));
        // This field is the address to be written; the other one says which station is spoken to.
        // The write goes to 7 and 7 confirms it, then only 9 answers.
        w->fhGPRSaddr->setText(QStringLiteral("9"));
        QVERIFY(press(w->Command21));
        QVERIFY(!press(w->Command8)); // 7 is gone
        w->addr->setText(QStringLiteral("9"));
        QVERIFY(press(w->Command8));
        QCOMPARE(w->TC->text(), QStringLiteral("23.5"));
        QVERIFY(press(w->Command20));
        QCOMPARE(w->fhGPRSaddr->text(), QStringLiteral("9"));
    }

    void aBroadcastWriteReachesTheSensor() {
        start(kSensor);
        w->addr->setText(QStringLiteral("0"));
        w->zhsj->setText(QStringLiteral("77"));
        // The simulator echoes a write to address 0 as well, so press() succeeds. Reading 77 back
        // from station 7 shows that the value was stored.
        QVERIFY(press(w->Command16));
        w->addr->setText(QStringLiteral("7"));
        w->zhsj->clear();
        QVERIFY(press(w->Command12));
        QCOMPARE(w->zhsj->text(), QStringLiteral("77"));
    }

    // The adapter is pulled (the simulator hangs up after its first answer):
    // while the window is idle, or inside a reply wait (the answer fails its
    // checksum, so the wait is still running when the line goes). The
    // operator is told once which port was lost, the port controls show it
    // closed, and the returning adapter opens and answers.
    void anUnpluggedAdapterIsReportedOnceAndCanReturn_data() {
        QTest::addColumn<QStringList>("fault");
        QTest::addColumn<bool>("inTheWait");
        QTest::newRow("while idle") << QStringList{} << false;
        QTest::newRow("during a wait") << QStringList{"--bad-crc"} << true;
    }
    // A link at a fixed path stands for the adapter's device name. The first simulator hangs up
    // and exits, and a second one takes over the same link, so the window finds the adapter again
    // under the name it had.
    void anUnpluggedAdapterIsReportedOnceAndCanReturn() {
        QFETCH(QStringList, fault);
        QFETCH(bool, inTheWait);
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("adapter"));
        sim = std::make_unique<simtest::Sim>(
            QStringList{"--no-delay", "--steady", "--hangup-after", "1"} + fault, link);
        QVERIFY2(sim->started(), qPrintable(sim->startError()));
        w = std::make_unique<TestWindow>(link, 4);
        w->show();
        QVERIFY(w->openPort());
        w->addr->setText(QStringLiteral("1"));

        // A plain click and not press(): with the bad checksum no valid reply comes.
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        if (inTheWait)
            QCOMPARE(w->messages.texts.size(), 1); // told before the click returned
        // In the idle case the loss is noticed some time after the click has returned, so this has
        // to wait for it.
        QTRY_VERIFY(!w->link.MSComm1.PortOpen());
        QVERIFY(w->cmdOpenPort->isEnabled() && !w->cmdClosePort->isEnabled());
        QVERIFY(w->ComboPort->isEnabled() && w->Combt->isEnabled());
        QCOMPARE(sim->waitForExit(2000), std::optional<int>(0));
        // Time for a second message to turn up, if the loss were reported twice.
        QTest::qWait(200);
        QCOMPARE(w->messages.texts.size(), 1);
        QVERIFY2(w->messages.texts.first().startsWith(velmor::test::portWithDevice(4, link)) &&
                     w->messages.texts.first().contains(QStringLiteral("was lost")),
                 qPrintable(w->messages.texts.first()));
        w->messages.texts.clear();

        sim = std::make_unique<simtest::Sim>(QStringList{"--no-delay", "--steady"}, link);
        QVERIFY2(sim->started(), qPrintable(sim->startError()));
        QTest::mouseClick(w->cmdOpenPort, Qt::LeftButton);
        QVERIFY(w->link.MSComm1.PortOpen());
        // In the idle case the first answer has already filled this field; emptied, it shows that
        // the returned adapter answered.
        w->TC->clear();
        QVERIFY(press(w->Command8));
        QVERIFY(!w->TC->text().isEmpty());
    }

    void anExceptionReplyIsShownAndDecodedBounded() {
        start({"--no-delay", "--steady", "--exception", "2"});
        w->addr->setText(QStringLiteral("1"));
        // The frame is 01 83 02 and two CRC bytes: 83 is function 03 with its top bit set, 02 the
        // exception code. Its checksum is right, so it counts as a reply and press() succeeds.
        QVERIFY(press(w->Command29));       // device ID: a 5-byte exception frame
        QCOMPARE(w->ID->text(), QString()); // its bytes do not make an ID
        QVERIFY(w->txtMonitor->text().contains(QStringLiteral("Receiving: 01 83 02 ")));
    }
};

QTEST_MAIN(SensorThroughWindowTest)
#include "tst_sensor_through_window.moc"
