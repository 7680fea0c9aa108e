/*
 * Works out where a record window opens next to the main window. placeBeside() gathers the frames
 * on the screen and besideWindow() does the arithmetic on plain rectangles, trying four places in
 * order and keeping the one with the least overlap.
 */
#include "record/record_host.h"

#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace velmor {

RecordHost::RecordHost(QWidget& window, SerialLink& link, QPlainTextEdit& monitor)
    : QObject(&window), window(window), link(link), monitor(monitor) {
    setObjectName(QStringLiteral("recordHost"));
}

namespace {

qint64 area(const QRect& r) {
    return r.isEmpty() ? 0 : qint64(r.width()) * r.height();
}

} // namespace

QPoint besideWindow(const QRect& mainFrame, const QSize& frameSize, const QRect& screen,
                    const QList<QRect>& taken) {
    constexpr int kGap = 8;
    const int w = frameSize.width();
    const int h = frameSize.height();
    // Inside the screen where it can be, the top or left edge first.
    const auto clampX = [&](int x) {
        // QRect::right() is the last column inside, hence the + 1. The outer max wins when the
        // window is wider than the screen, so its left edge stays visible.
        return std::max(screen.left(), std::min(x, screen.right() + 1 - w));
    };
    const auto clampY = [&](int y) {
        return std::max(screen.top(), std::min(y, screen.bottom() + 1 - h));
    };
    const QList<QPoint> places{
        {mainFrame.right() + 1 + kGap, clampY(mainFrame.top())},
        {mainFrame.left() - kGap - w, clampY(mainFrame.top())},
        {clampX(mainFrame.left()), mainFrame.bottom() + 1 + kGap},
        {clampX(mainFrame.left()), mainFrame.top() - kGap - h},
    };
    QPoint best;
    qint64 bestCover = -1;
    for (const QPoint& wanted : places) {
        const QPoint at(clampX(wanted.x()), clampY(wanted.y()));
        const QRect frame(at, frameSize);
        // Covering the main window weighs four times as much as covering another one: 100 pixels
        // of it cost as much as 400 of a taken window.
        qint64 cover = area(frame.intersected(mainFrame)) * 4;
        for (const QRect& t : taken)
            cover += area(frame.intersected(t));
        // Strictly less, so at equal cover the earlier place in the list is kept.
        if (bestCover < 0 || cover < bestCover) {
            best = at;
            bestCover = cover;
        }
        if (cover == 0)
            break;
    }
    return best;
}

void placeBeside(QWidget& window, const QWidget& main, const QList<const QWidget*>& others) {
    const QScreen* screen = main.screen();
    if (!screen)
        return;
    // The frame's size before it is shown: the main window's frame margins
    // around the window's own size.
    const QRect mainFrame = main.frameGeometry();
    // move() places the frame, while size() leaves the frame out, so the margins are added for the
    // overlap sums.
    const QSize margins = mainFrame.size() - main.geometry().size();
    QList<QRect> taken;
    for (const QWidget* other : others)
        if (other && other->isVisible())
            taken << other->frameGeometry();
    window.move(
        besideWindow(mainFrame, window.size() + margins, screen->availableGeometry(), taken));
}

} // namespace velmor
