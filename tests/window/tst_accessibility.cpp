// The window by keyboard and screen reader, read from the widget tree: Tab
// order, accessible names and lamp states; the monitor's context menu and
// the window-wide keys that open the bench record.
#include "record/bench_record.h"
#include "tests/support/capturing_messages.h"
#include "window/accessibility.h"
#include "window/main_window.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSet>
#include <QShortcut>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

using velmor::BenchRecord;
using velmor::MainWindow;
using velmor::test::CapturingMessages;

namespace {

// Where a control sits: the part of the window it is in (its group box or
// itself), then its own place, both top before left.
std::array<int, 4> placeOf(const QWidget* w, const QWidget* window) {
    const QWidget* part = w;
    while (part->parentWidget() != window)
        part = part->parentWidget();
    const QPoint p = part->mapTo(window, QPoint());
    const QPoint own = w->mapTo(window, QPoint());
    return {p.y(), p.x(), own.y(), own.x()};
}

} // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT
    std::unique_ptr<CapturingMessages> messages;
    std::unique_ptr<MainWindow> w;

private slots:
    void init() {
        messages = std::make_unique<CapturingMessages>();
        w = std::make_unique<MainWindow>(messages.get());
        w->show();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
    }
    void cleanup() {
        QVERIFY2(messages->texts.isEmpty(), qPrintable(messages->texts.join('|')));
        w.reset();
    }

    // Tab leaves the monitor without typing into it, then visits every
    // control once, top to bottom and along each row left to right, and
    // comes back to the monitor.
    void tabGoesThroughTheControls() {
        QCOMPARE(QApplication::focusWidget(), w->txtMonitor);
        const QString monitorText = w->txtMonitor->text();
        QList<QWidget*> visited;
        for (int i = 0; i < 100; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            if (auto* box = qobject_cast<QComboBox*>(now ? now->parentWidget() : nullptr))
                now = box; // a combo box's text field
            if (now == w->txtMonitor)
                break;
            visited << now;
        }
        QCOMPARE(w->txtMonitor->text(), monitorText);
        QVERIFY(!visited.isEmpty());

        QList<QWidget*> expected; // what the operator can reach now
        for (QWidget* c : w->findChildren<QWidget*>())
            if ((c->focusPolicy() & Qt::TabFocus) && c->isVisible() && c->isEnabled() &&
                !c->focusProxy() && c != w->txtMonitor &&
                !qobject_cast<QComboBox*>(c->parentWidget()))
                expected << c;
        QCOMPARE(QSet(visited.begin(), visited.end()), QSet(expected.begin(), expected.end()));
        QCOMPARE(visited.size(), expected.size());
        for (qsizetype i = 1; i < visited.size(); ++i)
            QVERIFY2(
                placeOf(visited[i - 1], w.get()) < placeOf(visited[i], w.get()),
                qPrintable(visited[i - 1]->objectName() + " before " + visited[i]->objectName()));
        QCOMPARE(visited.first(), w->ComboPort);
        QVERIFY(visited.contains(w->LEDEN) && visited.contains(w->autosenden));
        // Shift+Tab goes back the same way.
        QTest::keyClick(w->txtMonitor, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), visited.last());
    }

    // Every button's name begins with its caption and says what it acts on,
    // and no two buttons sound alike; the captions stay as they were.
    void buttonsSayWhatTheyActOn() {
        QSet<QString> names;
        for (QPushButton* b : w->findChildren<QPushButton*>()) {
            if (b == w->Command5 || b->window() != w.get())
                continue;
            const QString name = b->accessibleName();
            QVERIFY2(name.startsWith(b->text() + QLatin1Char(' ')) ||
                         name.startsWith(b->text() + QLatin1Char(':')),
                     qPrintable(b->objectName() + ": " + name));
            QVERIFY2(name.size() > b->text().size() + 3, qPrintable(name));
            QVERIFY2(!names.contains(name), qPrintable(name));
            names << name;
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b);
            QCOMPARE(a->text(QAccessible::Name), name);
        }
        QCOMPARE(w->Command8->accessibleName(), QStringLiteral("Read temperature"));
        QCOMPARE(w->Command21->accessibleName(), QStringLiteral("SET device address"));
        QCOMPARE(w->Command13->accessibleName(), QStringLiteral("open LED backlight"));
        QCOMPARE(w->Command8->text(), QStringLiteral("Read"));
        QCOMPARE(w->Command13->text(), QStringLiteral("open"));
        QVERIFY(!w->addr->accessibleName().isEmpty());
        QVERIFY(!w->txtMonitor->accessibleName().isEmpty());
        // Every text box and list has a name of its own too.
        for (QWidget* c : w->findChildren<QWidget*>())
            if ((qobject_cast<QLineEdit*>(c) || qobject_cast<QComboBox*>(c)) && c->isVisible())
                QVERIFY2(
                    !QAccessible::queryAccessibleInterface(c)->text(QAccessible::Name).isEmpty(),
                    qPrintable(c->objectName()));
    }

    // The line view's controls are reached by Tab in the order they stand,
    // and each name begins with its caption and says what it acts on.
    void lineViewByKeyboard() {
        velmor::LineViewWindow* view = BenchRecord::of(*w)->showLineView();
        view->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), view);
        // Stop scan, Start and Stop polling are disabled until there is a
        // scan or a sensor.
        const QList<QWidget*> order{view->fromBox(),
                                    view->toBox(),
                                    view->scanButton(),
                                    view->periodBox(),
                                    view->findChild<QPushButton*>("lineSave"),
                                    view->table()};
        // Space scans as soon as it opens.
        QCOMPARE(view->focusWidget(), view->scanButton());
        view->fromBox()->setFocus();
        for (qsizetype i = 1; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QVERIFY2(QApplication::focusWidget() == order[i] ||
                         QApplication::focusWidget()->parentWidget() == order[i],
                     qPrintable(QApplication::focusWidget()->objectName()));
        }
        for (QPushButton* b : view->findChildren<QPushButton*>()) {
            const QString caption = b->text().remove(QChar(0x2026));
            QVERIFY2(b->accessibleName().startsWith(caption + QLatin1Char(' ')) ||
                         b->accessibleName().startsWith(caption + QLatin1Char(':')),
                     qPrintable(b->accessibleName()));
        }
        for (QWidget* c :
             QList<QWidget*>{view->fromBox(), view->toBox(), view->periodBox(), view->table()})
            QVERIFY(!c->accessibleName().isEmpty());
        QVERIFY(view->fromBox()->accessibleName().startsWith(QLatin1String("From ")));
        QVERIFY(view->periodBox()->accessibleName().startsWith(QLatin1String("Poll every")));
    }

    // The Commission window: Tab reaches every control of the page shown,
    // each page is reached by its tab's key, and each name begins with its
    // caption (a button's, or its label's) and says what it acts on.
    void commissionByKeyboard() {
        velmor::CommissionWindow* c = BenchRecord::of(*w)->showCommission();
        c->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), c);
        auto captionOf = [](QString text) {
            return text.remove(QChar(0x2026)).remove(QLatin1Char('&'));
        };
        for (QAbstractButton* b : c->findChildren<QAbstractButton*>()) {
            if (b->text().isEmpty())
                continue; // the tab bar's scroll arrows
            const QString caption = captionOf(b->text());
            QVERIFY2(b->accessibleName().startsWith(caption + QLatin1Char(' ')) ||
                         b->accessibleName().startsWith(caption + QLatin1Char(':')),
                     qPrintable(b->accessibleName()));
        }
        for (QLabel* l : c->findChildren<QLabel*>())
            if (QWidget* buddy = l->buddy())
                QVERIFY2(
                    buddy->accessibleName().startsWith(captionOf(l->text()) + QLatin1Char(' ')) ||
                        buddy->accessibleName().startsWith(captionOf(l->text()) + QLatin1Char(',')),
                    qPrintable(buddy->accessibleName()));
        for (int page = 0; page < c->tabs()->count(); ++page) {
            // Alt and the tab's underlined letter bring its page up.
            const QString title = c->tabs()->tabText(page);
            const QChar key = title.at(title.indexOf(QLatin1Char('&')) + 1).toUpper();
            QTest::keyClick(c, key.toLatin1(), Qt::AltModifier);
            QCOMPARE(c->tabs()->currentIndex(), page);
            QSet<QWidget*> reached;
            QWidget* start = QApplication::focusWidget();
            for (int i = 0; i < 40; ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                reached.insert(QApplication::focusWidget());
                if (QApplication::focusWidget() == start)
                    break;
            }
            for (QWidget* control : c->tabs()->widget(page)->findChildren<QWidget*>()) {
                if (control->focusPolicy() & Qt::TabFocus && control->isEnabled() &&
                    control->isVisibleTo(c) && !qobject_cast<QLabel*>(control) &&
                    !control->accessibleName().isEmpty())
                    QVERIFY2(reached.contains(control), qPrintable(control->objectName()));
            }
        }
        for (QWidget* named :
             QList<QWidget*>{c->stationsBox(), c->firstBox(), c->countBox(), c->rateBox(),
                             c->quantityBox(), c->referenceBox(), c->happenedList(),
                             c->profileView(), c->applyTable(), c->calibrationTable()})
            QVERIFY2(!named->accessibleName().isEmpty(), qPrintable(named->objectName()));
    }

    // The lamps tell their state as text, and a screen reader hears it as an
    // indicator whose name changes with the reply.
    void lampsSpeakTheirState_data() {
        QTest::addColumn<QString>("lamp");
        QTest::addColumn<QString>("what");
        QTest::newRow("LED backlight") << "LEDEN"
                                       << "LED backlight";
        QTest::newRow("AUTO send") << "autosenden"
                                   << "AUTO send";
    }
    void lampsSpeakTheirState() {
        QFETCH(QString, lamp);
        QFETCH(QString, what);
        auto* l = w->findChild<velmor::Lamp*>(lamp);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(l);
        QCOMPARE(a->role(), QAccessible::Indicator);
        QCOMPARE(a->text(QAccessible::Name), what + ": not read yet");
        l->setPackedColor(1 * 255u); // as a reply of 1 sets it
        QCOMPARE(a->text(QAccessible::Name), what + ": on");
        l->setPackedColor(0);
        QCOMPARE(a->text(QAccessible::Name), what + ": off");
    }

    // Right click and the Menu key open the same menu: the edit actions,
    // then the five of the bench record.
    void monitorMenu_data() {
        QTest::addColumn<int>("reason");
        QTest::newRow("right click") << int(QContextMenuEvent::Mouse);
        QTest::newRow("Menu key") << int(QContextMenuEvent::Keyboard);
    }
    void monitorMenu() {
        QFETCH(int, reason);
        QVERIFY(
            w->txtMonitor->toolTip().contains(QStringLiteral("Traffic history\u2026 (Ctrl+H)")));
        QVERIFY(w->txtMonitor->toolTip().contains(QStringLiteral("Trend\u2026 (Ctrl+T)")));
        QVERIFY(w->txtMonitor->toolTip().contains(QStringLiteral("Line view\u2026 (Ctrl+L)")));
        QVERIFY(w->txtMonitor->toolTip().contains(QStringLiteral("Commission\u2026 (Ctrl+K)")));
        QVERIFY(w->txtMonitor->toolTip().contains(QStringLiteral("Save traffic\u2026 (Ctrl+S)")));
        // The platform turns the Menu key into a keyboard context menu event
        // for the focus widget (the offscreen platform has no Menu key), and
        // a right click into a mouse one where the pointer is.
        if (reason == QContextMenuEvent::Keyboard) {
            QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5),
                                    w->txtMonitor->mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(w->txtMonitor, &event);
        } else {
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 10),
                                    w->txtMonitor->viewport()->mapToGlobal(QPoint(20, 10)));
            QApplication::sendEvent(w->txtMonitor->viewport(), &event);
        }
        QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QStringList texts;
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                texts << a->text();
        menu->close();
        QCOMPARE(
            texts.mid(texts.size() - 5),
            (QStringList{QStringLiteral("Traffic history\u2026"), QStringLiteral("Trend\u2026"),
                         QStringLiteral("Line view\u2026"), QStringLiteral("Commission\u2026"),
                         QStringLiteral("Save traffic\u2026")}));
        QVERIFY2(texts.size() > 6, qPrintable(texts.join('|'))); // copy, select all, …
        QVERIFY(std::any_of(texts.begin(), texts.end(),
                            [](const QString& t) { return t.contains(QLatin1String("Copy")); }));
    }

    // The menu's entries and the keys open the windows, from any control.
    void keysOpenTheWindows() {
        BenchRecord* record = BenchRecord::of(*w);
        QVERIFY(!record->historyWindow() && !record->trendWindow() && !record->lineWindow());
        w->addr->setFocus();
        QTest::keyClick(w->addr, Qt::Key_H, Qt::ControlModifier);
        QVERIFY(record->historyWindow() && record->historyWindow()->isVisible());
        QCOMPARE(record->historyWindow()->windowTitle(), QStringLiteral("Traffic history"));
        QCOMPARE(w->addr->text(), QStringLiteral("0"));
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QTest::keyClick(w->Command8, Qt::Key_T, Qt::ControlModifier);
        QVERIFY(record->trendWindow() && record->trendWindow()->isVisible());
        QCOMPARE(record->trendWindow()->windowTitle(), QStringLiteral("Trend"));
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QTest::keyClick(w->txtMonitor, Qt::Key_L, Qt::ControlModifier);
        QVERIFY(record->lineWindow() && record->lineWindow()->isVisible());
        QCOMPARE(record->lineWindow()->windowTitle(), QStringLiteral("Line view"));
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QTest::keyClick(w->Command16, Qt::Key_K, Qt::ControlModifier);
        QVERIFY(record->commissionWindow() && record->commissionWindow()->isVisible());
        QCOMPARE(record->commissionWindow()->windowTitle(), QStringLiteral("Commission"));
        QVERIFY(!record->commissionWindow()->isModal());
        // All stay open beside the main window, which still takes clicks.
        QVERIFY(!record->historyWindow()->isModal() && !record->trendWindow()->isModal() &&
                !record->lineWindow()->isModal());
        QVERIFY(record->historyWindow()->isVisible() && record->trendWindow()->isVisible());

        // Ctrl+S is the main window's too; it opens the file dialog, so it is
        // only looked at here.
        bool save = false;
        for (QShortcut* s : w->findChildren<QShortcut*>())
            save |= s->key() == QKeySequence(QKeySequence::Save) && s->parent() == w.get() &&
                    s->context() == Qt::WindowShortcut;
        QVERIFY(save);

        QMenu* menu = record->monitorMenu(QPoint());
        record->historyWindow()->close();
        menu->actions()[menu->actions().size() - 5]->trigger();
        QVERIFY(record->historyWindow()->isVisible());
        delete menu;
    }
};

QTEST_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"
