// The command line against its yardsticks, on velmor-sim.
//
//   bench_cli read --sim PATH --velmor PATH [--runs N] [--sim-log FILE]
//       One `velmor read temperature` process, start to exit, against one
//       `mbpoll -1` process reading the same register, alternating, on the
//       same simulator (wire delay off: what is left is each program's own
//       cost of starting, opening the port and asking).
//   bench_cli poll --sim PATH --velmor PATH [--reads N] [--rounds R] [--sim-log FILE]
//       `velmor watch --every 0` at 115200 baud, the simulator waiting the
//       wire time of request and reply (no turnaround), against a loop of
//       modbus_read_registers of libmodbus on the same line: time per read,
//       and its ratio to the wire time of request and reply.
//   bench_cli scan --sim PATH --velmor PATH [--stations N] [--rate RATE] [--sim-log FILE]
//       `velmor scan` of stations 1..N with default options, three sensors
//       on the line (3, 7, 11), the simulator waiting the wire time: the
//       time, against its listening alone.
#include "bench/bench_util.h"
#include "protocol/wire_time.h"
#include "road/answer_window.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <modbus.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace velmor::bench;

namespace {

struct Args {
    std::string mode;
    std::string sim;
    std::string velmor;
    std::string simLog = "/dev/null";
    int runs = 200;
    int reads = 2000;
    int rounds = 3;
    int stations = 247;
    int rate = 9600;
};

Args parse(int argc, char** argv) {
    Args a;
    if (argc < 2)
        fail("usage: bench_cli read|poll|scan --sim PATH --velmor PATH [...]");
    a.mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                fail(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--sim")
            a.sim = value();
        else if (arg == "--velmor")
            a.velmor = value();
        else if (arg == "--sim-log")
            a.simLog = value();
        else if (arg == "--stations")
            a.stations = std::stoi(value());
        else if (arg == "--rate")
            a.rate = std::stoi(value());
        else if (arg == "--runs")
            a.runs = std::stoi(value());
        else if (arg == "--reads")
            a.reads = std::stoi(value());
        else if (arg == "--rounds")
            a.rounds = std::stoi(value());
        else
            fail("unknown argument " + arg);
    }
    if (a.sim.empty() || a.velmor.empty())
        fail("--sim and --velmor are needed");
    return a;
}

// Runs the program to its end, output dropped (or written to out and err);
// the wall time in ns.
std::int64_t timedRun(const std::vector<std::string>& args, const std::string& out = "/dev/null",
                      const std::string& err = "/dev/null") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const std::int64_t t0 = nowNs();
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        fail("cannot start " + args[0] + ": " + std::strerror(rc));
    int status = 0;
    waitpid(pid, &status, 0);
    const std::int64_t t1 = nowNs();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(args[0] + " failed (exit " + std::to_string(WEXITSTATUS(status)) + ")");
    return t1 - t0;
}

int readBench(const Args& a) {
    Simulator sim(a.sim, {"--steady", "--no-delay"}, a.simLog);
    const std::vector<std::string> ours{a.velmor, "--port", sim.slavePath(), "read", "temperature"};
    const std::vector<std::string> theirs{
        "mbpoll", "-m", "rtu", "-b", "9600", "-P", "none", "-d", "8",  "-s",  "1",
        "-a",     "1",  "-t",  "4",  "-r",   "0",  "-0",   "-1", "-o", "0.5", sim.slavePath()};
    std::vector<std::int64_t> o, t;
    for (int i = -5; i < a.runs; ++i) { // the first runs fill the caches
        const std::int64_t x = timedRun(ours);
        const std::int64_t y = timedRun(theirs);
        if (i >= 0) {
            o.push_back(x);
            t.push_back(y);
        }
    }
    const Summary so = summarize(o), st = summarize(t);
    std::printf("velmor read temperature, %d runs: median %.2f ms, p99 %.2f ms\n", a.runs,
                so.medianUs / 1e3, so.p99Us / 1e3);
    std::printf("mbpoll -1 (same register), %d runs: median %.2f ms, p99 %.2f ms\n", a.runs,
                st.medianUs / 1e3, st.p99Us / 1e3);
    result("cli_read_runs", a.runs);
    result("cli_read_ms", so.medianUs / 1e3);
    result("mbpoll_read_ms", st.medianUs / 1e3);
    result("cli_read_ratio", so.medianUs / st.medianUs);
    return 0;
}

