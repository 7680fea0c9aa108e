// The tool's window driven as the operator drives it, on a pseudo-terminal.
//
//   bench_window read   --sim PATH [--reads N] [--block N] [--hidden] [--gap MS]
//       [--baud RATE] [--wire-delay]
//       Read button (temperature) against velmor-sim, click to value shown,
//       in alternating blocks with the same read made by libmodbus against
//       the same simulator, the event loop running for --gap MS between reads (0: until
//       nothing is pending, no sleep). The CPU of a read is counted twice:
//       the click alone, and the click with the event-loop work it leaves
//       behind (repaints, posted events) until the window is idle again.
//       With --wire-delay the simulator takes the wire time of the rate
//       (default 9600) for each request and reply, as a sensor does.
//   bench_window wait   [--waits N] [--hidden]
//       CPU time of a Read click that gets no reply (the 100 ms wait).
//   bench_window stream --sim PATH|--feeder [--seconds S] [--period MS] [--hidden]
//       [--plain]
//       With --plain no window at all: a loop of poll and read on the line,
//       the least any program pays for taking in the same bytes.
//       The window idle while the sensor sends unsolicited frames at
//       115200 baud: CPU share and memory.
#include "bench/bench_util.h"
#include "protocol/crc.h"
#include "window/main_window.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <modbus.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

using namespace velmor::bench;

namespace {

// A message box during a benchmark means something went wrong.
class FailingMessages : public velmor::MessageBoxes {
public:
    void show(QWidget*, const QString& text) override { fail(text.toStdString()); }
};

struct Args {
    std::string mode;
    std::string sim;
    std::string simLog = "/dev/null";
    int reads = 2000;
    int block = 100;
    int waits = 20;
    double seconds = 60;
    int periodMs = 10;
    int gapMs = 0;
    int baud = 9600;
    bool wireDelay = false;
    bool hidden = false;
    bool noMonitor = false;
    bool feeder = false;
    bool plain = false;
};

Args parse(int argc, char** argv) {
    Args a;
    if (argc < 2)
        fail("usage: bench_window read|wait|stream [options]");
    a.mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string flag = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                fail(flag + " needs a value");
            return argv[++i];
        };
        if (flag == "--sim")
            a.sim = value();
        else if (flag == "--sim-log")
            a.simLog = value();
        else if (flag == "--reads")
            a.reads = std::stoi(value());
        else if (flag == "--block")
            a.block = std::stoi(value());
        else if (flag == "--waits")
            a.waits = std::stoi(value());
        else if (flag == "--seconds")
            a.seconds = std::stod(value());
        else if (flag == "--gap")
            a.gapMs = std::stoi(value());
        else if (flag == "--baud")
            a.baud = std::stoi(value());
        else if (flag == "--wire-delay")
            a.wireDelay = true;
        else if (flag == "--period")
            a.periodMs = std::stoi(value());
        else if (flag == "--hidden")
            a.hidden = true;
        else if (flag == "--feeder")
            a.feeder = true;
        else if (flag == "--plain")
            a.plain = true;
        else if (flag == "--no-monitor")
            a.noMonitor = true;
        else
            fail("unknown flag " + flag);
    }
    return a;
}

// The window with COM2 on the given device, port open at baud, station 1.
std::unique_ptr<velmor::MainWindow> openWindow(FailingMessages& messages, const std::string& device,
                                               const QString& baud, bool hidden) {
    qputenv("VELMOR_COM2", QByteArray::fromStdString(device));
    auto w = std::make_unique<velmor::MainWindow>(&messages);
    if (!hidden)
        w->show();
    QCoreApplication::processEvents();
    w->ComboPort->setEditText(QStringLiteral("COM2"));
    w->Combt->setCurrentIndex(w->Combt->findText(baud));
    w->cmdOpenPort->click();
    if (!w->link.MSComm1.PortOpen())
        fail("the window did not open " + device);
    w->addr->setText(QStringLiteral("1"));
    QCoreApplication::processEvents();
    return w;
}

