// A value box looks exactly as a plain line edit in the same place, in every
// state it is shown in, yet a new value repaints the box alone: the group
// box around it is not painted again.
#include "tests/support/paint_counter.h"
#include "window/value_box.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QScreen>
#include <QTest>

using velmor::ValueBox;
using velmor::test::PaintCounter;

class ValueBoxTest : public QObject {
    Q_OBJECT

    // Two group boxes side by side, a plain line edit in one and a value box
    // in the other, the same text in both.
    struct Pair {
        QWidget window;
        QGroupBox* plainGroup;
        QGroupBox* valueGroup;
        QLineEdit* plain;
        ValueBox* value;
        Pair() {
            window.resize(460, 80);
            plainGroup = new QGroupBox(QStringLiteral("Real-time temperature"), &window);
            valueGroup = new QGroupBox(QStringLiteral("Real-time temperature"), &window);
            plainGroup->setGeometry(10, 10, 209, 57);
            valueGroup->setGeometry(240, 10, 209, 57);
            plain = new QLineEdit(plainGroup);
            value = new ValueBox(valueGroup);
            for (QLineEdit* box : {plain, static_cast<QLineEdit*>(value)}) {
                box->setAlignment(Qt::AlignCenter);
                box->setFocusPolicy(Qt::ClickFocus); // neither takes the focus on show
                box->setGeometry(16, 24, 113, 25);
            }
        }
        QImage shown(QGroupBox* group) {
            // From the window's backing store, as it is on screen.
            return window.screen()
                ->grabWindow(window.winId(), group->x(), group->y(), group->width(),
                             group->height())
                .toImage();
        }
    };

private slots:
    void looksAsALineEdit() {
        Pair p;
        p.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p.window));
        struct Step {
            const char* name;
            std::function<void(QLineEdit*)> apply;
        };
        const QList<Step> steps{
            {"empty", [](QLineEdit*) {}},
            {"a value", [](QLineEdit* b) { b->setText(QStringLiteral("25.0")); }},
            {"a longer value", [](QLineEdit* b) { b->setText(QStringLiteral("-12.8 and more")); }},
            {"disabled", [](QLineEdit* b) { b->setEnabled(false); }},
            {"enabled again", [](QLineEdit* b) { b->setEnabled(true); }},
            {"read only", [](QLineEdit* b) { b->setReadOnly(true); }},
            {"moved", [](QLineEdit* b) { b->move(40, 26); }},
            {"resized", [](QLineEdit* b) { b->resize(150, 22); }},
        };
        for (const Step& step : steps) {
            step.apply(p.plain);
            step.apply(p.value);
            QTest::qWait(30);
            QVERIFY2(p.shown(p.plainGroup) == p.shown(p.valueGroup), step.name);
        }
        // With the focus, one after the other.
        p.plain->setFocus();
        QTest::qWait(30);
        const QImage focused = p.shown(p.plainGroup);
        p.value->setFocus();
        QTest::qWait(30);
        QVERIFY(p.shown(p.valueGroup) == focused);
        p.value->clearFocus();
        // The group box resized: its bottom edge now runs under the box.
        p.plainGroup->resize(200, 48);
        p.valueGroup->resize(200, 48);
        QTest::qWait(30);
        QVERIFY(p.shown(p.plainGroup) == p.shown(p.valueGroup));
    }

    void aNewValueRepaintsTheBoxAlone() {
        Pair p;
        p.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p.window));
        QTest::qWait(30);
        PaintCounter group, box;
        p.valueGroup->installEventFilter(&group);
        p.value->installEventFilter(&box);
        for (const char* text : {"25.0", "25.1", "", "99"}) {
            p.value->setText(QLatin1String(text));
            QTest::qWait(20);
        }
        QCOMPARE(box.paints, 4);
        QCOMPARE(group.paints, 0);
    }
};

QTEST_MAIN(ValueBoxTest)
#include "tst_value_box.moc"