int pollBench(const Args& a) {
    constexpr int kRate = 115200;
    Simulator sim(a.sim, {"--steady", "--baud", std::to_string(kRate), "--turnaround", "0"},
                  a.simLog);
    const int rows = a.reads / 2; // a row is a temperature and a humidity read
    const std::vector<std::string> ours{a.velmor,
                                        "--port",
                                        sim.slavePath(),
                                        "--rate",
                                        std::to_string(kRate),
                                        "watch",
                                        "--every",
                                        "0",
                                        "--count",
                                        std::to_string(rows),
                                        "--format",
                                        "csv"};
    modbus_t* ctx = modbus_new_rtu(sim.slavePath().c_str(), kRate, 'N', 8, 1);
    if (!ctx)
        fail("modbus_new_rtu failed");
    modbus_set_slave(ctx, 1);

    std::vector<std::int64_t> o, t;
    for (int round = 0; round < a.rounds; ++round) {
        o.push_back(timedRun(ours) / (2 * rows));
        if (modbus_connect(ctx) != 0)
            fail(std::string("modbus_connect: ") + modbus_strerror(errno));
        const std::int64_t t0 = nowNs();
        for (int i = 0; i < rows; ++i) {
            std::uint16_t v = 0;
            // The same two registers velmor watch reads.
            if (modbus_read_registers(ctx, 0x0000, 1, &v) != 1 ||
                modbus_read_registers(ctx, 0x000B, 1, &v) != 1)
                fail(std::string("modbus_read_registers: ") + modbus_strerror(errno));
        }
        t.push_back((nowNs() - t0) / (2 * rows));
        modbus_close(ctx);
    }
    modbus_free(ctx);
    const Summary so = summarize(o), st = summarize(t);
    const double wireUs = 1e6 * (8 + 7) * velmor::kBitsPerByte / kRate;
    std::printf("velmor watch --every 0 at %d baud, %d reads x %d rounds (process start to exit): "
                "median %.1f us a read\n",
                kRate, 2 * rows, a.rounds, so.medianUs);
    std::printf("libmodbus modbus_read_registers loop, same reads: median %.1f us a read\n",
                st.medianUs);
    std::printf("wire time of request and reply: %.1f us\n", wireUs);
    result("cli_poll_reads", 2 * rows);
    result("cli_poll_us", so.medianUs);
    result("modbus_poll_us", st.medianUs);
    result("cli_poll_ratio", so.medianUs / st.medianUs);
    result("wire_us", wireUs);
    result("cli_poll_wire_ratio", so.medianUs / wireUs);
    result("modbus_poll_wire_ratio", st.medianUs / wireUs);
    return 0;
}

std::string fileText(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// velmor scan of stations 1..N with three sensors on the line (3, 7, 11),
// default options, against its listening alone: the answer window of each
// station as the scan's rule gives it (road/answer_window.h: the unheard
// window for stations 1 and 2, then the window learnt from the line, which
// the scan reports), each counted from the request's write, so that the
// request's wire time lies within it. No scan that waits out each absent
// station's window can beat that.
int scanBench(const Args& a) {
    Simulator sim(a.sim, {"--steady", "--baud", std::to_string(a.rate), "--station", "3,7,11"},
                  a.simLog);
    const std::vector<std::string> scan{
        a.velmor,   "--port", sim.slavePath(), "--rate",     std::to_string(a.rate),
        "--format", "csv",    "scan",          "--stations", "1-" + std::to_string(a.stations)};
    // What the scan printed, beside the simulator's log.
    const std::string base = a.simLog == "/dev/null" ? "/tmp/velmor-bench-scan" : a.simLog;
    const std::string outPath = base + ".scan-out", errPath = base + ".scan-err";
    const double ms = static_cast<double>(timedRun(scan, outPath, errPath)) / 1e6;
    const std::string found = fileText(outPath), said = fileText(errPath);
    if (found != "station,id\n3,20260417\n7,20260418\n11,20260419\n")
        fail("the scan did not find the three sensors:\n" + found + said);
    // "... (answer window 60 ms; the slowest answer 20 ms)"
    const auto at = said.rfind("(answer window ");
    if (at == std::string::npos)
        fail("the scan did not say its answer window:\n" + said);
    const double learnt = std::stod(said.substr(at + 15));
    const velmor::road::AnswerWindow unheard(velmor::road::Line(a.rate));
    const double first = static_cast<double>(unheard.windowMs(8, 9));
    const double floorMs = 2 * first + (a.stations - 2) * learnt;
    std::printf("velmor scan of stations 1-%d at %d baud, 3 sensors: %.2f s; listening alone "
                "(2 x %.0f ms before the first answer, then %d x %.0f ms): %.2f s\n",
                a.stations, a.rate, ms / 1e3, first, a.stations - 2, learnt, floorMs / 1e3);
    result("scan_s", ms / 1e3);
    result("scan_floor_s", floorMs / 1e3);
    result("scan_ratio", ms / floorMs);
    result("scan_window_ms", learnt);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const Args a = parse(argc, argv);
    if (a.mode == "read")
        return readBench(a);
    if (a.mode == "poll")
        return pollBench(a);
    if (a.mode == "scan")
        return scanBench(a);
    fail("unknown mode " + a.mode);
}
