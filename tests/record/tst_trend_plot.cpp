// The trend's plot against a picture drawn by a simple reference: the lines
// and dots the thinned polls make, with gaps where a value is missing or
// polling paused; and what a new poll repaints.
#include "record/trend_plot.h"

#include <QDateTime>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QTest>
#include <deque>
#include <optional>
#include <string>

using velmor::TrendPlot;
using velmor::TrendPoll;
using Quantity = velmor::TrendPoller::Quantity;

namespace {

const qint64 kStart = QDateTime(QDate(2026, 4, 17), QTime(10, 0, 0)).toMSecsSinceEpoch();

// 'v' both values, '-' none (no answer), 'p' both, the first after a pause.
// Temperature and humidity zig-zag (even and odd polls differ), so a poll
// left out changes the picture.
std::deque<TrendPoll> pollsOf(const char* kinds) {
    std::deque<TrendPoll> polls;
    for (int i = 0; kinds[i]; ++i) {
        TrendPoll p;
        p.msecs = kStart + i * 1000;
        if (kinds[i] != '-') {
            p.temperature = i % 2 ? 20.9 : 20.6;
            p.humidity = i % 2 ? 51.5 : 51.2;
        }
        p.afterGap = kinds[i] == 'p';
        polls.push_back(p);
    }
    return polls;
}

struct Extent {
    int top = -1, bottom = -1;
    bool operator==(const Extent&) const = default;
};

// Per column of the area, the rows where a line of that colour left ink.
std::vector<Extent> inkColumns(const QImage& image, const QRect& area, const QColor& colour) {
    std::vector<Extent> columns;
    for (int x = area.left() + 2; x < area.right() - 1; ++x) {
        Extent e;
        for (int y = area.top() + 2; y < area.bottom() - 1; ++y) {
            const QColor c = image.pixelColor(x, y);
            // Reddish or bluish, however faint the antialiased edge.
            const bool ink = colour.red() > colour.blue()
                                 ? c.red() > c.green() + 40 && c.red() > c.blue() + 40
                                 : c.blue() > c.green() + 40 && c.blue() > c.red() + 40;
            if (ink) {
                if (e.top < 0)
                    e.top = y;
                e.bottom = y;
            }
        }
        columns.push_back(e);
    }
    return columns;
}

struct PaintRects : QObject {
    QList<QRect> rects;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            rects << static_cast<QPaintEvent*>(event)->rect();
        return false;
    }
};

} // namespace

class TrendPlotTest : public QObject {
    Q_OBJECT
private slots:
    // The figures along a value axis say exactly where its lines lie, with
    // the one decimal the window shows; an axis with no value yet has none.
    void valueAxisFiguresAreExact_data() {
        QTest::addColumn<QList<double>>("temperatures");
        QTest::addColumn<QStringList>("figures");
        QTest::newRow("no value yet") << QList<double>{} << QStringList{};
        QTest::newRow("a span of two")
            << QList<double>{20.6, 20.9} << QStringList{"20.0", "20.5", "21.0", "21.5", "22.0"};
        QTest::newRow("a span of three made four")
            << QList<double>{20.6, 22.2} << QStringList{"20.0", "21.0", "22.0", "23.0", "24.0"};
        QTest::newRow("below zero")
            << QList<double>{-0.2} << QStringList{"-1.0", "-0.5", "0.0", "0.5", "1.0"};
    }
    void valueAxisFiguresAreExact() {
        QFETCH(QList<double>, temperatures);
        QFETCH(QStringList, figures);
        std::deque<TrendPoll> polls;
        for (qsizetype i = 0; i < temperatures.size(); ++i) {
            TrendPoll p;
            p.msecs = kStart + i * 1000;
            p.temperature = temperatures[i];
            polls.push_back(p);
        }
        TrendPlot plot(polls);
        plot.pollsReset();
        QCOMPARE(plot.valueLabels(Quantity::Temperature), figures);
        QVERIFY(plot.valueLabels(Quantity::Humidity).isEmpty());
    }

