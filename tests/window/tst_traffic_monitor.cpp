// The monitor box follows the monitor's text by editing only what changed:
// whatever the order of lines, emptyings, holds and operator typing, the box
// shows exactly the text; an added line is appended, an emptied monitor
// empties the box, and text that reads as before leaves the box untouched.
#include "tests/support/paint_counter.h"
#include "window/monitor_lines.h"
#include "window/traffic_monitor.h"

#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

using velmor::TrafficMonitor;

using velmor::test::PaintCounter;

namespace {

// What the box must show for a monitor text: each CR LF, lone CR and lone LF
// one line break.
QString shownFor(QString text) {
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

} // namespace

class TrafficMonitorTest : public QObject {
    Q_OBJECT

private slots:
    void theBoxShowsTheTextThroughAnySequence() {
        const QStringList pieces{QStringLiteral("Send:\t01\t03\t00\t00\t00\t01\t84\t0A\t\r\n"),
                                 QStringLiteral("Receiving: 01 03 02 00 FA 38 07 \r\n"),
                                 QStringLiteral("Receiving: 01 03 02 00 FB F9 C7 \r\n"),
                                 QStringLiteral("\r"),
                                 QStringLiteral("\n"),
                                 QStringLiteral("\r\n"),
                                 QStringLiteral("Use 9600 Baud rate connection \t\r\n"),
                                 QString::fromUtf8("\xE4\xB8\x8D \xF0\x9F\x98\x80 x\ty"),
                                 QString()};
        for (quint32 seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
            TrafficMonitor box;
            box.resize(300, 80);
            QRandomGenerator random(seed);
            int holds = 0;
            QString expected; // the monitor text the operations should give
            bool caretToStart = false;
            // The text changed while held: the box is filled anew once the
            // holds end, and what the operator types meanwhile is lost.
            bool behind = false;
            for (int step = 0; step < 400; ++step) {
                const QString piece = pieces.at(random.bounded(int(pieces.size())));
                switch (random.bounded(7)) {
                case 0:
                    box.setText(piece);
                    expected = piece;
                    caretToStart = true;
                    behind = holds > 0;
                    break;
                case 1:
                    box.clearText();
                    expected.clear();
                    caretToStart = true;
                    behind = holds > 0;
                    break;
                case 2:
                case 3:
                    box.addLine(piece);
                    expected += piece;
                    behind = behind || holds > 0;
                    break;
                case 4:
                    box.holdDisplay();
                    ++holds;
                    break;
                case 5:
                    if (holds > 0) {
                        box.releaseDisplay();
                        --holds;
                    }
                    QCoreApplication::processEvents();
                    break;
                case 6: {
                    // The operator types somewhere in the box.
                    QTextCursor caret = box.textCursor();
                    caret.setPosition(random.bounded(box.document()->characterCount()));
                    box.setTextCursor(caret);
                    QTest::keyClicks(&box, QStringLiteral("ab"));
                    if (!behind) {
                        expected =
                            box.toPlainText().replace(QLatin1Char('\n'), QLatin1String("\r\n"));
                        caretToStart = false;
                    }
                    break;
                }
                }
                QCOMPARE(box.text(), expected);
                if (holds == 0) {
                    QCoreApplication::processEvents();
                    behind = false;
                    QCOMPARE(box.toPlainText(), shownFor(box.text()));
                    if (caretToStart) {
                        QCOMPARE(box.textCursor().position(), 0);
                        QVERIFY(!box.textCursor().hasSelection());
                        caretToStart = false;
                    }
                }
            }
            while (holds-- > 0)
                box.releaseDisplay();
            QTRY_COMPARE(box.toPlainText(), shownFor(box.text()));
        }
    }

    // A request emptying the monitor and writing the lines it already
    // showed: nothing in the box is touched, laid out or painted.
    void linesAsBeforeLeaveTheBoxAlone() {
        const QString send = QStringLiteral("Send:\t01\t03\t00\t00\t00\t01\t84\t0A\t\r\n");
        const QString receive = QStringLiteral("Receiving: 01 03 02 00 FA 38 07 \r\n");
        TrafficMonitor box;
        box.resize(400, 80);
        box.setText(send + receive);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QTest::qWait(20);
        PaintCounter counter;
        box.viewport()->installEventFilter(&counter);
        QSignalSpy changes(box.document(), &QTextDocument::contentsChange);
        const int revision = box.document()->revision();
        for (int request = 0; request < 3; ++request) {
            box.holdDisplay();
            box.clearText();
            box.addLine(send);
            box.addLine(receive);
            box.releaseDisplay();
            QTest::qWait(20);
        }
        QCOMPARE(box.text(), send + receive);
        QCOMPARE(changes.size(), 0);
        QCOMPARE(box.document()->revision(), revision);
        QCOMPARE(counter.paints, 0);
        QCOMPARE(box.toPlainText(), shownFor(send + receive));
    }

