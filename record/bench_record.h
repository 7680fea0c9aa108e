// The bench record of the window: the traffic history kept from start, the
// trend, their windows, the monitor's context menu and the window-wide keys
// Ctrl+H, Ctrl+T and Ctrl+S, and the names a screen reader speaks.
#pragma once

#include "record/traffic_history.h"
#include "record/trend.h"

#include <QObject>
#include <QPointer>

class QMenu;

namespace velmor {

class MainWindow;

class BenchRecord : public QObject {
    Q_OBJECT
public:
    explicit BenchRecord(MainWindow& window);

    // The record of a window (made by installBenchRecord).
    static BenchRecord* of(const MainWindow& window);

    TrafficHistory& history() { return history_; }
    TrendPoller& trend() { return *trend_; }

    // The windows, made when first opened; nullptr before.
    TrafficHistoryWindow* historyWindow() const { return historyWindow_; }
    TrendWindow* trendWindow() const { return trendWindow_; }

    // Shows the window (made on first use) and brings it to the front.
    TrafficHistoryWindow* showHistory();
    TrendWindow* showTrend();
    // The save dialog for the history.
    void saveTraffic();

    // The monitor's context menu: its edit actions, then "Traffic history…",
    // "Trend…" and "Save traffic…". The caller owns it.
    QMenu* monitorMenu(const QPoint& at);

private:
    MainWindow& window_;
    TrafficHistory history_;
    TrafficRecorder recorder_;
    TrendPoller* trend_;
    QPointer<TrafficHistoryWindow> historyWindow_;
    QPointer<TrendWindow> trendWindow_;
};

// Installs the bench record and the screen reader names on the window.
void installBenchRecord(MainWindow& window);

} // namespace velmor
