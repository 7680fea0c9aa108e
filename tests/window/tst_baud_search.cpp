// AUTO Find against the simulated sensor at various rates, and without one.
#include "tests/sim/sim_fixture.h"
#include "tests/support/pty_peer.h"
#include "tests/support/test_window.h"
#include "window/main_window.h"
#include "window/monitor_lines.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>
#include <memory>

using velmor::MainWindow;
using velmor::test::comPortsAreTheSystems;
using velmor::test::PtyPeer;
using velmor::test::TestWindow;

namespace {

const QString kNotFound =
    QStringLiteral("Not found\r\nPlease make sure that the hardware connection is normal\r\n");

// The monitor's lines as the box shows them.
QStringList monitorLines(const QString& text) {
    return velmor::TrafficMonitor::rendered(text).split(QLatin1Char('\n'));
}

QString lastLine(const QString& text) {
    QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last() + QStringLiteral("\r\n");
}

// The search runs 11 steps: 867 ms at 300 baud, 484 ms at 600, 300 ms from
// 1200 up.
constexpr int kSearchMs = 8000;

} // namespace

class BaudSearchTest : public QObject {
    Q_OBJECT
    std::unique_ptr<simtest::Sim> sim;
    std::unique_ptr<TestWindow> w;

    void makeWindow(const QString& device) {
        w = std::make_unique<TestWindow>(device, 6);
        w->ComboPort->setEditText(QStringLiteral("COM6"));
    }
    QString settings() const { return w->link.MSComm1.Settings(); }
    // Under wine a pseudo-terminal takes only the rates termios has names
    // for: wine refuses 43000 and 56000 ("Invalid parameter"), which Windows
    // and its adapters take. The search's box about 56000 is wine's, not
    // the window's, and is left out here.
    QStringList shown() const {
        QStringList texts = w->messages.texts;
        if (comPortsAreTheSystems())
            texts.removeIf([](const QString& text) {
                return text.contains(QLatin1String("refused the line settings 56000,"));
            });
        return texts;
    }

private slots:
    void cleanup() {
        w.reset();
        sim.reset();
    }

    void findsTheSensor_data() {
        QTest::addColumn<int>("index"); // the sensor's baud index
        QTest::addColumn<int>("rate");
        QTest::addColumn<bool>("wireDelay");
        QTest::newRow("300") << 0 << 300 << false;
        QTest::newRow("1200") << 2 << 1200 << false;
        QTest::newRow("9600") << 5 << 9600 << false;
        QTest::newRow("56000, not in the port's list") << 9 << 56000 << false;
        QTest::newRow("115200") << 11 << 115200 << false;
        // With the wire time, the reply at 1200 baud takes about 190 ms: it
        // misses the 100 ms wait but comes in within the 300 ms step.
        QTest::newRow("1200, wire time") << 2 << 1200 << true;
        // At 300 and 600 baud probe and reply take 767 and 384 ms on the
        // wire, longer than 300 ms: those steps last that plus the margin.
        QTest::newRow("300, wire time") << 0 << 300 << true;
        QTest::newRow("600, wire time") << 1 << 600 << true;
        QTest::newRow("9600, wire time") << 5 << 9600 << true;
    }
    void findsTheSensor() {
        QFETCH(int, index);
        QFETCH(int, rate);
        QFETCH(bool, wireDelay);
        if (rate == 56000 && comPortsAreTheSystems())
            QSKIP("wine sets no 56000 baud on a pseudo-terminal");
        QStringList flags{"--steady",     "--station",           "3", "--temp-offset", "-0.5",
                          "--baud-index", QString::number(index)};
        if (!wireDelay)
            flags << "--no-delay";
        sim = std::make_unique<simtest::Sim>(flags);
        QVERIFY2(sim->started(), qPrintable(sim->startError()));
        makeWindow(sim->path());

        QTest::mouseClick(w->Command1, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w->search.Timer2.isActive(), kSearchMs);
        QVERIFY2(shown().isEmpty(), qPrintable(w->shownMessages()));
        QCOMPARE(w->TC->text(), QStringLiteral("24.5"));
        QCOMPARE(w->fhGPRSaddr->text(), QStringLiteral("3"));
        QCOMPARE(w->bt->currentIndex(), index);
        QCOMPARE(w->tadjust->text(), QStringLiteral("-0.5"));
        QVERIFY(w->link.MSComm1.PortOpen());
        QCOMPARE(settings(), QStringLiteral("%1,n,8,1").arg(rate));
        QVERIFY(w->cmdClosePort->isEnabled());
        QVERIFY(!w->cmdOpenPort->isEnabled());
        // The rate box shows the rate found.
        QCOMPARE(w->Combt->currentText(), QString::number(rate));
        const QString line =
            rate == 300 ? velmor::firstSearchLine(rate) : velmor::laterSearchLine(rate);
        if (wireDelay && rate < 2400) {
            // The reply came after the search line.
            QVERIFY(w->txtMonitor->text().contains(line));
            QVERIFY(
                lastLine(w->txtMonitor->text()).startsWith(QStringLiteral("Receiving: 03 03 0A ")));
        } else {
            QCOMPARE(lastLine(w->txtMonitor->text()), line);
        }
        // It stays found.
        QTest::qWait(400);
        QCOMPARE(settings(), QStringLiteral("%1,n,8,1").arg(rate));
        // Closed and Open reopen where the search left off, and the sensor
        // answers there.
        QTest::mouseClick(w->cmdClosePort, Qt::LeftButton);
        QTest::mouseClick(w->cmdOpenPort, Qt::LeftButton);
        QCOMPARE(settings(), QStringLiteral("%1,n,8,1").arg(rate));
        w->TC->clear();
        w->addr->setText(QStringLiteral("3"));
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(w->TC->text(), QStringLiteral("24.5"), 2000);
        QVERIFY2(shown().isEmpty(), qPrintable(w->shownMessages()));
    }

