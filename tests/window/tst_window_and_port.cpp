// The window at start, the bt guard, and opening and closing the port on a
// pseudo-terminal.
#include "tests/support/pty_peer.h"
#include "tests/support/test_window.h"
#include "window/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <memory>

using velmor::MainWindow;
using velmor::test::comPortsAreTheSystems;
using velmor::test::mapComPort;
using velmor::test::portWithDevice;
using velmor::test::PtyPeer;
using velmor::test::TestWindow;
using velmor::test::unmapComPort;

namespace {

// portState fills these by position, so the order of the fields and of its initializer must change
// together; all are bool, and a swap would compile unnoticed.
struct PortState {
    bool comboPort, combt, open, closed;
};

PortState portState(const MainWindow& w) {
    return {w.ComboPort->isEnabled(), w.Combt->isEnabled(), w.cmdOpenPort->isEnabled(),
            w.cmdClosePort->isEnabled()};
}

// True only if all four controls are as for a closed port: rate, port and open enabled, close
// disabled. A window that switched just some of them matches neither this nor openState.
bool closedState(const MainWindow& w) {
    const PortState s = portState(w);
    return s.comboPort && s.combt && s.open && !s.closed;
}

// The opposite of closedState in each field, not its negation: with both buttons enabled, say,
// both functions are false. Tests therefore ask for the state they expect rather than for the
// absence of the other.
bool openState(const MainWindow& w) {
    const PortState s = portState(w);
    return !s.comboPort && !s.combt && !s.open && s.closed;
}

// The port follows straight after the full-width colon, exactly as the operator typed it, then an
// empty line and the description of the failure.
const QString kOpenError = QStringLiteral("Error opening serial port\r\nserial port number\uFF1A");

} // namespace

// Qt Test calls init and cleanup around each test function, and around each row of a data-driven
// one, so no test sees a port, message or text left by another.
class WindowAndPortTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TestWindow> w;
    // Declared after the window, this would by default be destroyed before it; cleanup resets both
    // explicitly to get the other order.
    std::unique_ptr<PtyPeer> peer;

