// The trend through the window against the simulated sensor: it polls at
// its period through the link's road, plots runs of readings with gaps
// where answers were missed, pauses while the port is closed or AUTO Find
// runs, lets clicks get their own answers, and saves what it holds as CSV.
#include "record/bench_record.h"
#include "tests/sim/sim_fixture.h"
#include "tests/support/saved_files.h"
#include "tests/support/test_window.h"
#include "window/main_window.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using velmor::BenchRecord;
using velmor::MainWindow;
using velmor::TrendPoll;
using velmor::TrendPoller;
using velmor::TrendWindow;
using velmor::test::TestWindow;
using Quantity = TrendPoller::Quantity;

namespace {

int countIn(const QString& text, const QString& what) {
    return static_cast<int>(text.count(what));
}

// The request's first six bytes as the simulator logs them: station 1, function 3, one register
// from address 0. The checksum is left off, and the text matches only with the station and rate
// that start() sets by default.
const QString kTemperatureRead = QStringLiteral("rx 9600 01 03 00 00 00 01");

// Adds up the points over all runs, so a gap adds nothing and an empty plot gives 0.
qsizetype pointsIn(const std::vector<std::vector<QPointF>>& segments) {
    qsizetype n = 0;
    for (const std::vector<QPointF>& s : segments)
        n += static_cast<qsizetype>(s.size());
    return n;
}

} // namespace

// Tests share one simulator and one main window, which start() builds and cleanup() takes down. A
// test that needs them calls start() first; after that trend is the poller and window its view,
// both reached through w. Settings go in through the widgets, and results are read from the
// poller, the plot's segments, the simulator's log or a saved file.
class TrendTest : public QObject {
    Q_OBJECT
    std::unique_ptr<simtest::Sim> sim;
    // Declared after sim, so it is destroyed before it, the same order cleanup() uses.
    std::unique_ptr<TestWindow> w;
    // Both pointers are borrowed through w's BenchRecord and usable only between start() and
    // cleanup().
    TrendPoller* trend = nullptr;
    TrendWindow* window = nullptr;

    // The rate typed into the window has to match the simulator's, so a test that passes --baud
    // passes the same rate here. With open false the port stays closed and the trend is shown all
    // the same.
    void start(const QStringList& flags, const char* rate = "9600", bool open = true) {
        sim = std::make_unique<simtest::Sim>(flags);
        QVERIFY2(sim->started(), qPrintable(sim->startError()));
        w = std::make_unique<TestWindow>(sim->path(), 5);
        w->ComboPort->setEditText(QStringLiteral("COM5"));
        w->Combt->setEditText(QString::fromLatin1(rate));
        w->addr->setText(QStringLiteral("1"));
        if (open) {
            QTest::mouseClick(w->cmdOpenPort, Qt::LeftButton);
            QVERIFY(w->link.MSComm1.PortOpen());
        }
        trend = &BenchRecord::of(*w)->trend();
        window = BenchRecord::of(*w)->showTrend();
        QCOMPARE(window->windowTitle(), QStringLiteral("Trend"));
        // The trend must not block the main window, since tests click there while it is open.
        QVERIFY(!window->isModal());
    }
    qsizetype polls() const { return static_cast<qsizetype>(trend->polls().size()); }
    // Waits with the event loop running, so timers and the port go on working. False means the
    // time ran out with fewer than n polls held.
    bool waitForPolls(qsizetype n, int timeoutMs = 8000) {
        return QTest::qWaitFor([&] { return polls() >= n; }, timeoutMs);
    }

private slots:
    // Qt Test calls this after each test function. A message box nobody expected fails the test
    // here, so a test that provokes one must clear the list itself.
    void cleanup() {
        // w is null after a test that never called start(), such as the one on thinning.
        if (w)
            QVERIFY2(w->messages.texts.isEmpty(), qPrintable(w->shownMessages()));
        // The window goes first, so that it never outlives the simulator it talks to.
        w.reset();
        sim.reset();
        trend = nullptr;
        window = nullptr;
    }