    // Fifteen polls thinned to every second one: what stays are the even
    // polls, the newest, and the edges of the gaps; a lone reading between
    // two gaps is a dot.
    void thinnedPlotWithGapsMatchesReference() {
        const std::deque<TrendPoll> polls = pollsOf("vvvvv-v-vvpvvvv");
        TrendPlot plot(polls);
        plot.resize(480, 300);
        plot.setPlotLimit(7);
        plot.pollsReset();
        QCOMPARE(plot.plotStride(), std::size_t{2});
        QCOMPARE(plot.low(Quantity::Temperature), 20.0);
        QCOMPARE(plot.high(Quantity::Temperature), 22.0);
        QCOMPARE(plot.low(Quantity::Humidity), 50.0);
        QCOMPARE(plot.high(Quantity::Humidity), 52.0);
        QCOMPARE(plot.timeFrom(), kStart);
        QCOMPARE(plot.timeTo(), kStart + 60000);

        // The runs drawn, by poll index.
        const std::vector<std::vector<int>> runs{{0, 2, 4}, {6}, {8, 9}, {10, 12, 14}};
        for (const Quantity q : {Quantity::Temperature, Quantity::Humidity}) {
            const auto segments = plot.segments(q);
            QCOMPARE(segments.size(), runs.size());
            for (std::size_t r = 0; r < runs.size(); ++r) {
                QCOMPARE(segments[r].size(), runs[r].size());
                for (std::size_t k = 0; k < runs[r].size(); ++k)
                    QCOMPARE(segments[r][k].x(), qreal(kStart + runs[r][k] * 1000));
            }
        }

        const QImage drawn = plot.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QImage expected(drawn.size(), QImage::Format_RGB32);
        expected.fill(Qt::white);
        {
            const QRectF a(plot.plotArea());
            QPainter p(&expected);
            p.setRenderHint(QPainter::Antialiasing);
            for (const Quantity q : {Quantity::Temperature, Quantity::Humidity}) {
                QPen pen(TrendPlot::colour(q), TrendPlot::kPenWidth);
                pen.setCapStyle(Qt::RoundCap);
                pen.setJoinStyle(Qt::RoundJoin);
                p.setPen(pen);
                p.setBrush(TrendPlot::colour(q));
                auto at = [&](int i) {
                    const double value =
                        q == Quantity::Temperature ? (i % 2 ? 20.9 : 20.6) : (i % 2 ? 51.5 : 51.2);
                    const double low = plot.low(q), high = plot.high(q);
                    return QPointF(a.left() + i * 1000.0 / 60000.0 * a.width(),
                                   a.bottom() - (value - low) / (high - low) * a.height());
                };
                for (const std::vector<int>& run : runs) {
                    if (run.size() == 1) {
                        p.drawEllipse(at(run[0]), TrendPlot::kDotRadius, TrendPlot::kDotRadius);
                        continue;
                    }
                    QPolygonF line;
                    for (int i : run)
                        line << at(i);
                    p.drawPolyline(line);
                }
            }
        }
        for (const Quantity q : {Quantity::Temperature, Quantity::Humidity}) {
            const auto got = inkColumns(drawn, plot.plotArea(), TrendPlot::colour(q));
            const auto want = inkColumns(expected, plot.plotArea(), TrendPlot::colour(q));
            int inked = 0;
            for (std::size_t x = 0; x < got.size(); ++x) {
                inked += want[x].top >= 0;
                const bool close = (got[x].top < 0) == (want[x].top < 0) &&
                                   std::abs(got[x].top - want[x].top) <= 1 &&
                                   std::abs(got[x].bottom - want[x].bottom) <= 1;
                QVERIFY2(close, qPrintable(QStringLiteral("column %1: drawn %2..%3, expected "
                                                          "%4..%5")
                                               .arg(x)
                                               .arg(got[x].top)
                                               .arg(got[x].bottom)
                                               .arg(want[x].top)
                                               .arg(want[x].bottom)));
            }
            QVERIFY(inked > 50);
        }
    }

    // A new poll inside the axes repaints a strip from the last poll drawn
    // before it, with a few polls as with some minutes of them; one that
    // moves an axis repaints the plot.
    void newPollRepaintsItsStrip_data() {
        QTest::addColumn<int>("before");
        QTest::newRow("6 polls") << 6;
        QTest::newRow("5 minutes") << 295;
    }
    void newPollRepaintsItsStrip() {
        QFETCH(int, before);
        const std::string kinds(static_cast<std::size_t>(before) + 2, 'v');
        const std::deque<TrendPoll> all = pollsOf(kinds.c_str());
        std::deque<TrendPoll> polls(all.begin(), all.begin() + before);
        TrendPlot plot(polls);
        plot.resize(480, 300);
        plot.pollsReset();
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        PaintRects paints;
        plot.installEventFilter(&paints);

        TrendPoll next = all[std::size_t(before)];
        polls.push_back(next);
        plot.pollAdded();
        QTRY_VERIFY(!paints.rects.isEmpty());
        const QRect strip = paints.rects.value(0);
        const double x5 = plot.toPixel(Quantity::Temperature, polls[polls.size() - 2].msecs, 0).x();
        const double x6 = plot.toPixel(Quantity::Temperature, polls.back().msecs, 0).x();
        QVERIFY2(strip.left() <= x5 && strip.right() >= x6 && strip.width() < (x6 - x5) + 20,
                 qPrintable(QStringLiteral("%1..%2 for %3..%4")
                                .arg(strip.left())
                                .arg(strip.right())
                                .arg(x5)
                                .arg(x6)));

        paints.rects.clear();
        next.msecs += 1000;
        next.temperature = 35.0; // off the temperature axis
        polls.push_back(next);
        plot.pollAdded();
        QTRY_VERIFY(!paints.rects.isEmpty());
        QCOMPARE(paints.rects.value(0), plot.rect());
        QCOMPARE(plot.high(Quantity::Temperature), 36.0);
    }
};

QTEST_MAIN(TrendPlotTest)
#include "tst_trend_plot.moc"