private slots:
    // The peer comes first because the window is built with the path of its terminal. The 3 is the
    // COM number under which the tests then reach that peer.
    void init() {
        peer = std::make_unique<PtyPeer>();
        // The first row of openFailures needs COM120 to have no device behind it.
        unmapComPort(120);
        w = std::make_unique<TestWindow>(peer->slavePath(), 3);
    }
    void cleanup() {
        // The window goes before its device. With the port still open, a device that went first
        // could be taken for a lost one, as in deviceGoneWhileOpen.
        w.reset();
        peer.reset();
    }

    void startState() {
        QCOMPARE(w->objectName(), QStringLiteral("main"));
        QVERIFY(w->windowTitle().startsWith(QStringLiteral("VELMOR Debugging Software ")));
        QCOMPARE(w->bt->currentText(), QStringLiteral("please choose"));
        // The text shown is no chosen item: index -1 goes together with a filled edit field. Combt
        // below is the same with "9600", so its rate has to be taken from the text and not from
        // the index.
        QCOMPARE(w->bt->currentIndex(), -1);
        QCOMPARE(w->bt->count(), 12);
        QCOMPARE(w->Combt->currentText(), QStringLiteral("9600"));
        QCOMPARE(w->Combt->currentIndex(), -1);
        QCOMPARE(w->Combt->count(), 11);
        QCOMPARE(w->ComboPort->currentText(), QStringLiteral("COM1"));
        QCOMPARE(w->ComboPort->count(), 20);
        // Items count from 0, so COMn is item n - 1; portItemsNameTheirDevice relies on this when
        // it reads item 2 for COM3.
        QCOMPARE(w->ComboPort->itemText(19), QStringLiteral("COM20"));
        QCOMPARE(w->addr->text(), QStringLiteral("0"));
        QCOMPARE(w->LEDMS->currentText(), QStringLiteral("please choose"));
        QCOMPARE(w->protocol->currentIndex(), -1);
        QVERIFY(closedState(*w));
        QVERIFY(!w->link.AllowMonitor);
        QVERIFY(!w->search.Timer2.isActive());
        QCOMPARE(w->search.Timer2.interval(), 300);
        QVERIFY(w->Command5->isHidden());
        QCOMPARE(w->LEDEN->fillColor(), QColor(64, 64, 64));
        QCOMPARE(w->autosenden->fillColor(), QColor(64, 64, 64));
        // The order matters as well as the content, since ScanIndex counts into this list from 0:
        // 9600 is at 5 and 19200 at 6. There is no 43000 here, so from place 8 on the list runs
        // differently from the items of bt and Combt.
        QCOMPARE(w->search.ScanBauds,
                 (std::vector<std::int32_t>{300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000,
                                            57600, 115200}));
        // Every control the operator's manual names is there by that name.
        for (const char* name :
             {"Frame1", "Frame7", "Frame14", "ComboPort", "Combt", "cmdOpenPort", "Command1",
              "Command29", "txtMonitor", "TC", "fhGPRSaddr", "SNEDTIME", "autosenden", "LEDEN",
              "Label5", "addr", "ID", "RHJUST"})
            QVERIFY2(w->findChild<QWidget*>(QLatin1String(name)), name);
        QVERIFY(w->messages.texts.isEmpty());
    }

    // On a screen with another resolution the whole test is skipped, so the tip, the title and the
    // font at its end are not checked there either.
    void layoutInPixels() {
        // 15 twips to a pixel at 96 dpi.
        if (w->logicalDpiX() != 96)
            QSKIP("the screen is not at 96 dpi");
        QCOMPARE(w->size(), QSize(716, 541));
        QCOMPARE(w->Frame1->geometry(), QRect(16, 56, 169, 73));
        QCOMPARE(w->Combt->geometry(), QRect(80, 16, 81, 22));
        QCOMPARE(w->Frame13->geometry(), QRect(464, 272, 209, 57));
        QCOMPARE(w->txtMonitor->geometry(), QRect(16, 472, 685, 65));
        QCOMPARE(w->ID->toolTip(), QStringLiteral("\u4E0D\u53EF\u8BBE\u7F6E"));
        QCOMPARE(w->Frame8->title(), QStringLiteral("Update time(S\uFF09"));
        QCOMPARE(w->font().pointSizeF(), 14.25);
    }

    void portItemsNameTheirDevice() {
        w->show();
        w->ComboPort->showPopup();
        // On Windows COM3 is the system's own, and its tip the name alone.
        const QString tip = comPortsAreTheSystems()
                                ? QStringLiteral("COM3")
                                : peer->slavePath() + QStringLiteral(" (from VELMOR_COM3)");
        // Read while the list is open, so the test holds no matter whether the tips are set
        // beforehand or only when the popup appears.
        QCOMPARE(w->ComboPort->itemData(2, Qt::ToolTipRole).toString(), tip);
        w->ComboPort->hidePopup();
    }

    void btGuard() {
        // A pick of "43000" from the list.
        w->bt->setCurrentIndex(8);
        // setCurrentIndex does not emit activated, which QComboBox keeps for a choice by the user,
        // so the second half of a real pick is sent by hand.
        emit w->bt->activated(8);
        QCOMPARE(w->bt->currentIndex(), 5);
        QCOMPARE(w->bt->currentText(), QStringLiteral("9600"));
        // A selection the program sets.
        w->bt->setCurrentIndex(3);
        // Starting from 3 tells a guard that goes to 9600 from one that merely refuses the change:
        // the first ends at 5, the second would end at 3.
        w->bt->setCurrentIndex(8);
        QCOMPARE(w->bt->currentIndex(), 5);
        // Combt takes 43000.
        w->Combt->setCurrentIndex(8);
        QCOMPARE(w->Combt->currentText(), QStringLiteral("43000"));
    }

    void typedTextIsNoSelection() {
        w->show();
        for (QComboBox* box : {w->bt, w->LEDMS, w->protocol}) {
            // An item is selected first, so that the -1 below shows the typing to have dropped the
            // selection.
            box->setCurrentIndex(1);
            // With everything selected the typed text replaces the old one; otherwise it would be
            // inserted into it and match no item.
            box->lineEdit()->selectAll();
            // The text of an item, typed (CJK text as one key event).
            QTest::sendKeyEvent(QTest::Click, box->lineEdit(), Qt::Key_unknown, box->itemText(2),
                                Qt::NoModifier);
            QCOMPARE(box->currentIndex(), -1);
            QCOMPARE(box->currentText(), box->itemText(2));
            // By default an editable QComboBox answers Return by selecting the item that matches
            // or by adding the text as a new one. The index and the count after it show that
            // neither happens here.
            QTest::keyClick(box->lineEdit(), Qt::Key_Return);
            QCOMPARE(box->currentIndex(), -1);
            QCOMPARE(box->count(), box == w->bt ? 12 : 3);
        }
    }

    void initArrLong_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::vector<std::int32_t>>("values");
        QTest::newRow("one") << "9600" << std::vector<std::int32_t>{9600};
        QTest::newRow("three") << "300,600,1200" << std::vector<std::int32_t>{300, 600, 1200};
        // A piece that is no number becomes 0 and keeps its place, so the result has one value for
        // each piece: "300,x,1200" gives three values, not two.
        QTest::newRow("not a number") << "300,x,1200" << std::vector<std::int32_t>{300, 0, 1200};
        QTest::newRow("empty piece") << "300,,1200" << std::vector<std::int32_t>{300, 0, 1200};
    }
    void initArrLong() {
        QFETCH(QString, text);
        QFETCH(std::vector<std::int32_t>, values);
        QCOMPARE(velmor::initArr_Long(text), values);
    }

    void openAndClose() {
        // Both values are set as edit text, without a selection in either list, which is how a
        // typed port and rate arrive.
        w->ComboPort->setEditText(QStringLiteral("COM3"));
        w->Combt->setEditText(QStringLiteral("19200"));
        QTest::mouseClick(w->cmdOpenPort, Qt::LeftButton);
        QVERIFY2(w->messages.texts.isEmpty(), qPrintable(w->shownMessages()));
        QVERIFY(w->link.MSComm1.PortOpen());
        QCOMPARE(w->link.MSComm1.CommPort(), 3);
        QCOMPARE(w->link.MSComm1.Settings(), QStringLiteral("19200,n,8,1"));
        // Read at the other end of the line, which proves that the rate reached the terminal and
        // not just the Settings string.
        QCOMPARE(peer->baudRate(), 19200);
        QVERIFY(openState(*w));
        QVERIFY(w->link.AllowMonitor);
        // Not the place of the rate just opened: 19200 is at 6 in ScanBauds, while 5 is 9600.
        QCOMPARE(w->search.ScanIndex, 5);

        QTest::mouseClick(w->cmdClosePort, Qt::LeftButton);
        QVERIFY(!w->link.MSComm1.PortOpen());
        QVERIFY(closedState(*w));
        QVERIFY(w->link.AllowMonitor); // closing leaves it as it was
        // Closing a closed port is no failure.
        w->link.CloseComm(QStringLiteral("COM3"));
        QVERIFY(w->messages.texts.isEmpty());
    }

    void openFailures_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("rate");
        QTest::addColumn<QString>("descriptionHas");
        // (On Windows COM120 is the system's own, and not there.)
        QTest::newRow("no device for COM120")
            << "COM120"
            << "9600" << (comPortsAreTheSystems() ? "COM120 does not exist" : "VELMOR_COM120");
        // Without digits after "COM" the port number comes out as 0, for "COM" and "COMx" alike,
        // and is refused as a number before any device matters.
        QTest::newRow("COM") << "COM"
                             << "9600"
                             << "Port number 0 is invalid";
        QTest::newRow("COMx") << "COMx"
                              << "9600"
                              << "Port number 0 is invalid";
        QTest::newRow("COM99999999") << "COM99999999"
                                     << "9600"
                                     << "too large";
        QTest::newRow("rate not a number") << "COM3"
                                           << "abc"
                                           << "\"abc\" is not a whole number";
        // Zero does parse as a whole number, so it gets past the check of the row above and is
        // refused as a rate, with another description.
        QTest::newRow("rate zero") << "COM3"
                                   << "0"
                                   << "baud rate 0 cannot be used";
    }
    void openFailures() {
        QFETCH(QString, port);
        QFETCH(QString, rate);
        QFETCH(QString, descriptionHas);
        w->ComboPort->setEditText(port);
        w->Combt->setEditText(rate);
        QTest::mouseClick(w->cmdOpenPort, Qt::LeftButton);
        // Exactly one message for each failure; its beginning repeats the port as typed, even
        // where the description speaks of port number 0.
        QCOMPARE(w->messages.texts.size(), 1);
        const QString text = w->messages.texts.first();
        QVERIFY2(text.startsWith(kOpenError + port + QStringLiteral("\r\n\r\n")), qPrintable(text));
        QVERIFY2(text.contains(descriptionHas), qPrintable(text));
        QVERIFY(closedState(*w));
        QVERIFY(!w->link.AllowMonitor);
    }

    void openWhileOpen() {
        w->ComboPort->setEditText(QStringLiteral("COM3"));
        QTest::mouseClick(w->cmdOpenPort, Qt::LeftButton);
        QVERIFY(w->link.MSComm1.PortOpen());
        // Called directly because cmdOpenPort is disabled while the port is open, so a click would
        // do nothing.
        w->link.OpenComm(QStringLiteral("COM3"), QStringLiteral("1200"));
        QCOMPARE(w->messages.texts.size(), 1);
        QCOMPARE(w->messages.texts.first(), kOpenError + QStringLiteral("COM3\r\n\r\n") +
                                                portWithDevice(3, peer->slavePath()) +
                                                QStringLiteral(" is already open."));
        // Still open at the old rate; frames are not recorded until an open succeeds.
        QVERIFY(w->link.MSComm1.PortOpen());
        // 9600 is the rate Combt shows at start, which this test leaves alone; the 1200 of the
        // refused call must not reach the line.
        QCOMPARE(peer->baudRate(), 9600);
        QVERIFY(openState(*w));
        QVERIFY(!w->link.AllowMonitor);
    }

    void deviceGoneDuringAWait() {
        w->ComboPort->setEditText(QStringLiteral("COM3"));
        QTest::mouseClick(w->cmdOpenPort, Qt::LeftButton);
        // The adapter goes away the moment the request reaches it.
        peer->answer([this](const QByteArray&) {
            // The line is cut from inside the answer to the request, and the empty list sends
            // nothing back, so the window is left waiting for a reply that cannot come.
            peer->hangUp();
            return QList<PtyPeer::Piece>{};
        });
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QTRY_VERIFY(!w->link.MSComm1.PortOpen());
        QVERIFY(closedState(*w));
        // Time for a second message to appear, for instance from the wait that got no reply; the
        // loss may be told only once.
        QTest::qWait(200);
        QCOMPARE(w->messages.texts.size(), 1);
        QVERIFY(w->messages.texts.first().startsWith(portWithDevice(3, peer->slavePath()) +
                                                     QStringLiteral(" was lost")));
        // Read buttons on the lost port do nothing now.
        const QString monitor = w->txtMonitor->text();
        // An unchanged monitor shows that the click neither recorded a request nor emptied the
        // text.
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QCOMPARE(w->txtMonitor->text(), monitor);
    }

    void deviceGoneWhileOpen() {
        w->ComboPort->setEditText(QStringLiteral("COM3"));
        QTest::mouseClick(w->cmdOpenPort, Qt::LeftButton);
        QVERIFY(w->link.MSComm1.PortOpen());
        // Unlike in deviceGoneDuringAWait no request is under way, so the window has to notice the
        // loss by itself.
        peer->hangUp();
        QTRY_VERIFY(!w->link.MSComm1.PortOpen());
        QVERIFY(closedState(*w));
        // Told once, naming the port, and nothing more after that.
        QTest::qWait(200);
        QCOMPARE(w->messages.texts.size(), 1);
        QVERIFY2(w->messages.texts.first().startsWith(portWithDevice(3, peer->slavePath())),
                 qPrintable(w->messages.texts.first()));
        QVERIFY(w->messages.texts.first().contains(QStringLiteral("was lost")));

        // A device that comes back opens again.
        peer = std::make_unique<PtyPeer>();
        // The new peer is made before the assignment destroys the old one, so it has a path of its
        // own and COM3 must be pointed at it before the next click.
        mapComPort(3, peer->slavePath());
        QTest::mouseClick(w->cmdOpenPort, Qt::LeftButton);
        QVERIFY(w->link.MSComm1.PortOpen());
        // Still the one message about the loss: opening again adds none.
        QCOMPARE(w->messages.texts.size(), 1);
    }
};

QTEST_MAIN(WindowAndPortTest)
#include "tst_window_and_port.moc"