    // Every period a temperature and a humidity read; values drift, so the
    // figures and the plot follow what was read.
    void pollsAtItsPeriod() {
        start({"--drift-interval", "20", "--seed", "7"});
        QCOMPARE(window->periodBox()->minimum(), 1);
        QCOMPARE(window->periodBox()->maximum(), 3600);
        window->periodBox()->setValue(1);
        QTest::mouseClick(window->startButton(), Qt::LeftButton);
        QVERIFY(trend->running());
        QVERIFY(waitForPolls(4));
        QTest::mouseClick(window->stopButton(), Qt::LeftButton);
        QCOMPARE(window->statusLabel()->text(), QStringLiteral("Stopped"));
        const qsizetype n = polls();
        // One and a half periods: had Stop not worked, another poll would have arrived by now.
        QTest::qWait(1500);
        QCOMPARE(polls(), n);

        const std::deque<TrendPoll>& p = trend->polls();
        // Sets keep distinct values only. Readings that never changed would leave one in each, 2
        // in all, so a sum above 2 shows that at least one quantity moved.
        QSet<double> temperatures, humidities;
        for (qsizetype i = 0; i < n; ++i) {
            QVERIFY(p[i].temperature && p[i].humidity);
            QVERIFY2(*p[i].temperature >= 24.0 && *p[i].temperature <= 26.0,
                     qPrintable(QString::number(*p[i].temperature)));
            QVERIFY(*p[i].humidity >= 53.0 && *p[i].humidity <= 57.0);
            QVERIFY(p[i].note.isEmpty());
            temperatures << *p[i].temperature;
            humidities << *p[i].humidity;
            if (i > 0) {
                // The period is 1000 ms. The margins allow for timer jitter, while a skipped
                // period, near 2000 ms, still fails.
                const qint64 gap = p[i].msecs - p[i - 1].msecs;
                QVERIFY2(gap >= 950 && gap <= 1100, qPrintable(QString::number(gap)));
            }
        }
        QVERIFY(temperatures.size() + humidities.size() > 2); // the readings drifted
        // One temperature read per poll went out.
        QTest::qWait(50);
        // Equality also rules out a repeated read, or one sent for a poll that was never recorded.
        QCOMPARE(countIn(sim->log(), kTemperatureRead), n);

        for (const Quantity q : {Quantity::Temperature, Quantity::Humidity}) {
            const TrendPoller::Stats s = trend->stats(q);
            // Dereferencing is allowed because the loop above has checked that both values are
            // present in these polls.
            auto value = [&](qsizetype i) {
                return *(q == Quantity::Temperature ? p[i].temperature : p[i].humidity);
            };
            QCOMPARE(s.readings, n);
            QCOMPARE(*s.last, value(n - 1));
            // The starting bounds lie far outside the ranges checked above, so the first reading
            // replaces both.
            double sum = 0, low = 1e9, high = -1e9;
            for (qsizetype i = 0; i < n; ++i)
                sum += value(i), low = std::min(low, value(i)), high = std::max(high, value(i));
            QCOMPARE(*s.min, low);
            QCOMPARE(*s.max, high);
            // The mean is computed, not picked from the readings, and its last bits may depend on
            // how the sum was made.
            QVERIFY(qFuzzyCompare(*s.mean, sum / n));
            // The order is last, lowest, highest, mean, with one decimal each. Readings of 25.0
            // and then 25.2 would give "25.2 25.0 25.2 25.1".
            QCOMPARE(window->statsText(q), QStringLiteral("%1 %2 %3 %4")
                                               .arg(value(n - 1), 0, 'f', 1)
                                               .arg(low, 0, 'f', 1)
                                               .arg(high, 0, 'f', 1)
                                               .arg(sum / n, 0, 'f', 1));
            // One unbroken line through every reading.
            const auto& segments = window->segments(q);
            QCOMPARE(segments.size(), std::size_t{1});
            QCOMPARE(static_cast<qsizetype>(segments[0].size()), n);
            for (qsizetype i = 0; i < n; ++i) {
                // A double holds present-day milliseconds since 1970 exactly, so x loses nothing.
                QCOMPARE(segments[0][std::size_t(i)].x(), qreal(p[i].msecs));
                QCOMPARE(segments[0][std::size_t(i)].y(), value(i));
            }
        }

        QTemporaryDir dir;
        const QString path = dir.filePath("trend.csv");
        QVERIFY(window->saveTo(path));
        const QList<QStringList> rows = velmor::test::parseCsv(velmor::test::readSaved(path));
        QCOMPARE(rows.size(), n + 1);
        QCOMPARE(rows[0], (QStringList{"time", "temperature", "humidity", "note"}));
        for (qsizetype i = 0; i < n; ++i) {
            const QStringList& r = rows[i + 1];
            QCOMPARE(r.size(), 4);
            // With an offset such as +02:00 the third character from the end is a colon; a time
            // ending in plain milliseconds, as in 10:00:00.000, has a digit there.
            QVERIFY2(r[0].contains(QLatin1Char('T')) &&
                         (r[0].endsWith(QLatin1Char('Z')) || r[0].at(r[0].size() - 3) == u':'),
                     qPrintable(r[0])); // ISO 8601 with its offset
            // Reading the time back must give the same millisecond, so the file may not round to
            // seconds.
            QCOMPARE(QDateTime::fromString(r[0], Qt::ISODateWithMs).toMSecsSinceEpoch(),
                     p[i].msecs);
            QCOMPARE(r[1].toDouble(), *p[i].temperature);
            QCOMPARE(r[2].toDouble(), *p[i].humidity);
            // A decimal point is required even for whole values, and whatever the system's locale
            // uses.
            QVERIFY(r[1].contains(QLatin1Char('.')) && r[2].contains(QLatin1Char('.')));
            QCOMPARE(r[3], QString());
        }

        // Past its limit the plot draws every second poll, still from the
        // first to the newest; the figures keep every poll.
        window->setPlotLimit(2);
        // The stride doubles until the whole-number quotient is within the limit. Four polls give
        // 4/1 = 4, then 4/2 = 2, so stride 2; six give 6/2 = 3, so stride 4.
        std::size_t stride = 1;
        while (std::size_t(n) / stride > 2)
            stride *= 2;
        QCOMPARE(window->plotStride(), stride);
        for (const Quantity q : {Quantity::Temperature, Quantity::Humidity}) {
            const std::vector<QPointF> line = window->segments(q).at(0);
            // The newest poll is kept besides the strided ones, so the line may exceed the limit:
            // four polls at stride 2 keep 0, 2 and 3, which is three points and still fewer than
            // n.
            QVERIFY(static_cast<qsizetype>(line.size()) < n);
            QCOMPARE(line.front().x(), qreal(p[0].msecs));
            QCOMPARE(line.back().x(), qreal(p[n - 1].msecs));
            QCOMPARE(trend->stats(q).readings, n);
        }
    }