    // The view at the box's size in the window (three or four lines): the
    // last line with text in view, and above it as many whole lines of the
    // text as fit, the first of them from its beginning.
    void theViewShowsTheLastWholeLines_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("inView"); // a line that must be wholly in view
        const QString send = QStringLiteral("Send:\t00\t03\t00\t00\t00\t05\t84\t18\t\r\n");
        const QString reply =
            QStringLiteral("Receiving: 01 03 0A 00 FA 00 01 00 01 00 05 00 00 63 13 \r\n");
        QTest::newRow("the notes at start")
            << velmor::initialMonitorText()
            << QStringLiteral("LED flash mode 1 is flashing when data is received, mode 2 is "
                              "flashing only when correct data is received");
        QTest::newRow("AUTO Find's last probe")
            << velmor::initialMonitorText() + send + reply + velmor::laterSearchLine(9600)
            << QStringLiteral("Send:\t00\t03\t00\t00\t00\t05\t84\t18\t");
        QTest::newRow("a broadcast read")
            << send + reply + QStringLiteral("\r\n")
            << QStringLiteral("Send:\t00\t03\t00\t00\t00\t05\t84\t18\t");
        QTest::newRow("no line break at the end")
            << send + QStringLiteral("Receiving: 01 03") << QStringLiteral("Receiving: 01 03");
        QTest::newRow("one line longer than the box")
            << QStringLiteral("Receiving:") + QStringLiteral(" 00").repeated(400) +
                   QStringLiteral(" end\r\n")
            << QString();
    }
    void theViewShowsTheLastWholeLines() {
        QFETCH(QString, text);
        QFETCH(QString, inView);
        TrafficMonitor box;
        box.setText(text); // before the box is shown, as the window does
        box.resize(685, 65);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        const QStringList blocks = shownFor(text).split(QLatin1Char('\n'));
        QString lastBlock;
        for (const QString& b : blocks)
            if (!b.isEmpty())
                lastBlock = b;
        const auto check = [&](const char* when) {
            const QStringList lines = box.visibleLines();
            QVERIFY2(!lines.isEmpty(), when);
            QStringList withText = lines;
            while (!withText.isEmpty() && withText.last().isEmpty())
                withText.removeLast();
            QVERIFY2(!withText.isEmpty() && lastBlock.endsWith(withText.last()),
                     qPrintable(QStringLiteral("%1: %2").arg(when, lines.join(" | "))));
            if (inView.isEmpty())
                return; // the long line: only its end fits
            QVERIFY2(lines.contains(inView),
                     qPrintable(QStringLiteral("%1: %2").arg(when, lines.join(" | "))));
            QVERIFY2(
                std::any_of(blocks.begin(), blocks.end(),
                            [&](const QString& b) { return b.startsWith(lines.first()); }),
                qPrintable(QStringLiteral("%1, begins mid-line: %2").arg(when, lines.join(" | "))));
        };
        check("shown");
        box.resize(685, 90);
        check("taller");
        box.addLine(QString());
        check("an empty line added");
        // Scrolled back by the operator, the view stays where they put it.
        box.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
        box.resize(685, 65);
        QCOMPARE(box.verticalScrollBar()->value(), 0);
    }

    // What each change does to the document: the smallest edit.
    void eachChangeEditsOnlyWhatDiffers() {
        const QString send = QStringLiteral("Send:\t01\t03\t00\t00\t00\t01\t84\t0A\t\r\n");
        const QString reply25 = QStringLiteral("Receiving: 01 03 02 00 FA 38 07 \r\n");
        const QString reply26 = QStringLiteral("Receiving: 01 03 02 01 04 B9 D7 \r\n");
        struct Case {
            const char* name;
            QString before;
            std::function<void(TrafficMonitor&)> change;
            int position, removed, added; // of the one edit of the document
        };
        const QList<Case> cases{
            {"a line added", send, [&](TrafficMonitor& b) { b.addLine(reply25); },
             int(send.size()) - 1, 0, int(reply25.size()) - 1},
            {"emptied", send + reply25, [](TrafficMonitor& b) { b.clearText(); }, 0,
             int(send.size() + reply25.size()) - 2, 0},
            {"another value", send + reply25,
             [&](TrafficMonitor& b) {
                 b.holdDisplay();
                 b.clearText();
                 b.addLine(send);
                 b.addLine(reply26);
                 b.releaseDisplay();
             },
             int(send.size()) - 1 + 21, 12, 12}, // after "Receiving: 01 03 02 0"
        };
        for (const Case& c : cases) {
            TrafficMonitor box;
            box.setText(c.before);
            QSignalSpy changes(box.document(), &QTextDocument::contentsChange);
            c.change(box);
            QCoreApplication::processEvents();
            QCOMPARE(box.toPlainText(), shownFor(box.text()));
            QVERIFY2(changes.size() == 1, c.name);
            QCOMPARE(changes.at(0).at(0).toInt(), c.position);
            QCOMPARE(changes.at(0).at(1).toInt(), c.removed);
            QCOMPARE(changes.at(0).at(2).toInt(), c.added);
        }
    }
};

QTEST_MAIN(TrafficMonitorTest)
#include "tst_traffic_monitor.moc"