// Lets the window's event loop run for ms; for 0, until nothing is pending
// (posted events, repaints), without sleeping.
void idle(int ms) {
    QEventLoop loop;
    if (ms <= 0) {
        for (int i = 0; i < 20 && loop.processEvents(QEventLoop::AllEvents); ++i) {
        }
        return;
    }
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// One Read click, then the event loop until the window is idle again;
// clickEnd and clickCpu are taken when the click returns. Not inlined, so
// that a profiler can count it alone (callgrind --toggle-collect).
[[gnu::noinline]] void clickAndSettle(QPushButton* button, std::int64_t& clickEnd,
                                      std::int64_t& clickCpu) {
    button->click();
    clickEnd = nowNs();
    clickCpu = cpuNs();
    idle(0);
}

// The same for libmodbus.
[[gnu::noinline]] int modbusRead(modbus_t* ctx, std::uint16_t* value) {
    return modbus_read_registers(ctx, 0, 1, value);
}

int readMode(const Args& a) {
    if (a.sim.empty())
        fail("read needs --sim PATH");
    std::vector<std::string> simArgs{"--steady", "--baud", std::to_string(a.baud)};
    if (!a.wireDelay)
        simArgs.push_back("--no-delay");
    Simulator sim(a.sim, simArgs, a.simLog);
    FailingMessages messages;
    auto w = openWindow(messages, sim.slavePath(), QString::number(a.baud), a.hidden);
    // When the value lands in the box, inside the click.
    std::int64_t shownAt = 0;
    QObject::connect(w->TC, &QLineEdit::textChanged, [&shownAt](const QString& text) {
        if (!text.isEmpty())
            shownAt = nowNs();
    });

    modbus_t* ctx = modbus_new_rtu(sim.slavePath().c_str(), a.baud, 'N', 8, 1);
    if (!ctx)
        fail("modbus_new_rtu failed");
    modbus_set_slave(ctx, 1);

    std::vector<std::int64_t> ours, oursToValue, theirs;
    int ourMisses = 0, theirMisses = 0;
    std::int64_t ourCpu = 0, theirCpu = 0; // warm-up included
    std::int64_t ourAllCpu = 0;            // the click and the work it leaves, warm-up included
    const int warmup = 50;
    std::string ourValue;
    int theirValue = -1;
    // Alternating blocks; each side has the line to itself during its block.
    for (int done = -warmup; done < a.reads;) {
        const int n = done < 0 ? warmup : std::min(a.block, a.reads - done);
        if (!w->link.MSComm1.PortOpen())
            w->cmdOpenPort->click();
        if (a.noMonitor)
            w->link.AllowMonitor = false; // diagnosis only: the monitor gets no lines
        for (int i = 0; i < n; ++i) {
            w->TC->clear();
            idle(a.gapMs); // the window idles between clicks, as it would between operator clicks
            const std::int64_t c0 = cpuNs();
            const std::int64_t t0 = nowNs();
            std::int64_t t1 = 0, c1 = 0;
            clickAndSettle(w->Command8, t1, c1);
            ourCpu += c1 - c0;
            ourAllCpu += cpuNs() - c0;
            if (w->TC->text().isEmpty()) {
                ++ourMisses;
                continue;
            }
            ourValue = w->TC->text().toStdString();
            if (done >= 0) {
                ours.push_back(t1 - t0);
                oursToValue.push_back(shownAt - t0);
            }
        }
        w->cmdClosePort->click();

        if (modbus_connect(ctx) != 0)
            fail(std::string("modbus_connect: ") + modbus_strerror(errno));
        for (int i = 0; i < n; ++i) {
            std::uint16_t v = 0;
            idle(a.gapMs); // the same pause as above
            const std::int64_t c0 = cpuNs();
            const std::int64_t t0 = nowNs();
            const int rc = modbusRead(ctx, &v);
            const std::int64_t t1 = nowNs();
            theirCpu += cpuNs() - c0;
            if (rc != 1) {
                ++theirMisses;
                continue;
            }
            theirValue = v;
            if (done >= 0)
                theirs.push_back(t1 - t0);
        }
        modbus_close(ctx);
        done += n;
    }
    modbus_free(ctx);

    const Summary o = summarize(ours), v = summarize(oursToValue), t = summarize(theirs);
    std::printf("window Read click to value shown (TC=\"%s\"), %zu reads, %d missed: median %.1f "
                "us, p99 %.1f us, mean %.1f us\n",
                ourValue.c_str(), ours.size(), ourMisses, o.medianUs, o.p99Us, o.meanUs);
    const double ourCpuUs = double(ourCpu) / double(ours.size() + warmup + ourMisses) / 1e3;
    const double theirCpuUs = double(theirCpu) / double(theirs.size() + warmup + theirMisses) / 1e3;
    const double ourAllCpuUs = double(ourAllCpu) / double(ours.size() + warmup + ourMisses) / 1e3;
    std::printf("  of which click to the value set in the box: median %.1f us, p99 %.1f us; CPU "
                "%.1f us a read\n",
                v.medianUs, v.p99Us, ourCpuUs);
    std::printf("  the click and the event-loop work it leaves until idle: CPU %.1f us a read\n",
                ourAllCpuUs);
    std::printf("libmodbus modbus_read_registers (value %d), %zu reads, %d missed: median %.1f us, "
                "p99 %.1f us, mean %.1f us; CPU %.1f us a read\n",
                theirValue, theirs.size(), theirMisses, t.medianUs, t.p99Us, t.meanUs, theirCpuUs);
    result("read_median_us", o.medianUs);
    result("read_p99_us", o.p99Us);
    result("read_value_median_us", v.medianUs);
    result("read_value_p99_us", v.p99Us);
    result("read_cpu_us", ourCpuUs);
    result("read_all_cpu_us", ourAllCpuUs);
    result("modbus_cpu_us", theirCpuUs);
    result("read_reads", double(ours.size()));
    result("read_misses", ourMisses);
    result("modbus_median_us", t.medianUs);
    result("modbus_p99_us", t.p99Us);
    result("modbus_reads", double(theirs.size()));
    result("modbus_misses", theirMisses);
    result("read_ratio", o.medianUs / t.medianUs);
    return ourMisses + theirMisses > 0 ? 1 : 0;
}

int waitMode(const Args& a) {
    OwnPty pty; // nobody answers
    FailingMessages messages;
    auto w = openWindow(messages, pty.slavePath, QStringLiteral("9600"), a.hidden);
    std::int64_t cpuTotal = 0, wallTotal = 0;
    w->Command8->click(); // first click, not counted
    while (w->link.state() != velmor::SerialLink::State::Idle)
        idle(10);
    for (int i = 0; i < a.waits; ++i) {
        QCoreApplication::processEvents();
        const std::int64_t c0 = cpuNs(), w0 = nowNs();
        w->Command8->click();
        cpuTotal += cpuNs() - c0;
        wallTotal += nowNs() - w0;
        if (w->link.ReplyFlag)
            fail("a reply came in on a line nobody answers");
        char drain[256];
        pollfd p{pty.master, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0 && ::read(pty.master, drain, sizeof drain) > 0) {
        }
        // The request stays in flight until its response time-out, and the
        // line quiet for the silent interval after it; the next click would
        // only be queued behind it.
        while (w->link.state() != velmor::SerialLink::State::Idle)
            idle(10);
    }
    const double cpuMs = double(cpuTotal) / a.waits / 1e6;
    const double wallMs = double(wallTotal) / a.waits / 1e6;
    std::printf("Read click without reply, %d waits: %.3f ms CPU, %.1f ms wall each\n", a.waits,
                cpuMs, wallMs);
    result("wait_cpu_ms", cpuMs);
    result("wait_wall_ms", wallMs);
    return 0;
}

// The floor for the stream: the line opened raw at 115200 baud and read
// with poll and read as the bytes come.
int plainStream(const std::string& device, double seconds) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fail("cannot open " + device);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B115200);
    ::tcsetattr(fd, TCSANOW, &t);
    const std::int64_t c0 = cpuNs(), w0 = nowNs();
    const std::int64_t end = w0 + static_cast<std::int64_t>(seconds * 1e9);
    std::int64_t bytes = 0;
    char buffer[4096];
    for (std::int64_t now = w0; now < end; now = nowNs()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>((end - now) / 1000000 + 1)) > 0) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                bytes += n;
        }
    }
    const std::int64_t cpu = cpuNs() - c0, wall = nowNs() - w0;
    ::close(fd);
    const double percent = 100.0 * double(cpu) / double(wall);
    std::printf("plain poll and read, %.1f s: %.0f bytes/s, CPU %.2f %% of one core\n",
                double(wall) / 1e9, double(bytes) / (double(wall) / 1e9), percent);
    result("stream_cpu_percent", percent);
    result("stream_seconds", double(wall) / 1e9);
    return bytes > 0 ? 0 : 1;
}