    // Which polls a thinned plot keeps: every stride-th, the newest, and
    // those beside a missing value or a pause, so gaps stay gaps.
    void thinnedPlotKeepsGapsAndTheNewest() {
        // 'v' a poll with both values, '-' one with a value missing, 'p' the
        // first after a pause; 'x' where the plot keeps the poll.
        const struct {
            const char* polls;
            std::size_t stride;
            const char* kept;
        } cases[] = {
            {"vvvvvvvvv", 1, "xxxxxxxxx"},     {"vvvvvvvvv", 4, "x...x...x"},
            {"vvvvvvvvvv", 4, "x...x...xx"},   // the newest
            {"vvvvv-vvvvv", 4, "x...xxx.x.x"}, // both sides of a missing value
            {"vvvvvpvvvvv", 4, "x...xx..x.x"}, // the last before a pause and the first after
        };
        for (const auto& c : cases) {
            std::deque<TrendPoll> polls;
            for (const char* k = c.polls; *k; ++k) {
                TrendPoll p;
                p.temperature = 25.0;
                // Only the humidity is left out: one missing value is enough to make the poll the
                // edge of a gap.
                if (*k != '-')
                    p.humidity = 55.0;
                p.afterGap = *k == 'p';
                polls.push_back(p);
            }
            QByteArray mask;
            // For "vvvvv-vvvvv" at stride 4, the stride keeps 0, 4 and 8, the missing value at 5
            // keeps 4, 5 and 6, and the newest is 10: "x...xxx.x.x". A mask shows a wrong choice
            // at its position.
            for (std::size_t i = 0; i < polls.size(); ++i)
                mask += velmor::keepInPlot(polls, i, c.stride) ? 'x' : '.';
            QCOMPARE(mask, QByteArray(c.kept));
        }
    }

