// The "Line settings" window from the monitor's menu, headless: by keyboard
// and screen reader, its choice reaching the link's port (kept for the next
// open, refused in words by a port that cannot do it); and what an open
// says of the adapter's latency timer, in the monitor and the history.
#include "record/bench_record.h"
#include "tests/support/pty_peer.h"
#include "tests/support/sysfs_tree.h"
#include "tests/support/test_window.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

using velmor::BenchRecord;
using velmor::LineSettingsDialog;
using velmor::serial::DirectionControl;
using velmor::serial::DirectionMode;
using velmor::test::PtyPeer;
using velmor::test::SysfsTree;
using velmor::test::TestWindow;

class LineSettingsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<PtyPeer> peer;
    std::unique_ptr<TestWindow> w;

    LineSettingsDialog* openFromMenu() {
        QMenu* menu = BenchRecord::of(*w)->monitorMenu(QPoint());
        for (QAction* a : menu->actions())
            if (a->text() == QStringLiteral("Line settings\u2026"))
                a->trigger();
        delete menu;
        return BenchRecord::of(*w)->lineSettings();
    }
    // Picks the mode and the delays by keyboard and presses Enter (OK).
    void choose(LineSettingsDialog* d, DirectionMode mode, int before, int after) {
        d->directionBox()->setFocus();
        d->directionBox()->setCurrentIndex(d->directionBox()->findData(int(mode)));
        for (QSpinBox* box : {d->delayBeforeBox(), d->delayAfterBox()}) {
            if (!box->isEnabled())
                continue;
            box->setFocus();
            box->selectAll();
            QTest::keyClicks(box, QString::number(box == d->delayBeforeBox() ? before : after));
        }
        QTest::keyClick(d->directionBox(), Qt::Key_Return);
    }
    QString lastMessage() const { return w->messages.texts.value(w->messages.texts.size() - 1); }