int streamMode(const Args& a) {
    // The line's talker: velmor-sim (its shortest period is 10 ms), or with
    // --feeder a child process that sends the same frame at any period.
    std::unique_ptr<Simulator> sim;
    std::unique_ptr<Feeder> feeder;
    std::string device;
    if (a.feeder) {
        std::vector<std::uint8_t> frame{0x01, 0x03, 0x04, 0x00, 0xFA, 0x02, 0x26};
        const velmor::Checksum crc = velmor::FrameCRC(frame, frame.size());
        frame.push_back(crc.low);
        frame.push_back(crc.high);
        feeder = std::make_unique<Feeder>(frame, a.periodMs * 1000);
        device = feeder->slavePath();
    } else {
        if (a.sim.empty())
            fail("stream needs --sim PATH or --feeder");
        sim = std::make_unique<Simulator>(
            a.sim,
            std::vector<std::string>{"--no-delay", "--steady", "--baud", "115200", "--unsolicited",
                                     std::to_string(a.periodMs)},
            a.simLog);
        device = sim->slavePath();
    }
    if (a.plain)
        return plainStream(device, a.seconds);
    FailingMessages messages;
    auto w = openWindow(messages, device, QStringLiteral("115200"), a.hidden);
    w->Command8->click(); // one request first, as the operator would
    idle(200);

    const long rssStart = statusKb("VmRSS");
    const qint64 bytesStart = w->link.RevData.size() + w->link.droppedBytes();
    long rssMax = rssStart;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout,
                     [&rssMax] { rssMax = std::max(rssMax, statusKb("VmRSS")); });
    sampler.start(500);
    const std::int64_t c0 = cpuNs(), w0 = nowNs();
    idle(static_cast<int>(a.seconds * 1000));
    const std::int64_t cpu = cpuNs() - c0, wall = nowNs() - w0;
    sampler.stop();
    const long rssEnd = statusKb("VmRSS");
    const long hwm = statusKb("VmHWM");
    const qint64 bytes = w->link.RevData.size() + w->link.droppedBytes() - bytesStart;

    const double percent = 100.0 * double(cpu) / double(wall);
    const double rate = double(bytes) / (double(wall) / 1e9);
    std::printf("idle window, unsolicited frames every %d ms at 115200 baud for %.1f s: %.0f "
                "bytes/s received, CPU %.2f %% of one core\n",
                a.periodMs, double(wall) / 1e9, rate, percent);
    std::printf("memory: VmRSS %ld kB at start, %ld kB at end, %ld kB sampled peak, VmHWM %ld kB\n",
                rssStart, rssEnd, rssMax, hwm);
    result("stream_cpu_percent", percent);
    result("stream_seconds", double(wall) / 1e9);
    result("stream_bytes_per_s", rate);
    result("stream_rss_start_kb", double(rssStart));
    result("stream_rss_end_kb", double(rssEnd));
    result("stream_rss_peak_kb", double(rssMax));
    result("stream_hwm_kb", double(hwm));
    return bytes > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const Args a = parse(argc, argv);
    QApplication app(argc, argv);
    if (a.mode == "read")
        return readMode(a);
    if (a.mode == "wait")
        return waitMode(a);
    if (a.mode == "stream")
        return streamMode(a);
    fail("unknown mode " + a.mode);
}
