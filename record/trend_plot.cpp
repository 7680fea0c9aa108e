/*
 * Turns the trend's polls into a picture, reading them through a reference and caching only what
 * the whole plot shares: two value ranges, the time range, the grid step and the thinning stride.
 * pollAdded and pollsReset bring that cache up to date after the deque has changed, then ask for a
 * repaint of a strip or of everything. paintEvent draws the axes, has pollsAround turn the dirty
 * strip into a range of polls, and gives that range to paintSeries once per quantity. The layout
 * must be done before strides or time steps are worked out, because both depend on the width of
 * the plot area.
 */
#include "record/trend_plot.h"

#include <QDateTime>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <cmath>

namespace velmor {

namespace {

// Five lines make four equal intervals, hence the divisions by kValueTicks - 1.
constexpr int kValueTicks = 5; // lines across, both axes share them
const QColor kGrid(220, 220, 220);
const QColor kFrame(120, 120, 120);

const std::optional<double>& valueOf(const TrendPoll& p, TrendPoller::Quantity q) {
    return q == TrendPoller::Quantity::Temperature ? p.temperature : p.humidity;
}

// The time is local, because fromMSecsSinceEpoch gives a local QDateTime by default.
QString timeLabel(qint64 msecs, bool withDay) {
    return QDateTime::fromMSecsSinceEpoch(msecs).toString(withDay ? QStringLiteral("dd HH:mm")
                                                                  : QStringLiteral("HH:mm:ss"));
}

} // namespace

// The range only grows here; it can shrink only when pollsReset starts it afresh. A first value of
// 20.3 gives 19 to 21. A later 23.2 asks for 24, which makes the span 5, so high becomes 25 and
// the lines fall at 19, 20.5, 22, 23.5 and 25. Once set, the span is at least 2, so toPixel can
// divide by it.
bool TrendPlot::Range::widen(double value) {
    if (set && value >= low && value <= high)
        return false;
    // Whole degrees or percent around the values, so the axis moves seldom.
    const double below = std::floor(value - 0.5);
    const double above = std::ceil(value + 0.5);
    low = set ? std::min(low, below) : below;
    high = set ? std::max(high, above) : above;
    // An even span puts the lines across at whole halves, which one decimal
    // shows exactly.
    if (std::fmod(high - low, 2.0) != 0)
        high += 1;
    set = true;
    return true;
}

// The deque is held by reference, so it must outlive the widget.
TrendPlot::TrendPlot(const std::deque<TrendPoll>& polls, QWidget* parent)
    : QWidget(parent), polls_(polls) {
    setObjectName(QStringLiteral("trendChart"));
    setAccessibleName(QStringLiteral("Plot of temperature and humidity over time"));
    setFocusPolicy(Qt::NoFocus);
    // Qt no longer clears the background before painting, so paintAxes has to fill the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(320, 200);
    // This comes first because pollsReset picks the stride and the time step from the width of
    // area_.
    relayout();
    pollsReset();
}

QColor TrendPlot::colour(Quantity q) {
    return q == Quantity::Temperature ? QColor(200, 40, 40) : QColor(30, 90, 200);
}

std::size_t TrendPlot::limit() const {
    const auto width = static_cast<std::size_t>(std::max(1, area_.width()));
    return std::max<std::size_t>(2, std::min(plotLimit_, 2 * width));
}

// Doubling means that each step thins the previous choice further. With a limit of 2000, 5000
// polls give 5000, then 2500, then 1250, so the stride is 4.
std::size_t TrendPlot::strideFor(std::size_t polls) const {
    std::size_t stride = 1;
    while (polls / stride > limit())
        stride *= 2;
    return stride;
}

void TrendPlot::setPlotLimit(std::size_t polls) {
    plotLimit_ = std::max<std::size_t>(polls, 2);
    stride_ = strideFor(polls_.size());
    update();
}

// The result tells pollAdded whether old pixels are still in the right place. When neither end
// moved, timeStep_ is left alone too, so a caller that needs a new grid step must first make the
// stored ends invalid.
bool TrendPlot::updateTimeRange() {
    // Round steps of time, for the axis's end and its grid lines.
    static constexpr std::array<qint64, 19> kSteps{
        1000,   2000,    5000,    10000,   15000,    30000,    60000,    120000,   300000,   600000,
        900000, 1800000, 3600000, 7200000, 10800000, 21600000, 43200000, 86400000, 604800000};
    // Gives the smallest listed step that is not below ms, or the longest one when ms exceeds them
    // all.
    auto roundUp = [](qint64 ms) {
        for (qint64 s : kSteps)
            if (s >= ms)
                return s;
        return kSteps.back();
    };
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 first = polls_.empty() ? now : polls_.front().msecs;
    const qint64 last = polls_.empty() ? now : polls_.back().msecs;
    // The axis reaches a little past the newest poll and moves in round
    // steps of about a tenth of its span, so that a new poll seldom moves it
    // (and only then is the whole plot drawn again).
    const qint64 span = std::max<qint64>(60000, last - first);
    const qint64 step = roundUp(std::max<qint64>(10000, span / 10));
    // The + 1 puts the end strictly past the newest poll, and the second term keeps the axis at
    // least a minute long. With 65 s of polls the step is 10 s and the end lies at 70 s, where it
    // stays until a poll reaches 70 s. A single poll gets the full minute.
    const qint64 end = std::max(first + ((last - first) / step + 1) * step, first + 60000);
    if (first == timeFrom_ && end == timeTo_)
        return false;
    timeFrom_ = first;
    timeTo_ = end;
    // Grid lines at a round step that leaves room for each label.
    const qint64 range = timeTo_ - timeFrom_;
    const bool withDay = range > 86400000;
    const int labelWidth = fontMetrics().horizontalAdvance(timeLabel(0, withDay)) +
                           fontMetrics().averageCharWidth() * 2;
    // How many labels fit side by side, taking the epoch's label plus two characters of space as
    // the sample width. At least one is assumed, however narrow the plot is.
    const qint64 room = std::max(1, area_.width() / std::max(1, labelWidth));
    timeStep_ = kSteps.back();
    // The steps ascend, so the first that fits gives the densest grid. A range of 660 s with room
    // for 7 passes over 60 s (11 intervals) and takes 120 s (5). If none fits, the longest step
    // set above stands.
    for (qint64 s : kSteps)
        if (range / s <= room) {
            timeStep_ = s;
            break;
        }
    return true;
}

// Both sides get the same margin, for a rotated title and a value label as wide as the sample.
// Half a line is left above for the topmost label, which is centred on its grid line, and two
// lines below for the time labels and the word "Time".
void TrendPlot::relayout() {
    const QFontMetrics fm = fontMetrics();
    const int title = fm.height();
    const int labels = fm.horizontalAdvance(QStringLiteral("-000.0"));
    const int side = title + labels + 10;
    area_ = QRect(side, fm.height() / 2 + 6, width() - 2 * side,
                  height() - fm.height() / 2 - 6 - (2 * fm.height() + 10));
    // A widget smaller than its margins would give a zero or negative size; pollsAround divides by
    // this width.
    if (area_.width() < 1)
        area_.setWidth(1);
    if (area_.height() < 1)
        area_.setHeight(1);
}

void TrendPlot::resizeEvent(QResizeEvent*) {
    relayout();
    stride_ = strideFor(polls_.size());
    // The ends are often the same after a resize, and updateTimeRange would then return early and
    // keep the old step. No update() is needed, since Qt repaints a resized widget.
    timeFrom_ = timeTo_ = -1; // grid steps fitted to the new width
    updateTimeRange();
}

// Rebuilding the ranges from the remaining polls lets an axis shrink again once its extreme values
// are gone, at the cost of one pass over the deque.
void TrendPlot::pollsReset() {
    temperature_ = Range{};
    humidity_ = Range{};
    for (const TrendPoll& p : polls_) {
        if (p.temperature)
            temperature_.widen(*p.temperature);
        if (p.humidity)
            humidity_.widen(*p.humidity);
    }
    stride_ = strideFor(polls_.size());
    timeFrom_ = timeTo_ = -1;
    updateTimeRange();
    update();
}

void TrendPlot::pollAdded() {
    if (polls_.empty())
        return;
    const TrendPoll& newest = polls_.back();
    // The results are gathered with |=, which does not short-circuit: each range, the time axis
    // and the stride must be updated even when an earlier one has already called for a full
    // repaint.
    bool whole = false;
    if (newest.temperature)
        whole |= temperature_.widen(*newest.temperature);
    if (newest.humidity)
        whole |= humidity_.widen(*newest.humidity);
    whole |= updateTimeRange();
    const std::size_t stride = strideFor(polls_.size());
    whole |= stride != stride_;
    stride_ = stride;
    // With a single poll, the size() - 2 below would wrap round, as the type is unsigned.
    if (whole || polls_.size() < 2) {
        update();
        return;
    }
    // What changed lies between the last poll still drawn before the one
    // that was the newest (which the plot may now leave out) and the new one.
    std::size_t from = polls_.size() - 2;
    while (from > 0 && !(from < polls_.size() - 2 && keepInPlot(polls_, from, stride_)))
        --from;
    // Only x is used from toPixel here, and x does not depend on the quantity. The padding covers
    // the pen, the dot's radius and a little for antialiasing.
    const Quantity any = Quantity::Temperature;
    const qreal pad = kPenWidth + kDotRadius + 2;
    const qreal x0 = toPixel(any, polls_[from].msecs, 0).x() - pad;
    const qreal x1 = toPixel(any, newest.msecs, 0).x() + pad;
    update(QRectF(x0, area_.top() - pad, x1 - x0, area_.height() + 2 * pad).toAlignedRect());
}

QStringList TrendPlot::valueLabels(Quantity q) const {
    // No figures on an axis that has no value yet: they would stand for nothing.
    const Range& r = range(q);
    QStringList labels;
    for (int k = 0; r.set && k < kValueTicks; ++k)
        labels << QString::number(r.low + (r.high - r.low) * k / (kValueTicks - 1), 'f', 1);
    return labels;
}

// QRectF is used because its right and bottom edges are left + width and top + height, whereas
// those of QRect lie one pixel short. Pixel y grows downwards, so the value's share of the height
// is taken off the bottom.
QPointF TrendPlot::toPixel(Quantity q, qint64 msecs, double value) const {
    const QRectF a(area_);
    const Range& r = range(q);
    const double span = double(std::max<qint64>(1, timeTo_ - timeFrom_));
    const double x = a.left() + double(msecs - timeFrom_) / span * a.width();
    const double y = a.bottom() - (value - r.low) / (r.high - r.low) * a.height();
    return {x, y};
}

QRect TrendPlot::plotArea() const {
    return area_;
}

// A poll without a value closes the run, and one after a gap closes it before its own point is
// added, so that point opens the next. Values 20.1, none, 20.3, 20.4 give one run of a single
// point and one of two.
std::vector<std::vector<QPointF>> TrendPlot::segments(Quantity q) const {
    std::vector<std::vector<QPointF>> out;
    bool open = false;
    for (std::size_t i = 0; i < polls_.size(); ++i) {
        if (!keepInPlot(polls_, i, stride_))
            continue;
        const std::optional<double>& v = valueOf(polls_[i], q);
        if (!v || polls_[i].afterGap)
            open = false;
        if (!v)
            continue;
        if (!open)
            out.emplace_back();
        out.back().emplace_back(qreal(polls_[i].msecs), *v);
        open = true;
    }
    return out;
}

// The binary searches rely on the polls being in ascending order of msecs.
std::pair<std::size_t, std::size_t> TrendPlot::pollsAround(double fromX, double toX) const {
    const QRectF a(area_);
    const double span = double(std::max<qint64>(1, timeTo_ - timeFrom_));
    auto msecsAt = [&](double x) {
        return timeFrom_ + static_cast<qint64>(std::floor((x - a.left()) / a.width() * span));
    };
    // The end is rounded down and raised by 1 ms, so that a poll in that very millisecond is still
    // found by the half-open search.
    const qint64 fromMs = msecsAt(fromX), toMs = msecsAt(toX) + 1;
    auto byTime = [](const TrendPoll& p, qint64 t) { return p.msecs < t; };
    std::size_t first = static_cast<std::size_t>(
        std::lower_bound(polls_.begin(), polls_.end(), fromMs, byTime) - polls_.begin());
    std::size_t last = static_cast<std::size_t>(
        std::lower_bound(polls_.begin(), polls_.end(), toMs, byTime) - polls_.begin());
    // One drawn poll beyond each side, for the lines that cross the edges.
    while (first > 0 && !keepInPlot(polls_, --first, stride_)) {
    }
    // The post-increment leaves last one past the drawn poll it stopped at, so it is already an
    // exclusive end; one more is then taken in, held to the size. At stride 1, polls 10 to 20
    // inside the strip give [9, 23). An empty deque gives [0, 0).
    while (last < polls_.size() && !keepInPlot(polls_, last++, stride_)) {
    }
    return {first, std::min(last + 1, polls_.size())};
}

void TrendPlot::paintSeries(QPainter& painter, Quantity q, std::size_t first,
                            std::size_t last) const {
    QPen pen(colour(q));
    pen.setWidthF(kPenWidth);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(colour(q));
    // Between two drawn polls the ones left out all have both values and
    // follow no pause (keepInPlot keeps the edges), so a line joins them
    // exactly when both have a value and the later follows no pause.
    auto joined = [&](std::size_t a, std::size_t b) {
        return valueOf(polls_[a], q) && valueOf(polls_[b], q) && !polls_[b].afterGap;
    };
    auto drawnBefore = [&](std::size_t i) -> std::optional<std::size_t> {
        while (i > 0)
            if (keepInPlot(polls_, --i, stride_))
                return i;
        return std::nullopt;
    };
    auto drawnAfter = [&](std::size_t i) -> std::optional<std::size_t> {
        while (++i < polls_.size())
            if (keepInPlot(polls_, i, stride_))
                return i;
        return std::nullopt;
    };
    QPolygonF line;
    std::size_t lineStart = 0;
    // Ends the current run. A single point is a dot only if no drawn neighbour joins it, even one
    // outside [first, last); otherwise a partial repaint would leave dots on a continuous line. If
    // the earlier neighbour joins, that piece of line is drawn instead.
    auto flush = [&] {
        if (line.size() >= 2) {
            painter.drawPolyline(line);
        } else if (line.size() == 1) {
            // A lone reading between two gaps shows as a dot; one at the
            // edge of what is painted may be the end of a line beyond it.
            const auto before = drawnBefore(lineStart);
            const auto after = drawnAfter(lineStart);
            if (!(before && joined(*before, lineStart)) && !(after && joined(lineStart, *after)))
                painter.drawEllipse(line[0], kDotRadius, kDotRadius);
            else if (before && joined(*before, lineStart))
                painter.drawLine(toPixel(q, polls_[*before].msecs, *valueOf(polls_[*before], q)),
                                 line[0]);
        }
        line.clear();
    };
    std::optional<std::size_t> previous;
    for (std::size_t i = first; i < last; ++i) {
        if (!keepInPlot(polls_, i, stride_))
            continue;
        const std::optional<double>& v = valueOf(polls_[i], q);
        if (!(previous && joined(*previous, i)))
            flush();
        // Set before the check for a value, so that a drawn poll without one breaks the line on
        // both of its sides.
        previous = i;
        if (!v)
            continue;
        if (line.isEmpty())
            lineStart = i;
        line << toPixel(q, polls_[i].msecs, *v);
    }
    flush();
}

void TrendPlot::paintAxes(QPainter& painter, const QRect& dirty) const {
    const QFontMetrics fm = fontMetrics();
    // Text is drawn only where it is to be painted: a new poll repaints a
    // strip of the area, which no label reaches.
    auto text = [&](QPointF baseline, const QString& label) {
        const QRectF box(baseline.x(), baseline.y() - fm.ascent(), fm.horizontalAdvance(label),
                         fm.height());
        if (box.toAlignedRect().intersects(dirty))
            painter.drawText(baseline, label);
    };
    painter.fillRect(rect(), palette().window());
    painter.fillRect(area_, Qt::white);

    // The grid: value lines shared by both axes, time lines at round times.
    painter.setPen(QPen(kGrid, 1));
    for (int k = 0; k <= kValueTicks - 1; ++k) {
        const qreal y = QRectF(area_).bottom() - QRectF(area_).height() * k / (kValueTicks - 1);
        painter.drawLine(QPointF(area_.left(), y), QPointF(QRectF(area_).right(), y));
    }
    const bool withDay = timeTo_ - timeFrom_ > 86400000;
    // Ticks are rounded up in local time and shifted back. With a 2 min step and a left edge at
    // 10:07:30 the first is 10:08:00, and daily ticks fall on local midnight rather than on
    // midnight UTC.
    const qint64 offset = QDateTime::fromMSecsSinceEpoch(timeFrom_).offsetFromUtc() * 1000LL;
    const qint64 firstTick =
        ((timeFrom_ + offset + timeStep_ - 1) / timeStep_) * timeStep_ - offset;
    for (qint64 t = firstTick; t <= timeTo_; t += timeStep_) {
        const qreal x = toPixel(Quantity::Temperature, t, 0).x();
        painter.setPen(QPen(kGrid, 1));
        painter.drawLine(QPointF(x, area_.top()), QPointF(x, QRectF(area_).bottom()));
        painter.setPen(palette().color(QPalette::WindowText));
        const QString label = timeLabel(t, withDay);
        const int w = fm.horizontalAdvance(label);
        text(QPointF(x - w / 2.0, QRectF(area_).bottom() + 4 + fm.ascent()), label);
    }
    painter.setPen(QPen(kFrame, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(area_).adjusted(-0.5, -0.5, 0.5, 0.5));

    // The value labels, each axis in the colour of its line.
    for (const Quantity q : {Quantity::Temperature, Quantity::Humidity}) {
        painter.setPen(colour(q));
        const QStringList labels = valueLabels(q);
        for (int k = 0; k < labels.size(); ++k) {
            const QString& label = labels[k];
            const qreal y = QRectF(area_).bottom() - QRectF(area_).height() * k / (kValueTicks - 1);
            const qreal baseline = y + fm.ascent() / 2.0 - 1;
            const qreal x = q == Quantity::Temperature
                                ? area_.left() - 4 - fm.horizontalAdvance(label)
                                : QRectF(area_).right() + 4;
            text(QPointF(x, baseline), label);
        }
        const QString title = q == Quantity::Temperature ? QStringLiteral("Temperature (\u00B0C)")
                                                         : QStringLiteral("Humidity (%RH)");
        const QRect band = q == Quantity::Temperature
                               ? QRect(0, 0, fm.height() + 2, height())
                               : QRect(width() - fm.height() - 2, 0, fm.height() + 2, height());
        if (!band.intersects(dirty))
            continue;
        // The translation and rotation must not leak into the labels drawn next. The left title
        // reads upwards from half its length below the centre, the right one downwards from half
        // its length above.
        painter.save();
        const int centre = area_.top() + area_.height() / 2;
        if (q == Quantity::Temperature) {
            painter.translate(fm.ascent() + 1, centre + fm.horizontalAdvance(title) / 2);
            painter.rotate(-90);
        } else {
            painter.translate(width() - fm.ascent() - 1, centre - fm.horizontalAdvance(title) / 2);
            painter.rotate(90);
        }
        painter.drawText(QPointF(0, 0), title);
        painter.restore();
    }
    painter.setPen(palette().color(QPalette::WindowText));
    const QString time = QStringLiteral("Time");
    text(QPointF(area_.left() + (area_.width() - fm.horizontalAdvance(time)) / 2.0,
                 height() - fm.descent() - 3),
         time);
}

void TrendPlot::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect dirty = event->rect();
    paintAxes(painter, dirty);
    // Set only after the axes, whose labels lie outside the area. The 3 pixels of slack let a dot
    // of radius 2.5 on the edge show whole.
    painter.setClipRect(area_.adjusted(-3, -3, 3, 3));
    painter.setRenderHint(QPainter::Antialiasing);
    // QRect::right() is the last pixel inside, so + 1 gives the strip's true right edge.
    const auto [first, last] = pollsAround(dirty.left(), dirty.right() + 1);
    for (const Quantity q : {Quantity::Temperature, Quantity::Humidity})
        paintSeries(painter, q, first, last);
}

} // namespace velmor
