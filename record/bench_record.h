// The bench record of the window: the traffic history kept from start, the
// trend, the line view, the commissioning, their windows, the monitor's
// context menu and the window-wide keys Ctrl+H, Ctrl+T, Ctrl+L, Ctrl+K and
// Ctrl+S. It knows the window through its RecordHost.
#pragma once

#include "record/commission_job.h"
#include "record/commission_window.h"
#include "record/line_settings_dialog.h"
#include "record/line_view.h"
#include "record/record_host.h"
#include "record/traffic_history.h"
#include "record/trend.h"

#include <QObject>
#include <QPointer>

class QMenu;

namespace velmor {

class BenchRecord : public QObject {
    Q_OBJECT
public:
    // Installs the record on the host's window (a child of it).
    explicit BenchRecord(RecordHost& host);

    // The record installed on a window; nullptr when none is.
    static BenchRecord* of(const QWidget& window);

    RecordHost& host() { return host_; }

    TrafficHistory& history() { return history_; }
    TrendPoller& trend() { return *trend_; }
    LinePoller& line() { return *line_; }
    CommissionJob& commission() { return *commission_; }

    // The windows, made when first opened; nullptr before.
    TrafficHistoryWindow* historyWindow() const { return historyWindow_; }
    TrendWindow* trendWindow() const { return trendWindow_; }
    LineSettingsDialog* lineSettings() const { return lineSettings_; }
    LineViewWindow* lineWindow() const { return lineWindow_; }
    CommissionWindow* commissionWindow() const { return commissionWindow_; }

    // Shows the window (made on first use) and brings it to the front.
    TrafficHistoryWindow* showHistory();
    TrendWindow* showTrend();
    // Shows what the port has now; OK applies the choice.
    LineSettingsDialog* showLineSettings();
    LineViewWindow* showLineView();
    CommissionWindow* showCommission();
    // The save dialog for the history.
    void saveTraffic();

    // The monitor's context menu: its edit actions, then "Line settings…",
    // then "Traffic history…", "Trend…", "Line view…", "Commission…" and
    // "Save traffic…".
    // The caller owns it.
    QMenu* monitorMenu(const QPoint& at);

private:
    RecordHost& host_;
    TrafficHistory history_;
    TrafficRecorder recorder_;
    TrendPoller* trend_;
    LinePoller* line_;
    CommissionJob* commission_;
    QPointer<TrafficHistoryWindow> historyWindow_;
    QPointer<TrendWindow> trendWindow_;
    QPointer<LineSettingsDialog> lineSettings_;
    QPointer<LineViewWindow> lineWindow_;
    QPointer<CommissionWindow> commissionWindow_;
};

} // namespace velmor
