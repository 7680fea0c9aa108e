// A read through each network transport on loopback against the same read
// over a pseudo-terminal: velmor-sim (wire delay off) behind ser2net raw
// (tcp://), behind ser2net telnet with RFC 2217 (rfc2217://), and as its own
// Modbus TCP gateway (modbus-tcp://), each read a request of two registers
// written through the serial layer's network device and waited for until
// the whole answer is in; the pseudo-terminal read made with plain system
// calls, and through ser2net raw (the floor the server itself sets); and
// the loopback round trip of a small message (an echo thread), the
// time the network adds at the least. Blocks of 100 reads go round the
// transports in turn so that the machine's moods fall on all of them.
//
//   bench_network --sim PATH [--reads N] [--sim-log DIR]
#include "bench/bench_util.h"
#include "serial/network_device.h"

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program; it lets posix_spawnp() hand ser2net this process's
// environment.
extern char** environ;

using namespace velmor::bench;
namespace serial = velmor::serial;

namespace {

const std::uint8_t kRequest[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B};
// Address, function, byte count, two registers of 2 bytes and the CRC: 1 + 1 + 1 + 4 + 2 = 9.
constexpr std::size_t kReplyLength = 9;

// Binds to port 0, so the kernel picks an unused port, and reads the number back with
// getsockname(). The socket is closed before returning, so the number is a choice, not a
// reservation.
std::uint16_t freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

// Probes by making a real connection and dropping it at once, so the server sees a short-lived
// client for each successful call.
bool listening(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// ser2net on one pseudo-terminal, raw or telnet with RFC 2217, its
// character delay off (it would hold bytes back to gather more).
class Ser2net {
public:
    // Returns only once ser2net accepts connections, so port() can be connected to straight away.
    // The device has to exist already and must outlast this object.
    Ser2net(const std::string& device, bool rfc2217) {
        char dir[] = "/tmp/velmor-bench-ser2net-XXXXXX";
        if (!mkdtemp(dir))
            fail("mkdtemp failed");
        dir_ = dir;
        port_ = freePort();
        const std::string config = dir_ + "/ser2net.yaml";
        std::FILE* f = std::fopen(config.c_str(), "w");
        if (!f)
            fail("cannot write " + config);
        // With kickolduser a new connection replaces the present one, so a connection left by the
        // listening() probe cannot keep the real client off the line.
        std::fprintf(f,
                     "connection: &line\n  accepter: %s,127.0.0.1,%u\n"
                     "  connector: serialdev,%s,9600n81,local\n"
                     "  options:\n    kickolduser: true\n    chardelay: false\n",
                     rfc2217 ? "telnet(rfc2217),tcp" : "tcp", unsigned(port_), device.c_str());
        std::fclose(f);
        const std::string pidFile = dir_ + "/pid";
        // -n keeps ser2net in the foreground: pid_ is then the server itself, which the destructor
        // can signal and wait for.
        std::vector<std::string> args{"ser2net", "-n", "-u", "-c", config, "-P", pidFile};
        // These pointers lead into the strings of args, which must stay unchanged until the
        // process is started.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "ser2net", nullptr, nullptr, argv.data(), environ) != 0)
            fail("cannot start ser2net");
        // Up to 250 tries 20 ms apart, about 5 s in all; the check after the loop tells success
        // from running out of tries.
        for (int i = 0; i < 250 && !listening(port_); ++i)
            usleep(20000);
        if (!listening(port_))
            fail("ser2net does not listen");
    }
    // Waits for ser2net to end before removing its files. rmdir() takes only an empty directory,
    // so the configuration and the pid file go first.
    ~Ser2net() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        unlink((dir_ + "/ser2net.yaml").c_str());
        unlink((dir_ + "/pid").c_str());
        rmdir(dir_.c_str());
    }
    std::uint16_t port() const { return port_; }

private:
    std::string dir_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// Echoes every byte on one loopback connection.
class EchoServer {
public:
    // Binds and listens before the thread starts, so port() is valid on return and a client may
    // connect before accept() is reached; the kernel queues it.
    EchoServer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener_, 1);
        socklen_t length = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            const int fd = accept(listener_, nullptr, nullptr);
            const int on = 1;
            // Without this, Nagle's algorithm could hold back a small echo and the round trip
            // would measure that wait too.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            char buffer[256];
            for (;;) {
                const ssize_t n = read(fd, buffer, sizeof buffer);
                if (n <= 0 || write(fd, buffer, std::size_t(n)) != n)
                    break;
            }
            close(fd);
        });
    }
    // The thread ends only after a client has connected and gone, so join() blocks until then;
    // main() shuts its end down before this runs.
    ~EchoServer() {
        thread_.join();
        close(listener_);
    }
    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// write, then poll and read until `length` bytes are in.
