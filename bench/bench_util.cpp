/*
 * Supplies the benchmark programs with timing and memory figures, and with a far end for the
 * serial line under test. Clock differences in nanoseconds go through summarize and come out in
 * microseconds; result prints the figures. The far end is a child process (Simulator, Feeder) or a
 * thread of this process (AnsweringPeer) on a master descriptor it only borrows, so the descriptor
 * must outlive it. Constructors return with the far end running, destructors stop it and wait for
 * it, and set-up errors end the program through fail.
 */
#include "bench/bench_util.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <numeric>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace velmor::bench {

namespace {

std::int64_t clockNs(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

} // namespace

std::int64_t nowNs() {
    return clockNs(CLOCK_MONOTONIC);
}

// Threads of this process count too, such as an AnsweringPeer or a Simulator's drain; child
// processes do not.
std::int64_t cpuNs() {
    return clockNs(CLOCK_PROCESS_CPUTIME_ID);
}

Summary summarize(std::vector<std::int64_t> ns) {
    Summary s;
    if (ns.empty())
        return s;
    std::sort(ns.begin(), ns.end());
    // With 10 values, q 0.5 gives k = 5, the fifth smallest, and q 0.99 gives ceil(9.9) = 10, the
    // largest. An even count is not averaged.
    auto rank = [&ns](double q) {
        // Nearest rank: the smallest value with at least q of the values at or below it.
        const auto k = static_cast<std::size_t>(std::max(1.0, std::ceil(q * double(ns.size()))));
        return double(ns[std::min(k, ns.size()) - 1]) / 1000.0;
    };
    s.medianUs = rank(0.5);
    s.p99Us = rank(0.99);
    s.meanUs =
        double(std::accumulate(ns.begin(), ns.end(), std::int64_t{0})) / double(ns.size()) / 1000.0;
    s.minUs = double(ns.front()) / 1000.0;
    s.maxUs = double(ns.back()) / 1000.0;
    return s;
}

long statusKb(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long value = -1;
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        // The colon check demands the whole field name, so a mere prefix of a longer one does not
        // match.
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
            value = std::strtol(line + n + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return value;
}

void result(const std::string& name, double value) {
    // Six significant digits: 1234567 comes out as 1.23457e+06.
    std::printf("result %s %.6g\n", name.c_str(), value);
    std::fflush(stdout);
}

void fail(const std::string& why) {
    std::fprintf(stderr, "benchmark failed: %s\n", why.c_str());
    std::exit(1);
}

Simulator::Simulator(const std::string& program, const std::vector<std::string>& args,
                     const std::string& logPath) {
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the child; the adddup2 copy on its stdout stays
    // open, as dup2 does not carry the flag over.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        fail("pipe: " + std::string(std::strerror(errno)));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (rc != 0)
        fail("cannot start " + program + ": " + std::strerror(rc));
    out_ = pipeFds[0];
    // The first line is the slave path.
    char c = 0;
    // Also ends at end of file, so a child that exits without printing leaves the path empty.
    while (::read(out_, &c, 1) == 1 && c != '\n')
        slavePath_.push_back(c);
    if (slavePath_.empty())
        fail(program + " printed no device path (see " + logPath + ")");
    // Whatever else it prints is read and dropped, so it never blocks on a full pipe.
    drain_ = std::thread([fd = out_] {
        char buf[4096];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
    });
}

Simulator::~Simulator() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // The child's exit closes its end of the pipe, which ends the drain's read loop. Joining
    // before the close keeps the thread from reading a descriptor number that may have been
    // reused.
    if (drain_.joinable())
        drain_.join();
    if (out_ >= 0)
        ::close(out_);
}

OwnPty::OwnPty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        fail("cannot make a pseudo-terminal");
    slavePath = ::ptsname(master);
    // Raw mode stops the line from echoing the master's bytes back or translating them.
    termios tio{};
    ::tcgetattr(master, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(master, TCSANOW, &tio);
}

OwnPty::~OwnPty() {
    if (master >= 0)
        ::close(master);
}

// thread_ is declared last in the class, so the other members are ready before run starts.
AnsweringPeer::AnsweringPeer(int master, std::vector<std::uint8_t> reply, int holdMs)
    : master_(master), reply_(std::move(reply)), holdMs_(holdMs), thread_([this] { run(); }) {}

AnsweringPeer::~AnsweringPeer() {
    stop_ = true;
    thread_.join();
}

void AnsweringPeer::run() {
    std::uint8_t buf[256];
    std::size_t have = 0;
    while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        // The 20 ms time-out lets a quiet line notice stop_.
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const ssize_t n = ::read(master_, buf + have, sizeof buf - have);
        if (n <= 0)
            continue;
        have += static_cast<std::size_t>(n);
        // Requests are told apart by length alone. 19 bytes make two replies and leave 3 bytes for
        // the next read; fewer than 8 ever remain, so the buffer always has room.
        while (have >= 8) {
            std::memmove(buf, buf + 8, have - 8);
            have -= 8;
            if (holdMs_ > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(holdMs_));
            if (answering && ::write(master_, reply_.data(), reply_.size()) !=
                                 static_cast<ssize_t>(reply_.size()))
                std::fprintf(stderr, "peer: short write\n");
        }
    }
}

Feeder::Feeder(std::vector<std::uint8_t> frame, int periodUs) {
    pid_ = ::fork();
    if (pid_ < 0)
        fail("fork failed");
    // Only the parent returns; the child stays in the loop below and leaves by _exit or a signal,
    // never running the parent's destructors.
    if (pid_ > 0)
        return;
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        // Each deadline builds on the last one, not on the current time, so late wake-ups do not
        // add up.
        next.tv_nsec += static_cast<long>(periodUs) * 1000;
        // Carries whole seconds, as tv_nsec must stay below 1e9: 995,000,000 plus 10,000,000
        // becomes 5,000,000 and one more second.
        while (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            ++next.tv_sec;
        }
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        // Nothing is lost on a full line: the write waits, as a UART would.
        if (::write(pty_.master, frame.data(), frame.size()) < 0 && errno != EINTR)
            ::_exit(0);
    }
}

Feeder::~Feeder() {
    // The child is reaped here, before pty_ closes the master as a member.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

} // namespace velmor::bench