    // A stretch of silence is a gap in both lines and empty cells in the
    // file, never a zero.
    void silenceIsAGap() {
        QTemporaryDir dir;
        const QString silence = dir.filePath("silent");
        start({"--steady", "--temperature", "21.5", "--humidity", "48", "--silent-while", silence});
        window->periodBox()->setValue(1);
        trend->start();
        QVERIFY(waitForPolls(2));
        // Opening for writing creates the file, and the temporary QFile closes it at once. The
        // empty file stays, and its presence is what silences the simulator.
        QFile(silence).open(QIODevice::WriteOnly);
        auto missed = [&] {
            return std::count_if(trend->polls().begin(), trend->polls().end(),
                                 [](const TrendPoll& p) { return !p.temperature; });
        };
        QVERIFY(QTest::qWaitFor([&] { return missed() >= 2; }, 8000));
        QFile::remove(silence);
        const qsizetype before = polls();
        // Two more polls, because the first may have been asked while the file was still there.
        QVERIFY(waitForPolls(before + 2));
        trend->stop();
        // stop() ends the schedule, but a poll already asked may still be waiting for its answers.
        // polling() turns false when it is done, and only then does the deque hold still for the
        // checks below.
        QVERIFY(QTest::qWaitFor([&] { return !trend->polling(); }, 3000));

        const std::deque<TrendPoll>& p = trend->polls();
        qsizetype good = 0;
        bool seenGap = false, goodAfterGap = false;
        for (const TrendPoll& poll : p) {
            if (poll.temperature) {
                QCOMPARE(*poll.temperature, 21.5);
                QCOMPARE(*poll.humidity, 48.0);
                ++good;
                // Stays false until a reading follows a miss, which proves that polling recovered
                // and did not just end in silence.
                goodAfterGap |= seenGap;
            } else {
                QVERIFY(!poll.humidity);
                QCOMPARE(poll.note, QStringLiteral("temperature: no answer; humidity: no answer"));
                seenGap = true;
            }
        }
        QVERIFY(goodAfterGap);
        QCOMPARE(trend->stats(Quantity::Temperature).missing, p.size() - good);
        for (const Quantity q : {Quantity::Temperature, Quantity::Humidity}) {
            const auto& segments = window->segments(q);
            // One run before the silence and one after. The point count equal to the good polls
            // shows that no miss was drawn as a value.
            QCOMPARE(segments.size(), std::size_t{2});
            QCOMPARE(pointsIn(segments), good);
            for (const std::vector<QPointF>& s : segments)
                for (const QPointF& point : s)
                    QVERIFY(point.y() == 21.5 || point.y() == 48.0);
        }

        const QString path = dir.filePath("trend.csv");
        QVERIFY(window->saveTo(path));
        const QList<QStringList> rows = velmor::test::parseCsv(velmor::test::readSaved(path));
        QCOMPARE(rows.size(), static_cast<qsizetype>(p.size()) + 1);
        for (std::size_t i = 0; i < p.size(); ++i) {
            const QStringList& r = rows[static_cast<qsizetype>(i) + 1];
            // mid(1) skips the time, which varies. A whole number keeps its decimal, 48.0, and a
            // missed poll leaves both cells empty with the reason in the note.
            if (p[i].temperature)
                QCOMPARE(r.mid(1), (QStringList{"21.5", "48.0", ""}));
            else
                QCOMPARE(r.mid(1), (QStringList{"", "", p[i].note}));
        }
    }

    // Clicks during polling wait their turn and get their own answers; the
    // polls get theirs, and leave the window's boxes alone.
    void clickDuringPollingGetsItsOwnAnswer() {
        start({"--steady", "--station", "7", "--temperature", "25", "--humidity", "55.3"});
        w->addr->setText(QStringLiteral("7"));
        window->periodBox()->setValue(1);
        trend->start();
        QElapsedTimer clock;
        clock.start();
        int clicks = 0;
        // Long enough for at least three polls at one a second. A lap of three clicks waits 120
        // ms, so the clicks fall at many different points of a poll.
        while (clock.elapsed() < 3200) {
            for (QPushButton* b : {w->Command20, w->Command17, w->Command29}) {
                QTest::mouseClick(b, Qt::LeftButton);
                ++clicks;
                QTest::qWait(40);
            }
        }
        trend->stop();
        // The boxes are final only when the link is idle, nothing is queued and no poll is under
        // way.
        QTRY_VERIFY(w->link.state() == velmor::SerialLink::State::Idle &&
                    w->link.queuedCount() == 0 && !trend->polling());
        // The three expected texts differ from one another, so an answer given to the wrong
        // request would show.
        QCOMPARE(w->fhGPRSaddr->text(), QStringLiteral("7"));
        QCOMPARE(w->RH->text(), QStringLiteral("55.3"));
        QCOMPARE(w->ID->text(), QStringLiteral("20260417"));
        QCOMPARE(w->TC->text(), QString()); // the trend shows its readings itself
        QVERIFY(polls() >= 3);
        for (const TrendPoll& p : trend->polls()) {
            // Comparing optionals makes a missing value fail the check instead of being
            // dereferenced.
            QCOMPARE(p.temperature, std::optional<double>(25.0));
            QCOMPARE(p.humidity, std::optional<double>(55.3));
        }
        QVERIFY(clicks > 20);
    }