bool rawExchange(int fd, std::size_t length) {
    if (write(fd, kRequest, sizeof kRequest) != sizeof kRequest)
        return false;
    std::uint8_t buf[64];
    std::size_t have = 0;
    while (have < length) {
        pollfd p{fd, POLLIN, 0};
        // The 500 ms start anew with each wait, whereas deviceExchange() sets one deadline for the
        // whole reply.
        if (poll(&p, 1, 500) <= 0)
            return false;
        const ssize_t n = read(fd, buf + have, sizeof buf - have);
        if (n <= 0)
            return false;
        // Only the number of bytes counts towards success; their content is not compared.
        have += std::size_t(n);
    }
    return true;
}

// The caller owns the descriptor. Nagle's algorithm is off here as in EchoServer, so neither end
// delays small messages.
int connectTo(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        fail("cannot connect to port " + std::to_string(port));
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// The counterpart of rawExchange() through the serial layer, with the same request and the same
// count of reply bytes, so the difference in time is the layer's and its transport's. write()
// returns something that tests true on failure.
bool deviceExchange(serial::Device& device) {
    if (device.write(kRequest))
        return false;
    std::uint8_t buf[64];
    std::size_t have = 0;
    const std::int64_t deadline = serial::monotonicMs() + 500;
    while (have < kReplyLength) {
        const serial::ReadResult r =
            device.waitRead(std::span(buf + have, sizeof buf - have), deadline);
        // A wait that brings no bytes counts as a failure, which also keeps the loop from spinning
        // after the deadline.
        if (r.error || r.count == 0)
            return false;
        have += r.count;
    }
    return true;
}

// Ends the program through fail() if the address gives no device or the device does not open, so
// callers get an open device they own.
std::unique_ptr<serial::Device> openDevice(const std::string& address) {
    auto device = serial::makeNetworkDevice(address);
    if (!device)
        fail("no device for " + address);
    if (const auto failed = device->open(address, serial::LineSettings{}))
        fail("cannot open " + address + ": " + failed->systemText);
    return device;
}

} // namespace

