// The bench record under load.
//
//   bench_record trend --sim PATH [--seconds S] [--sim-log FILE]
//       The window and the Trend window shown, the trend polling temperature
//       and humidity every second against velmor-sim at 115200 baud (wire
//       delay on, readings drifting): process CPU share, resident memory and
//       heap in use at start, at end and at its peak; polls made and missed,
//       history lines added.
//   bench_record history [--limit N] [--extra N]
//       The traffic history filled to its line limit with the Traffic history
//       window shown and following, then N more lines: time per appended
//       line (the append itself, and with the window catching up after each
//       line), resident memory at the limit and after the extra lines.
#include "record/bench_record.h"
#include "bench/bench_util.h"
#include "window/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <malloc.h>
#include <string>

using namespace velmor::bench;

namespace {

class FailingMessages : public velmor::MessageBoxes {
public:
    void show(QWidget*, const QString& text) override { fail(text.toStdString()); }
};

void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int trend(const std::string& simPath, double seconds, const std::string& simLog) {
    Simulator sim(simPath, {"--baud", "115200", "--drift-interval", "1000"}, simLog);
    qputenv("VELMOR_COM1", QByteArray::fromStdString(sim.slavePath()));
    FailingMessages messages;
    velmor::MainWindow w(&messages);
    w.show();
    w.Combt->setEditText(QStringLiteral("115200"));
    w.addr->setText(QStringLiteral("1"));
    w.cmdOpenPort->click();
    if (!w.link.MSComm1.PortOpen())
        fail("the port did not open");
    velmor::BenchRecord* record = velmor::BenchRecord::of(w);
    velmor::TrendWindow* window = record->showTrend();
    velmor::TrendPoller& poller = record->trend();
    poller.setPeriodSeconds(1);
    poller.start();
    // Settle: the first polls lay the plot out.
    runFor(5000);
    const long rssStart = statusKb("VmRSS");
    const std::size_t heapStart = mallinfo2().uordblks;
    const std::size_t pollsStart = poller.polls().size();
    const qsizetype linesStart = record->history().lineCount();
    // Memory every minute: a leak climbs all the way, a cache that warms up
    // levels off.
    std::string curve;
    auto addSample = [&curve] {
        char entry[48];
        std::snprintf(entry, sizeof entry, " %ld/%zu", statusKb("VmRSS"),
                      static_cast<std::size_t>(mallinfo2().uordblks / 1024));
        curve += entry;
    };
    addSample();
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, addSample);
    sample.start(60000);
    const std::int64_t c0 = cpuNs();
    const std::int64_t t0 = nowNs();
    runFor(static_cast<int>(seconds * 1000));
    const double cpu = double(cpuNs() - c0) / double(nowNs() - t0) * 100.0;
    sample.stop();
    const long rssEnd = statusKb("VmRSS");
    const std::size_t heapEnd = mallinfo2().uordblks;
    std::printf("trend: VmRSS/heap in use each minute from the start, kB:%s\n", curve.c_str());
    int missed = 0;
    for (const velmor::TrendPoll& p : poller.polls())
        missed += !p.temperature || !p.humidity;
    std::printf("trend: %zu polls in %.0f s, %d missed, window %dx%d\n",
                poller.polls().size() - pollsStart, seconds, missed, window->width(),
                window->height());
    result("trend_seconds", seconds);
    result("trend_polls", double(poller.polls().size() - pollsStart));
    result("trend_missed", missed);
    result("trend_cpu_percent", cpu);
    result("trend_rss_start_kb", double(rssStart));
    result("trend_rss_end_kb", double(rssEnd));
    result("trend_hwm_kb", double(statusKb("VmHWM")));
    // What the record keeps for each poll: the poll itself and its lines in
    // the traffic history (two requests, two answers); the plot keeps none.
    result("trend_heap_start_kb", double(heapStart) / 1024.0);
    result("trend_heap_end_kb", double(heapEnd) / 1024.0);
    result("trend_poll_bytes", double(sizeof(velmor::TrendPoll)));
    result("trend_history_lines", double(record->history().lineCount() - linesStart));
    return 0;
}

