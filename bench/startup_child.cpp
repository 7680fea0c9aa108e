/*
 * Shows a window, waits for its first paint event, prints the resident memory and leaves the event
 * loop with 0; a ten-second timer leaves it with 1 instead. A QApplication must already exist.
 */
#include "bench/startup_child.h"

#include "bench/bench_util.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace velmor::bench {

namespace {

class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget& window) : window_(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!seen_ && watched == &window_ && event->type() == QEvent::Paint) {
            seen_ = true;
            // Reported after the paint of the whole window has gone through.
            QTimer::singleShot(0, this, [] {
                std::printf("shown %ld\n", statusKb("VmRSS"));
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        // False lets the event travel on to the window, so the paint is only observed.
        return false;
    }

private:
    QWidget& window_;
    bool seen_ = false;
};

} // namespace

int runUntilShown(QWidget& window) {
    // Lives until exec() returns, so the filter and its queued report stay valid throughout.
    FirstPaint watcher(window);
    window.installEventFilter(&watcher);
    QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });
    window.show();
    return QApplication::exec();
}

} // namespace velmor::bench
