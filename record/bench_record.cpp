#include "record/bench_record.h"

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <QShortcut>

namespace velmor {

namespace {

const QString kHistoryAction = QStringLiteral("Traffic history\u2026");
const QString kTrendAction = QStringLiteral("Trend\u2026");
const QString kLineViewAction = QStringLiteral("Line view\u2026");
const QString kCommissionAction = QStringLiteral("Commission\u2026");
const QString kSaveAction = QStringLiteral("Save traffic\u2026");
const QString kLineSettingsAction = QStringLiteral("Line settings\u2026");

void bringToFront(QWidget* w) {
    w->show();
    w->raise();
    w->activateWindow();
}

} // namespace

BenchRecord::BenchRecord(RecordHost& host)
    : QObject(&host.window), host_(host), recorder_(host, history_), trend_(new TrendPoller(host)),
      line_(new LinePoller(host)), commission_(new CommissionJob(host, this)) {
    setObjectName(QStringLiteral("benchRecord"));
    QWidget& window = host.window;

    QPlainTextEdit* monitor = &host.monitor;
    monitor->setContextMenuPolicy(Qt::CustomContextMenu);
    // Right click and the Menu key both come here.
    connect(monitor, &QWidget::customContextMenuRequested, this, [this, monitor](QPoint at) {
        QMenu* menu = monitorMenu(at);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(monitor->viewport()->mapToGlobal(at));
    });
    monitor->setToolTip(
        QStringLiteral("Right-click or press the Menu key for %5, %1 (Ctrl+H), %2 (Ctrl+T), %3 "
                       "(Ctrl+L), %6 (Ctrl+K) and %4 "
                       "(Ctrl+S)")
            .arg(kHistoryAction, kTrendAction, kLineViewAction, kSaveAction, kLineSettingsAction,
                 kCommissionAction));
    // No job starts while another poller of the record has the line.
    commission_->busy = [this] {
        if (line_->running() || line_->scanning())
            return QStringLiteral("The line view");
        if (trend_->running())
            return QStringLiteral("The trend");
        return QString();
    };

    auto* history = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), &window);
    connect(history, &QShortcut::activated, this, [this] { showHistory(); });
    auto* trend = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_T), &window);
    connect(trend, &QShortcut::activated, this, [this] { showTrend(); });
    auto* line = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), &window);
    connect(line, &QShortcut::activated, this, [this] { showLineView(); });
    auto* commission = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), &window);
    connect(commission, &QShortcut::activated, this, [this] { showCommission(); });
    auto* save = new QShortcut(QKeySequence::Save, &window);
    connect(save, &QShortcut::activated, this, &BenchRecord::saveTraffic);
}

BenchRecord* BenchRecord::of(const QWidget& window) {
    return window.findChild<BenchRecord*>(QStringLiteral("benchRecord"),
                                          Qt::FindDirectChildrenOnly);
}

TrafficHistoryWindow* BenchRecord::showHistory() {
    if (!historyWindow_) {
        historyWindow_ = new TrafficHistoryWindow(host_, history_, &host_.window);
        placeBeside(*historyWindow_, host_.window, {trendWindow_});
    }
    bringToFront(historyWindow_);
    return historyWindow_;
}

TrendWindow* BenchRecord::showTrend() {
    if (!trendWindow_) {
        trendWindow_ = new TrendWindow(host_, *trend_, &host_.window);
        placeBeside(*trendWindow_, host_.window, {historyWindow_});
    }
    bringToFront(trendWindow_);
    return trendWindow_;
}

LineSettingsDialog* BenchRecord::showLineSettings() {
    if (!lineSettings_)
        lineSettings_ = new LineSettingsDialog(host_, &host_.window);
    lineSettings_->showPortSettings();
    bringToFront(lineSettings_);
    return lineSettings_;
}

LineViewWindow* BenchRecord::showLineView() {
    if (!lineWindow_) {
        lineWindow_ = new LineViewWindow(host_, *line_, &host_.window);
        placeBeside(*lineWindow_, host_.window, {historyWindow_, trendWindow_});
    }
    bringToFront(lineWindow_);
    return lineWindow_;
}

CommissionWindow* BenchRecord::showCommission() {
    if (!commissionWindow_) {
        commissionWindow_ = new CommissionWindow(host_, *commission_, &host_.window);
        placeBeside(*commissionWindow_, host_.window, {historyWindow_, trendWindow_, lineWindow_});
    }
    bringToFront(commissionWindow_);
    return commissionWindow_;
}

void BenchRecord::saveTraffic() {
    saveHistoryAs(historyWindow_ && historyWindow_->isActiveWindow()
                      ? static_cast<QWidget*>(historyWindow_)
                      : &host_.window,
                  host_, history_);
}

QMenu* BenchRecord::monitorMenu(const QPoint& at) {
    QMenu* menu = host_.monitor.createStandardContextMenu(at);
    menu->setObjectName(QStringLiteral("monitorMenu"));
    menu->addSeparator();
    menu->addAction(kLineSettingsAction, this, [this] { showLineSettings(); });
    menu->addSeparator();
    QAction* history = menu->addAction(kHistoryAction, this, [this] { showHistory(); });
    history->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    QAction* trend = menu->addAction(kTrendAction, this, [this] { showTrend(); });
    trend->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    QAction* line = menu->addAction(kLineViewAction, this, [this] { showLineView(); });
    line->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    QAction* commission = menu->addAction(kCommissionAction, this, [this] { showCommission(); });
    commission->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    QAction* save = menu->addAction(kSaveAction, this, &BenchRecord::saveTraffic);
    save->setShortcut(QKeySequence::Save);
    // The window's own shortcuts do the work; these only show the keys.
    for (QAction* a : {history, trend, line, commission, save})
        a->setShortcutContext(Qt::WidgetShortcut);
    return menu;
}

} // namespace velmor