velmor::HistoryLine sampleLine(velmor::TrafficHistory& h, int i) {
    static const QByteArray request = QByteArray::fromHex("010300000001840a");
    static const QByteArray reply = QByteArray::fromHex("01030200fa3807");
    velmor::HistoryLine l;
    l.msecs = h.now();
    if (i % 2 == 0) {
        l.kind = velmor::HistoryLine::Kind::Sent;
        l.bytes = request;
    } else {
        // The words ("read temperature → 25.0 °C") are built only when shown.
        l.kind = velmor::HistoryLine::Kind::Received;
        l.bytes = reply;
        l.request = request;
        l.responseMs = 3;
    }
    return l;
}

int history(int limit, int extra) {
    FailingMessages messages;
    velmor::MainWindow w(&messages);
    w.show();
    const long rssEmpty = statusKb("VmRSS");
    velmor::TrafficHistory h(limit);
    velmor::TrafficHistoryWindow window(velmor::BenchRecord::of(w)->host(), h);
    window.show();
    QApplication::processEvents();
    int n = 0;
    // The same with a nearly empty history: what the window's paint costs.
    std::vector<std::int64_t> emptyNs;
    for (int i = 0; i < 200; ++i) {
        velmor::HistoryLine l = sampleLine(h, n++);
        const std::int64_t t = nowNs();
        h.append(std::move(l));
        QApplication::processEvents();
        emptyNs.push_back(nowNs() - t);
    }
    while (h.lineCount() < h.limit())
        h.append(sampleLine(h, n++));
    QApplication::processEvents();
    const long rssFull = statusKb("VmRSS");

    // The append alone, as the link's signals call it several times within
    // one request.
    std::vector<std::int64_t> appendNs;
    appendNs.reserve(static_cast<std::size_t>(extra));
    for (int i = 0; i < extra; ++i) {
        velmor::HistoryLine l = sampleLine(h, n++);
        const std::int64_t t = nowNs();
        h.append(std::move(l));
        appendNs.push_back(nowNs() - t);
    }
    // A line, then the window catching up (layout and paint) before the next.
    std::vector<std::int64_t> shownNs;
    shownNs.reserve(static_cast<std::size_t>(extra / 10));
    for (int i = 0; i < extra / 10; ++i) {
        velmor::HistoryLine l = sampleLine(h, n++);
        const std::int64_t t = nowNs();
        h.append(std::move(l));
        QApplication::processEvents();
        shownNs.push_back(nowNs() - t);
    }
    const long rssAfter = statusKb("VmRSS");
    if (h.lineCount() != limit || !window.following())
        fail("the history is not at its limit, or the window stopped following");
    const Summary a = summarize(appendNs);
    const Summary s = summarize(shownNs);
    std::printf("history: limit %d, +%d lines appended, %d shown one by one\n", limit, extra,
                extra / 10);
    result("history_limit", limit);
    result("history_append_median_us", a.medianUs);
    result("history_append_p99_us", a.p99Us);
    result("history_append_max_us", a.maxUs);
    result("history_shown_median_us", s.medianUs);
    result("history_shown_p99_us", s.p99Us);
    result("history_shown_max_us", s.maxUs);
    result("history_shown_empty_median_us", summarize(emptyNs).medianUs);
    result("history_rss_empty_kb", double(rssEmpty));
    result("history_rss_full_kb", double(rssFull));
    result("history_rss_after_kb", double(rssAfter));
    result("history_bytes_per_line", double(rssFull - rssEmpty) * 1024.0 / limit);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2)
        fail("usage: bench_record trend|history [options]");
    const std::string mode = argv[1];
    std::string sim, simLog = "/dev/null";
    double seconds = 600;
    int limit = int(velmor::TrafficHistory::kDefaultLimit);
    int extra = 20000;
    for (int i = 2; i < argc; ++i) {
        const std::string flag = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                fail(flag + " needs a value");
            return argv[++i];
        };
        if (flag == "--sim")
            sim = value();
        else if (flag == "--sim-log")
            simLog = value();
        else if (flag == "--seconds")
            seconds = std::stod(value());
        else if (flag == "--limit")
            limit = std::stoi(value());
        else if (flag == "--extra")
            extra = std::stoi(value());
        else
            fail("unknown flag " + flag);
    }
    if (mode == "trend") {
        if (sim.empty())
            fail("trend needs --sim PATH");
        return trend(sim, seconds, simLog);
    }
    if (mode == "history")
        return history(limit, extra);
    fail("unknown mode " + mode);
}