private slots:
    void init() {
        peer = std::make_unique<PtyPeer>();
        w = std::make_unique<TestWindow>(peer->slavePath(), 1);
        w->show();
    }
    void cleanup() {
        w.reset();
        peer.reset();
        qunsetenv("VELMOR_SYS_ROOT");
    }

    void keyboardAndNames() {
        LineSettingsDialog* d = openFromMenu();
        QVERIFY(d && d->isVisible());
        QCOMPARE(d->windowTitle(), QStringLiteral("Line settings"));
        // Each field's caption is its label's, reached by its mnemonic.
        const QList<std::pair<QString, QWidget*>> fields{
            {QStringLiteral("Direction control"), d->directionBox()},
            {QStringLiteral("Delay before frame"), d->delayBeforeBox()},
            {QStringLiteral("Delay after frame"), d->delayAfterBox()},
            {QStringLiteral("Silence between frames"), d->frameGapBox()},
            {QStringLiteral("Response time-out"), d->responseTimeoutBox()}};
        for (const auto& [caption, field] : fields) {
            QVERIFY2(field->accessibleName().startsWith(caption), qPrintable(caption));
            bool labelled = false;
            for (QLabel* label : d->findChildren<QLabel*>())
                labelled |= label->buddy() == field &&
                            label->text().remove('&').startsWith(caption) &&
                            label->text().contains('&');
            QVERIFY2(labelled, qPrintable(caption));
            QVERIFY(field->focusPolicy() & Qt::TabFocus);
        }
        for (auto [button, caption] :
             {std::pair{QDialogButtonBox::Ok, "OK"}, std::pair{QDialogButtonBox::Cancel, "Cancel"}})
            QVERIFY(d->buttons()->button(button)->accessibleName().startsWith(caption));
        // auto takes no delays.
        QVERIFY(!d->delayBeforeBox()->isEnabled() && !d->delayAfterBox()->isEnabled());
        d->directionBox()->setCurrentIndex(d->directionBox()->findData(int(DirectionMode::Rts)));
        QVERIFY(d->delayBeforeBox()->isEnabled() && d->delayAfterBox()->isEnabled());
        QTest::keyClick(d, Qt::Key_Escape);
        QVERIFY(!d->isVisible());
        QCOMPARE(w->link.MSComm1.direction(), DirectionControl{});
    }

    // Chosen with the port closed, the mode goes with the next open; a
    // pseudo-terminal has no RS-485 mode, which the open says in words.
    // Chosen with the port open, a mode it cannot do is refused there and
    // then, and the window stays open with the port as it was.
    void settingsReachTheLink() {
        LineSettingsDialog* d = openFromMenu();
        choose(d, DirectionMode::Kernel, 3, 4);
        QVERIFY(!d->isVisible());
        QCOMPARE(w->link.MSComm1.direction(), (DirectionControl{DirectionMode::Kernel, 3, 4}));
        QVERIFY(!w->openPort());
        QVERIFY2(lastMessage().contains(QStringLiteral("RS-485 mode")) &&
                     lastMessage().contains(QStringLiteral("Choose rts")),
                 qPrintable(lastMessage()));

        d = openFromMenu();
        QCOMPARE(d->directionBox()->currentData().toInt(), int(DirectionMode::Kernel));
        QCOMPARE(d->delayAfterBox()->value(), 4);
        choose(d, DirectionMode::Auto, 0, 0);
        QCOMPARE(w->link.MSComm1.direction(), DirectionControl{});
        QVERIFY2(w->openPort(), qPrintable(w->shownMessages()));

        const int shown = w->messages.texts.size();
        d = openFromMenu();
        choose(d, DirectionMode::Kernel, 0, 0);
        QCOMPARE(w->messages.texts.size(), shown + 1);
        QVERIFY2(lastMessage().startsWith(QStringLiteral("COM1")), qPrintable(lastMessage()));
        QVERIFY(d->isVisible());
        QVERIFY(w->link.MSComm1.PortOpen());
        QCOMPARE(w->link.MSComm1.direction(), DirectionControl{});
    }

    // The line's timing reaches the road: a response time-out set outright
    // ends an unanswered read then, and the setting is shown again.
    void timingReachesTheRoad() {
        QVERIFY2(w->openPort(), qPrintable(w->shownMessages()));
        LineSettingsDialog* d = openFromMenu();
        QCOMPARE(d->responseTimeoutBox()->value(), 0);
        QCOMPARE(d->frameGapBox()->value(), 3.5);
        d->frameGapBox()->setValue(10.0);
        d->responseTimeoutBox()->setValue(200);
        QTest::keyClick(d->directionBox(), Qt::Key_Return);
        QCOMPARE(w->link.timing().gapCharacterTenths, 100);
        QCOMPARE(w->link.timing().timeoutMs, std::optional<velmor::road::Ms>(200));
        QCOMPARE(w->link.responseTimeoutMs(7), 200);
        d = openFromMenu();
        QCOMPARE(d->responseTimeoutBox()->value(), 200);
        QCOMPARE(d->frameGapBox()->value(), 10.0);
        QTest::keyClick(d, Qt::Key_Escape);
    }

    // A latency timer the open may not lower is told once in the monitor
    // and the history; one it lowered only in the history.
    void latencyTimerTold_data() {
        QTest::addColumn<bool>("writable");
        QTest::newRow("not writable") << false;
        QTest::newRow("lowered") << true;
    }
    void latencyTimerTold() {
        QFETCH(bool, writable);
        if (velmor::test::comPortsAreTheSystems())
            QSKIP("the Windows build reads the FTDI driver's registry (tst_latency)");
        SysfsTree tree;
        tree.addLatencyTimer(QFileInfo(QFileInfo(peer->slavePath()).canonicalFilePath()).fileName(),
                             writable);
        qputenv("VELMOR_SYS_ROOT", tree.sys().toLocal8Bit());
        BenchRecord* record = BenchRecord::of(*w);
        const auto notes = [&] {
            QStringList found;
            for (qsizetype i = 0; i < record->history().lineCount(); ++i)
                if (record->history().line(i).note.contains(QStringLiteral("latency timer")))
                    found << record->history().line(i).note;
            return found;
        };
        for (int open = 0; open < 2; ++open) {
            QVERIFY2(w->openPort(), qPrintable(w->shownMessages()));
            QTRY_COMPARE(notes().size(), 1);
            w->cmdClosePort->click();
        }
        QVERIFY2(notes().first().contains(writable ? QStringLiteral("set to 1 ms now")
                                                   : QStringLiteral("udev rule")),
                 qPrintable(notes().first()));
        QCOMPARE(w->txtMonitor->text().contains(QStringLiteral("latency timer")), !writable);
    }
};

QTEST_MAIN(LineSettingsTest)
#include "tst_line_settings.moc"