    // In the window as it opens, the monitor shows the probe that found the
    // sensor with its answer, and after a broadcast read its Send: line.
    void theMonitorShowsTheLastRequest() {
        sim = std::make_unique<simtest::Sim>(
            QStringList{"--steady", "--no-delay", "--baud-index", "5"});
        QVERIFY2(sim->started(), qPrintable(sim->startError()));
        makeWindow(sim->path());
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        const auto lastSend = [this] {
            const QStringList lines = monitorLines(w->txtMonitor->text());
            for (auto it = lines.rbegin(); it != lines.rend(); ++it)
                if (it->startsWith(QLatin1String("Send:")))
                    return *it;
            return QString();
        };
        QTest::mouseClick(w->Command1, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w->search.Timer2.isActive(), kSearchMs);
        QVERIFY(w->txtMonitor->visibleLines().contains(lastSend()));
        QVERIFY(w->txtMonitor->visibleLines().contains(velmor::laterSearchLine(9600).chopped(2)));
        w->addr->setText(QStringLiteral("0"));
        QTest::mouseClick(w->Command8, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w->txtMonitor->text().contains(QLatin1String("Receiving")), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(!w->txtMonitor->visibleLines().isEmpty() &&
                                     w->txtMonitor->visibleLines().contains(lastSend()),
                                 2000);
        QVERIFY2(w->txtMonitor->visibleLines().join("").contains(QLatin1String("Receiving")),
                 qPrintable(w->txtMonitor->visibleLines().join(" | ")));
    }

    void aSensorAt43000IsNeverFound() {
        sim = std::make_unique<simtest::Sim>(QStringList{"--no-delay", "--baud-index", "8"});
        QVERIFY2(sim->started(), qPrintable(sim->startError()));
        makeWindow(sim->path());
        QTest::mouseClick(w->Command1, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w->search.Timer2.isActive(), kSearchMs);
        QCOMPARE(shown(), QStringList{kNotFound});
        QCOMPARE(w->TC->text(), QStringLiteral(" "));
    }

    void withNoSensorElevenRatesAreTried() {
        PtyPeer peer;
        QList<int> rates;
        peer.answer([&](const QByteArray& request) {
            if (request == QByteArray::fromHex("0003000000058418"))
                rates << peer.baudRate();
            return QList<PtyPeer::Piece>{};
        });
        makeWindow(peer.slavePath());
        QTest::mouseClick(w->Command1, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w->search.Timer2.isActive(), kSearchMs);
        // 56000 is no standard rate: the peer's termios cannot name it (and
        // under wine no probe goes at 56000).
        QList<int> expected{300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 0, 57600, 115200};
        if (comPortsAreTheSystems())
            expected.removeAll(0);
        QCOMPARE(rates, expected);
        QCOMPARE(shown(), QStringList{kNotFound});
        QVERIFY(w->link.MSComm1.PortOpen());
        QCOMPARE(settings(), QStringLiteral("115200,n,8,1"));
        QCOMPARE(w->Combt->currentText(), QStringLiteral("115200"));
        QCOMPARE(lastLine(w->txtMonitor->text()), velmor::laterSearchLine(115200));
        // And no more boxes after that.
        QTest::qWait(700);
        QCOMPARE(shown().size(), 1);
    }

    void stopLeavesThePortOpenAtTheLastRate() {
        PtyPeer peer;
        peer.answer([](const QByteArray&) { return QList<PtyPeer::Piece>{}; });
        makeWindow(peer.slavePath());
        QTest::mouseClick(w->Command1, Qt::LeftButton);
        QTest::qWait(1600); // past 300 and 600 baud
        QTest::mouseClick(w->Command4, Qt::LeftButton);
        QVERIFY(!w->search.Timer2.isActive());
        const int tried = w->search.ScanBauds.at(w->search.ScanIndex);
        QVERIFY(w->search.ScanIndex >= 2);
        QVERIFY(w->link.MSComm1.PortOpen());
        QCOMPARE(settings(), QStringLiteral("%1,n,8,1").arg(tried));
        QCOMPARE(w->Combt->currentText(), QString::number(tried));
        QTest::qWait(400);
        QCOMPARE(settings(), QStringLiteral("%1,n,8,1").arg(tried));
        QVERIFY(w->messages.texts.isEmpty());
        // STOP with no search running changes nothing.
        w->Combt->setEditText(QStringLiteral("4800"));
        QTest::mouseClick(w->Command4, Qt::LeftButton);
        QCOMPARE(w->Combt->currentText(), QStringLiteral("4800"));
    }

    // The steps: 300 ms where the probe's answer fits, longer at 300 and
    // 600 baud; the rates are tried in the same order.
    void stepsAreLongEnoughForTheAnswer() {
        QCOMPARE(velmor::BaudSearch::stepMs(300), 867);
        QCOMPARE(velmor::BaudSearch::stepMs(600), 484);
        for (int rate : {1200, 9600, 56000, 115200})
            QCOMPARE(velmor::BaudSearch::stepMs(rate), 300);
        PtyPeer peer;
        QList<qint64> at;
        QElapsedTimer clock;
        peer.answer([&](const QByteArray&) {
            at << clock.elapsed();
            return QList<PtyPeer::Piece>{};
        });
        makeWindow(peer.slavePath());
        clock.start();
        QTest::mouseClick(w->Command1, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(at.size(), 4, kSearchMs);
        QTest::mouseClick(w->Command4, Qt::LeftButton);
        // Probes at 0, 867, 1351 and 1651 ms (Timer2 may fire 5 % early).
        QVERIFY2(
            at[1] - at[0] >= 820 && at[2] - at[1] >= 455 && at[3] - at[2] >= 280 &&
                at[3] - at[2] < 450,
            qPrintable(QStringLiteral("%1 %2 %3 %4").arg(at[0]).arg(at[1]).arg(at[2]).arg(at[3])));
    }

    // Two sensors on the line answer AUTO Find's probe: both answers are in
    // the monitor, with a line saying so; the first is shown.
    void twoStationsAnswerTheProbe() {
        sim = std::make_unique<simtest::Sim>(
            QStringList{"--steady", "--station", "3,7", "--baud-index", "5"});
        QVERIFY2(sim->started(), qPrintable(sim->startError()));
        makeWindow(sim->path());
        QTest::mouseClick(w->Command1, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w->search.Timer2.isActive(), kSearchMs);
        QTRY_COMPARE(w->link.state(), velmor::SerialLink::State::Idle);
        QCOMPARE(w->fhGPRSaddr->text(), QStringLiteral("3"));
        const QStringList lines = w->txtMonitor->text().split(QStringLiteral("\r\n"));
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^Receiving: 03 03 0A "))).size(),
                 1);
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^Receiving: 07 03 0A "))).size(),
                 1);
        QCOMPARE(lastLine(w->txtMonitor->text()),
                 QStringLiteral("More than one station answered (3 and 7): Auto Find function "
                                "can only connect one device\r\n"));
        QCOMPARE(w->stationsHeard(), (std::vector<std::uint8_t>{3, 7}));
        QVERIFY2(w->messages.texts.isEmpty(), qPrintable(w->shownMessages()));
    }

