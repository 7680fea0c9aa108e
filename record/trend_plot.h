// The trend's plot: temperature against the left axis, humidity against the
// right one, both against the time of day, drawn with QPainter straight from
// the trend's polls. It keeps nothing per poll or per drawn point: what it
// holds is the axes' ranges and the thinning stride.
#pragma once

#include "record/trend.h"

#include <QColor>
#include <QPointF>
#include <QRect>
#include <QStringList>
#include <QWidget>
#include <cstddef>
#include <deque>
#include <vector>

namespace velmor {

class TrendPlot : public QWidget {
    Q_OBJECT
public:
    using Quantity = TrendPoller::Quantity;

    explicit TrendPlot(const std::deque<TrendPoll>& polls, QWidget* parent = nullptr);

    static QColor colour(Quantity q);
    static constexpr qreal kPenWidth = 1.5;
    static constexpr qreal kDotRadius = 2.5;

    // The newest poll was added: repaints what it changes, the whole plot
    // only when an axis moved or the thinning stepped.
    void pollAdded();
    // The polls were cleared or the oldest dropped: laid out anew.
    void pollsReset();

    // The plot draws at most this many polls, and never more than two per
    // pixel of its width: beyond it, every second one of those drawn goes
    // (the figures and the CSV keep every poll).
    static constexpr std::size_t kDefaultPlotLimit = 2000;
    void setPlotLimit(std::size_t polls);
    // 1 while every poll is drawn, then 2, 4, ...
    std::size_t plotStride() const { return stride_; }

    // What is drawn, in data units (x: ms since the epoch, y: the value):
    // one run of points per line, a lone point drawn as a dot.
    std::vector<std::vector<QPointF>> segments(Quantity q) const;

    // The area inside the axes, and where a value falls in it.
    QRect plotArea() const;
    qint64 timeFrom() const { return timeFrom_; }
    qint64 timeTo() const { return timeTo_; }
    double low(Quantity q) const { return range(q).low; }
    double high(Quantity q) const { return range(q).high; }
    QPointF toPixel(Quantity q, qint64 msecs, double value) const;
    // The figures along a value axis, bottom to top; none before its first value.
    QStringList valueLabels(Quantity q) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Range {
        double low = 0, high = 1;
        bool set = false;
        bool widen(double value); // true when it moved
    };

    const Range& range(Quantity q) const {
        return q == Quantity::Temperature ? temperature_ : humidity_;
    }
    std::size_t limit() const;
    std::size_t strideFor(std::size_t polls) const;
    // The time axis from the first poll to a little past the newest, in
    // steps, so that it moves seldom. True when it moved.
    bool updateTimeRange();
    void relayout();
    // The polls [first, last) that a painted strip of x from..to needs.
    std::pair<std::size_t, std::size_t> pollsAround(double fromX, double toX) const;
    void paintSeries(QPainter& painter, Quantity q, std::size_t first, std::size_t last) const;
    void paintAxes(QPainter& painter, const QRect& dirty) const;

    const std::deque<TrendPoll>& polls_;
    std::size_t plotLimit_ = kDefaultPlotLimit;
    std::size_t stride_ = 1;
    Range temperature_, humidity_;
    qint64 timeFrom_ = 0, timeTo_ = 60000;
    qint64 timeStep_ = 10000; // between grid lines
    QRect area_;
};

} // namespace velmor