    // No poll while the port is closed or AUTO Find runs; the window says
    // why, and polling goes on afterwards with a gap before it.
    void pausesWhileClosedOrSearching() {
        start({"--steady", "--baud", "19200"}, "19200", false);
        window->periodBox()->setValue(1);
        trend->start();
        QTRY_COMPARE(window->statusLabel()->text(),
                     QStringLiteral("Paused: the port is closed; polling goes on when it is open"));
        // Longer than one period, so a poll that ignored the closed port would have come by now.
        QTest::qWait(1300);
        QCOMPARE(polls(), 0);
        QVERIFY(!sim->log().contains(QLatin1String("rx ")));

        QTest::mouseClick(w->cmdOpenPort, Qt::LeftButton);
        QVERIFY(waitForPolls(1, 3000));
        QCOMPARE(window->statusLabel()->text(), QStringLiteral("Polling every 1 s"));
        // Lets the poll under way finish, so that closing the port does not cut it short.
        QTRY_VERIFY(!trend->polling());
        QTest::mouseClick(w->cmdClosePort, Qt::LeftButton);
        QTRY_VERIFY(window->statusLabel()->text().startsWith(QLatin1String("Paused: the port")));

        // Counted while paused: the search must leave this number unchanged.
        const qsizetype before = polls();
        QTest::mouseClick(w->Command1, Qt::LeftButton);
        QTRY_COMPARE(window->statusLabel()->text(),
                     QStringLiteral("Paused: AUTO Find is running; polling goes on when it has "
                                    "ended"));
        // Timer2 is active while the search runs, and its end may take longer than the five
        // seconds QTRY_VERIFY waits by default.
        QTRY_VERIFY_WITH_TIMEOUT(!w->search.Timer2.isActive(), 6000);
        QCOMPARE(polls(), before);
        QVERIFY(waitForPolls(before + 1, 3000));
        QCOMPARE(window->statusLabel()->text(), QStringLiteral("Polling every 1 s"));
        // Checked as soon as the count rises, so back() is the first poll after the pause.
        QVERIFY(trend->polls().back().afterGap);
        // The closed port and the search make a single gap, as no poll came between them.
        QCOMPARE(window->segments(Quantity::Temperature).size(), std::size_t{2});
        // What went out during the search was the search's own.
        const velmor::TrafficHistory& h = BenchRecord::of(*w)->history();
        // True from a line that announces a try until the line with a probe's answer. In between,
        // a sent frame must be a broadcast probe; a trend read slipped in there would fail the
        // comparison.
        bool searching = false;
        for (qsizetype i = 0; i < h.lineCount(); ++i) {
            const QString m = h.line(i).meaning();
            if (m.startsWith(QLatin1String("AUTO Find tries")))
                searching = true;
            else if (m.startsWith(QStringLiteral("AUTO Find probe \u2192")))
                searching = false;
            else if (searching && h.line(i).kind == velmor::HistoryLine::Kind::Sent)
                QCOMPARE(m, QStringLiteral("AUTO Find probe, broadcast"));
        }
        QVERIFY(!searching);
    }

    // A save that cannot be written says so; the trend keeps every poll.
    void failedSaveKeepsThePolls() {
        start({"--steady"});
        window->periodBox()->setValue(1);
        trend->start();
        QVERIFY(waitForPolls(2));
        trend->stop();
        // A late answer would change the CSV and the points, so both are taken only once polling
        // has ended.
        QTRY_VERIFY(!trend->polling());
        const QByteArray before = trend->asCsv();
        const qsizetype points = pointsIn(window->segments(Quantity::Temperature));
        velmor::test::UnwritableDir dir;
        const QString path = dir.filePath("trend.csv");
        QVERIFY(!window->saveTo(path));
        QCOMPARE(w->messages.texts.size(), 1);
        // Only the fixed opening and the path, with native separators, are compared; the text that
        // follows is left open.
        QVERIFY(
            w->messages.texts[0].startsWith(QStringLiteral("The trend could not be saved to\r\n") +
                                            QDir::toNativeSeparators(path) + "\r\n"));
        // This message was expected; left in the list, it would fail cleanup().
        w->messages.texts.clear();
        QVERIFY(!QFile::exists(path));
        // Saved text begins with the time of saving nowhere: the same bytes.
        QCOMPARE(trend->asCsv(), before);
        QCOMPARE(pointsIn(window->segments(Quantity::Temperature)), points);
    }
};

// Creates the application object that the widgets need and runs the private slots. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TrendTest)
#include "tst_trend.moc"