int main(int argc, char** argv) {
    std::string sim;
    std::string logDir = ".";
    int reads = 2000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--sim")
            sim = argv[i + 1];
        else if (flag == "--reads")
            reads = std::atoi(argv[i + 1]);
        else if (flag == "--sim-log")
            logDir = argv[i + 1];
        else
            fail("unknown argument " + flag);
    }
    if (sim.empty())
        fail("usage: bench_network --sim PATH [--reads N] [--sim-log DIR]");
    // A write to a connection the server has closed then returns an error, which the exchange
    // reports as a failed read, instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> quiet{"--steady", "--no-delay"};

    // Each transport has a simulator of its own, so no two clients share a line. These are
    // declared before the Ser2net objects and so destroyed after them: each server stops while its
    // pseudo-terminal's simulator still exists.
    Simulator onPty(sim, quiet, logDir + "/network-pty.velmor-sim.log");
    Simulator behindRaw(sim, quiet, logDir + "/network-tcp.velmor-sim.log");
    Simulator behindPlain(sim, quiet, logDir + "/network-tcp-plain.velmor-sim.log");
    Simulator behindTelnet(sim, quiet, logDir + "/network-rfc2217.velmor-sim.log");
    std::vector<std::string> gatewayArgs = quiet;
    gatewayArgs.insert(gatewayArgs.end(), {"--listen", "modbus-tcp:0"});
    Simulator gateway(sim, gatewayArgs, logDir + "/network-modbus-tcp.velmor-sim.log");
    Ser2net raw(behindRaw.slavePath(), false);
    Ser2net telnet(behindTelnet.slavePath(), true);
    Ser2net plain(behindPlain.slavePath(), false);
    EchoServer echo;

    const int pty = open(onPty.slavePath().c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    tcgetattr(pty, &tio);
    // Raw mode is needed because a terminal otherwise gathers input into lines and translates some
    // characters, and a binary reply might never be delivered.
    cfmakeraw(&tio);
    cfsetspeed(&tio, B9600);
    tcsetattr(pty, TCSANOW, &tio);
    const int echoFd = connectTo(echo.port());
    const int plainFd = connectTo(plain.port());
    auto tcp = openDevice("tcp://127.0.0.1:" + std::to_string(raw.port()));
    auto rfc2217 = openDevice("rfc2217://127.0.0.1:" + std::to_string(telnet.port()));
    // For the gateway slavePath() gives a network address rather than a device path, and it is
    // passed on as it stands.
    auto modbusTcp = openDevice(gateway.slavePath());

    struct Case {
        const char* name;
        std::function<bool()> read;
        std::vector<std::int64_t> ns;
    };
    // The order matters: the ratios at the end pick medians by index, from 0 for pty to 5 for
    // modbus_tcp. The lambdas hold references to the descriptors and devices above, so they may
    // run only while those are open.
    std::array<Case, 6> cases{{
        {"pty", [&] { return rawExchange(pty, kReplyLength); }, {}},
        {"rtt", [&] { return rawExchange(echoFd, sizeof kRequest); }, {}},
        {"tcp_plain", [&] { return rawExchange(plainFd, kReplyLength); }, {}},
        {"tcp", [&] { return deviceExchange(*tcp); }, {}},
        {"rfc2217", [&] { return deviceExchange(*rfc2217); }, {}},
        {"modbus_tcp", [&] { return deviceExchange(*modbusTcp); }, {}},
    }};
    // A few reads each before timing: connections and caches warm.
    for (Case& c : cases)
        for (int i = 0; i < 20; ++i)
            if (!c.read())
                fail(std::string("warm-up read failed: ") + c.name);
    constexpr int kBlock = 100;
    // Reads are rounded up to whole blocks: --reads 250 makes three rounds and 300 timed reads per
    // case, which is why net_reads is taken from the recorded times.
    for (int done = 0; done < reads; done += kBlock)
        for (Case& c : cases)
            for (int i = 0; i < kBlock; ++i) {
                const std::int64_t start = nowNs();
                if (!c.read())
                    fail(std::string("read failed: ") + c.name);
                c.ns.push_back(nowNs() - start);
            }
    // Makes the echo thread's read() return 0 so that it leaves its loop; without it the join in
    // ~EchoServer() would wait forever.
    shutdown(echoFd, SHUT_RDWR);
    close(echoFd);
    close(plainFd);
    close(pty);

    std::array<double, 6> median{};
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Summary s = summarize(cases[k].ns);
        median[k] = s.medianUs;
        result(std::string("net_") + cases[k].name + "_median_us", s.medianUs);
        result(std::string("net_") + cases[k].name + "_p99_us", s.p99Us);
    }
    // The least a networked read could take: the pseudo-terminal read plus one loopback round
    // trip. With medians of 100 us and 20 us the floor is 120 us, and a tcp median of 180 us gives
    // a ratio of 1.5.
    const double floor = median[0] + median[1];
    result("net_reads", double(cases[0].ns.size()));
    result("net_tcp_ratio", median[3] / floor);
    result("net_rfc2217_ratio", median[4] / floor);
    result("net_modbus_tcp_ratio", median[5] / floor);
    result("net_tcp_plain_ratio", median[2] / floor);
    // Both sides pass through ser2net raw, so this ratio shows what the network device adds over
    // plain system calls.
    result("net_tcp_vs_plain", median[3] / median[2]);
    return 0;
}
