// velmor-sim: a simulated VELMOR sensor on a pseudo-terminal (see --help).
#include "sim/line_settings.h"
#include "sim/modbus_tcp_server.h"
#include "sim/options.h"
#include "sim/pty.h"
#include "sim/simulator.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Written by the signal handler and read by the serving loops, hence the one integer type that a
// handler may portably set.
volatile std::sig_atomic_t gStop = 0;

void onSignal(int) {
    gStop = 1;
}

// Points `path` at `target`, replacing a symbolic link but nothing else.
bool makeLink(const std::string& path, const std::string& target, std::string& error) {
    struct stat st {};
    // lstat looks at the link itself, not at what it points to, so a dangling link can be replaced
    // too. A path that does not exist passes as well.
    if (lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        error = "refusing to replace " + path + ": it exists and is not a symbolic link";
        return false;
    }
    // The link is made under a temporary name beside the final one and renamed over it, so the
    // path never goes missing in between. The process ID keeps two running simulators from using
    // the same temporary name.
    const std::string temporary = path + ".velmor-sim." + std::to_string(getpid());
    // A leftover of that name would make symlink() fail with EEXIST.
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0 ||
        rename(temporary.c_str(), path.c_str()) != 0) {
        // The text is built before the unlink below, which may change errno.
        error = "cannot make the link " + path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Removes the link if it still points at our device.
void removeLink(const std::string& path, const std::string& target) {
    char buffer[4096];
    // readlink writes no terminator, so the text is built from the returned length. A link that
    // someone has since pointed elsewhere differs from the target and stays.
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (n >= 0 && std::string(buffer, static_cast<std::size_t>(n)) == target)
        unlink(path.c_str());
}

// SIGTERM, SIGINT and SIGHUP only set gStop, and only while waiting (the
// returned mask): none is lost between a check of gStop and the wait.
sigset_t catchSignals() {
    sigset_t blocked, waitMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGHUP);
    // Blocks the three signals before their handlers are installed and saves the previous mask,
    // from which the wait mask is made by taking the three out.
    sigprocmask(SIG_BLOCK, &blocked, &waitMask);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGHUP);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // A write to a peer that has gone then fails with EPIPE instead of ending the program.
    std::signal(SIGPIPE, SIG_IGN);
    return waitMask;
}

} // namespace

// Exit code 2 stands for bad arguments and 1 for a failed setup; after that the code comes from
// whichever loop served, the TCP gateway or the pseudo-terminal.
int main(int argc, char** argv) {
    using namespace velmor::sim;
    const std::vector<std::string> args(argv + 1, argv + argc);
    ParsedArguments parsed = parseArguments(args);
    if (!parsed.ok()) {
        std::fprintf(stderr, "velmor-sim: %s\nTry 'velmor-sim --help'.\n", parsed.error.c_str());
        return 2;
    }
    Options& options = parsed.options;
    if (options.help) {
        std::fputs(helpText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::puts("velmor-sim " VELMOR_VERSION);
        return 0;
    }

    std::FILE* logFile = stderr;
    if (!options.logPath.empty()) {
        logFile = std::fopen(options.logPath.c_str(), "w");
        if (!logFile) {
            std::fprintf(stderr, "velmor-sim: cannot write the log %s: %s\n",
                         options.logPath.c_str(), std::strerror(errno));
            return 1;
        }
    }

    std::string error;
    if (options.listen) {
        std::uint16_t port = 0;
        const int listener = listenOn(*options.listen, error, port);
        if (listener < 0) {
            std::fprintf(stderr, "velmor-sim: %s\n", error.c_str());
            return 1;
        }
        const sigset_t waitMask = catchSignals();
        Logger log(logFile);
        const std::string& host = options.listen->host;
        const bool bracket = host.find(':') != std::string::npos;
        std::string stations = std::to_string(options.sensor.station());
        for (const std::uint16_t more : options.moreStations)
            stations += "," + std::to_string(more);
        log.line("sensor: station " + stations + ", behind a Modbus TCP gateway on port " +
                 std::to_string(port));
        std::printf("modbus-tcp://%s%s%s:%u\n", bracket ? "[" : "", host.c_str(),
                    bracket ? "]" : "", static_cast<unsigned>(port));
        // Into a pipe stdout is block-buffered, so without the flush a program waiting for the
        // address would not see it while the server runs.
        std::fflush(stdout);
        const int code = serveModbusTcp(options, listener, log, gStop, waitMask);
        close(listener);
        if (logFile != stderr)
            std::fclose(logFile);
        return code;
    }
    std::optional<Pty> pty = openPty(error);
    if (!pty) {
        std::fprintf(stderr, "velmor-sim: cannot open a pseudo-terminal: %s\n", error.c_str());
        return 1;
    }
    // Until a client sets its own, the line runs raw at the sensor's rate.
    LineSettings initial;
    initial.rate = options.sensor.baudRate().value_or(9600);
    // Not fatal: the simulator goes on with the line as it is.
    if (!setRawLine(pty->slave, initial))
        std::fprintf(stderr, "velmor-sim: cannot set the line up: %s\n", std::strerror(errno));

    if (!options.linkPath.empty() && !makeLink(options.linkPath, pty->slavePath, error)) {
        std::fprintf(stderr, "velmor-sim: %s\n", error.c_str());
        return 1;
    }

    const sigset_t waitMask = catchSignals();

    // Copied because options and *pty are moved into the simulator below, while both paths are
    // still needed for the clean-up.
    const std::string slavePath = pty->slavePath;
    const std::string linkPath = options.linkPath;
    int code = 0;
    {
        // The block ends the simulator first and then the logger, both before the log file is
        // closed.
        Logger log(logFile);
        // Watches the slave for clients from here on, so it comes before the
        // path is made known.
        Simulator simulator(std::move(options), std::move(*pty), log);
        std::printf("%s\n", slavePath.c_str());
        std::fflush(stdout);
        code = simulator.run(gStop, waitMask);
    }
    if (!linkPath.empty())
        removeLink(linkPath, slavePath);
    if (logFile != stderr)
        std::fclose(logFile);
    return code;
}
