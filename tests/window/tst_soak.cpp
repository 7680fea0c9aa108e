// Thousands of random clicks, many of them landing inside another click's
// reply wait, while the simulated sensor answers: the window must stay
// sound and still read normally afterwards.
#include "tests/sim/sim_fixture.h"
#include "tests/support/pty_peer.h"
#include "tests/support/test_window.h"
#include "window/main_window.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>
#include <memory>

using velmor::MainWindow;
using velmor::test::TestWindow;

class SoakTest : public QObject {
    Q_OBJECT
private slots:
    void randomClicks() {
        simtest::Sim sim({"--no-delay", "--steady"});
        QVERIFY2(sim.started(), qPrintable(sim.startError()));
        TestWindow w(sim.path(), 1);
        w.show();

        const QList<QPushButton*> buttons{
            w.cmdOpenPort, w.cmdClosePort, w.Command1,  w.Command4,  w.Command2,  w.Command3,
            w.Command6,    w.Command7,     w.Command8,  w.Command9,  w.Command10, w.Command11,
            w.Command12,   w.Command13,    w.Command14, w.Command15, w.Command16, w.Command17,
            w.Command18,   w.Command19,    w.Command20, w.Command21, w.Command22, w.Command23,
            w.Command24,   w.Command25,    w.Command26, w.Command27, w.Command29};
        // Values the operator might type, good and bad. Writes that would
        // move the sensor away (another address or rate) are left out so the
        // line keeps answering.
        const QStringList texts{"1",     "0",  "12.7", "-12.8", "",    "abc", "1e3",
                                "70000", "-1", "3.",   " 5 ",   "1,5", "255", "256"};
        QList<QLineEdit*> fields{w.tadjust, w.RHJUST, w.zhsj, w.SNEDTIME};

        QRandomGenerator random(4711);
        int clicks = 0, nested = 0, typed = 0;
        QElapsedTimer clock;
        clock.start();
        while (clicks < 2500 && clock.elapsed() < 60000) {
            switch (random.bounded(10)) {
            case 0: {
                QLineEdit* field = fields.at(random.bounded(fields.size()));
                field->setText(texts.at(random.bounded(texts.size())));
                ++typed;
                break;
            }
            case 1:
                w.addr->setText(random.bounded(4) == 0 ? QStringLiteral("x") : QStringLiteral("1"));
                break;
            case 2:
                w.LEDMS->setCurrentIndex(random.bounded(-1, 3));
                w.protocol->setCurrentIndex(random.bounded(-1, 3));
                w.bt->setCurrentIndex(random.bounded(2) ? 5 : -1);
                break;
            default:
                break;
            }
            w.fhGPRSaddr->setText(QStringLiteral("1"));
            if (random.bounded(3) == 0) {
                // A second click while this one waits for its reply.
                QPushButton* inner = buttons.at(random.bounded(buttons.size()));
                QTimer::singleShot(random.bounded(0, 60), &w, [inner] { inner->click(); });
                ++nested;
            }
            buttons.at(random.bounded(buttons.size()))->click();
            ++clicks;
            if (clicks % 100 == 0)
                QTest::qWait(random.bounded(0, 300)); // let a search run a little
        }
        // Clicks still scheduled inside a wait land first (one may be AUTO
        // Find); then STOP ends any search.
        QTest::qWait(150);
        QTest::mouseClick(w.Command4, Qt::LeftButton);
        QVERIFY(!w.search.Timer2.isActive());
        qInfo("soak: %d clicks, %d of them nested inside a reply wait, %d values typed, "
              "%lld message boxes, no crash",
              clicks, nested, typed, static_cast<long long>(w.messages.texts.size()));

        // Afterwards a normal read still works. The clicks may have moved the
        // sensor to another rate (a reply decoded as another read's can land
        // in the baud box just before a nested SET), another station address
        // or an offset, and left it sending on its own: at every rate,
        // broadcast the baud index of 9600; then at 9600 stop the auto-send,
        // undo the offset and read.
        for (int rate = 0; rate < w.bt->count(); ++rate) {
            // (wine sets neither 43000 nor 56000 baud on a pseudo-terminal.)
            if (velmor::test::comPortsAreTheSystems() &&
                (w.bt->itemText(rate) == "43000" || w.bt->itemText(rate) == "56000"))
                continue;
            if (w.link.MSComm1.PortOpen())
                QTest::mouseClick(w.cmdClosePort, Qt::LeftButton);
            w.ComboPort->setEditText(QStringLiteral("COM1"));
            w.Combt->setEditText(w.bt->itemText(rate));
            QTest::mouseClick(w.cmdOpenPort, Qt::LeftButton);
            QVERIFY2(w.link.MSComm1.PortOpen(),
                     qPrintable(w.bt->itemText(rate) + QStringLiteral(" baud: ") +
                                w.messages.texts.value(w.messages.texts.size() - 1)));
            w.addr->setText(QStringLiteral("0"));
            w.bt->setCurrentIndex(5);
            QTest::mouseClick(w.Command6, Qt::LeftButton);
        }
        QTest::qWait(100);
        QTest::mouseClick(w.cmdClosePort, Qt::LeftButton);
        w.Combt->setEditText(QStringLiteral("9600"));
        QTest::mouseClick(w.cmdOpenPort, Qt::LeftButton);
        QVERIFY(w.link.MSComm1.PortOpen());
        QTest::mouseClick(w.Command22, Qt::LeftButton);
        w.tadjust->setText(QStringLiteral("0"));
        QTest::mouseClick(w.Command3, Qt::LeftButton);
        QTest::qWait(200);
        w.TC->clear();
        QTest::mouseClick(w.Command8, Qt::LeftButton);
        QTRY_VERIFY2(w.TC->text() == QStringLiteral("25"),
                     qPrintable(QStringLiteral("TC \"%1\"; the simulator's last lines:\n%2")
                                    .arg(w.TC->text(), sim.log().right(1500))));
    }
};

QTEST_MAIN(SoakTest)
#include "tst_soak.moc"
