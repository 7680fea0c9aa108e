// Small helpers shared by the benchmark programs: clocks, percentiles, the
// process's own memory figures, and starting velmor-sim on a pseudo-terminal.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace velmor::bench {

// Monotonic wall clock and this process's CPU time (all threads), in ns.
std::int64_t nowNs();
std::int64_t cpuNs();

struct Summary {
    double medianUs = 0;
    double p99Us = 0;
    double meanUs = 0;
    double minUs = 0;
    double maxUs = 0;
};
// Nearest-rank median and 99th percentile of durations in ns, given in us.
Summary summarize(std::vector<std::int64_t> ns);

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), -1 when missing.
long statusKb(const char* field);

// One figure for bench/run: "result NAME VALUE" on stdout.
void result(const std::string& name, double value);

// velmor-sim started with the given arguments; its first stdout line is the
// slave end of its pseudo-terminal. Its log goes to logPath. Stopped (SIGTERM,
// then waited for) when this object goes.
class Simulator {
public:
    Simulator(const std::string& program, const std::vector<std::string>& args,
              const std::string& logPath);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    const std::string& slavePath() const { return slavePath_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string slavePath_;
    std::thread drain_;
};

// A pseudo-terminal made in this process (raw); the slave path goes to the
// program under test, the master stays here.
struct OwnPty {
    OwnPty();
    ~OwnPty();
    OwnPty(const OwnPty&) = delete;
    OwnPty& operator=(const OwnPty&) = delete;
    int master = -1;
    std::string slavePath;
};

// A sensor that only talks: a child process writing frame on the master end
// of its own pseudo-terminal every periodUs, paced on the monotonic clock,
// until this object goes. The child is a separate process so that its CPU
// time is not counted as the program's.
class Feeder {
public:
    Feeder(std::vector<std::uint8_t> frame, int periodUs);
    ~Feeder();
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;

    const std::string& slavePath() const { return pty_.slavePath; }

private:
    OwnPty pty_;
    pid_t pid_ = -1;
};

// Answers every 8-byte request on the master end of a pseudo-terminal with
// reply, holdMs after the request came in (0: at once), while answering is
// on; a thread of this process.
class AnsweringPeer {
public:
    AnsweringPeer(int master, std::vector<std::uint8_t> reply, int holdMs = 0);
    ~AnsweringPeer();
    AnsweringPeer(const AnsweringPeer&) = delete;
    AnsweringPeer& operator=(const AnsweringPeer&) = delete;
    std::atomic<bool> answering{true};

private:
    void run();
    int master_;
    std::vector<std::uint8_t> reply_;
    int holdMs_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Fails the benchmark with a message on stderr.
[[noreturn]] void fail(const std::string& why);

} // namespace velmor::bench