    void openDuringASearchContinuesFromIndexSix() {
        PtyPeer peer;
        QList<int> rates; // of the probes, as they reach the line
        peer.answer([&](const QByteArray&) {
            rates << peer.baudRate();
            return QList<PtyPeer::Piece>{};
        });
        makeWindow(peer.slavePath());
        QTest::mouseClick(w->Command1, Qt::LeftButton);
        QTest::qWait(50);
        // Open (disabled while the port is open) sets the index all the same
        // when pressed by the program.
        w->cmdOpenPort->setEnabled(true);
        w->cmdOpenPort->click();
        QCOMPARE(w->search.ScanIndex, 5);
        w->messages.texts.clear(); // "already open"
        // The probe after 300 baud's goes at index six's rate.
        QTRY_VERIFY_WITH_TIMEOUT(rates.size() >= 2, 2000);
        QCOMPARE(rates.mid(0, 2), (QList<int>{300, 19200}));
        QTest::mouseClick(w->Command4, Qt::LeftButton);
    }

    void autoFindWithThePortAlreadyOpen() {
        sim = std::make_unique<simtest::Sim>(
            QStringList{"--no-delay", "--steady", "--baud-index", "6"}); // 19200
        QVERIFY2(sim->started(), qPrintable(sim->startError()));
        makeWindow(sim->path());
        QTest::mouseClick(w->cmdOpenPort, Qt::LeftButton); // at 9600
        QVERIFY(w->link.MSComm1.PortOpen());
        QTest::mouseClick(w->Command1, Qt::LeftButton);
        // The first open fails and says so; the search then goes on.
        QCOMPARE(w->messages.texts.size(), 1);
        QVERIFY(w->messages.texts.first().startsWith(
            QStringLiteral("Error opening serial port\r\nserial port number\uFF1ACOM6\r\n\r\n")));
        QVERIFY(w->messages.texts.first().contains(QStringLiteral("already open")));
        QTRY_VERIFY_WITH_TIMEOUT(!w->search.Timer2.isActive(), kSearchMs);
        QCOMPARE(w->messages.texts.size(), 1);
        QCOMPARE(settings(), QStringLiteral("19200,n,8,1"));
        QCOMPARE(w->bt->currentIndex(), 6);
    }

    void aPortThatCannotOpenStopsTheSearchWithOneMessage() {
        // No device behind COM6: it opens at no rate. The operator takes
        // 700 ms to press OK, longer than two steps.
        makeWindow(QStringLiteral("/nonexistent/velmor-device"));
        int depth = 0, deepest = 0;
        w->messages.whileOpen = [&](const QString&) {
            deepest = std::max(deepest, ++depth);
            QTest::qWait(700);
            --depth;
        };
        QTest::mouseClick(w->Command1, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w->search.Timer2.isActive(), 20000);
        QTest::qWait(700);
        QCOMPARE(deepest, 1);
        // The failed open, once, and no "Not found" after it.
        QCOMPARE(w->messages.texts.size(), 1);
        QVERIFY(w->messages.texts.first().startsWith(QStringLiteral("Error opening serial port")));
        QCOMPARE(w->search.ScanIndex, 0);
    }
};

QTEST_MAIN(BaudSearchTest)
#include "tst_baud_search.moc"
