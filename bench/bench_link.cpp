// The serial link alone, no window: a read request over a pseudo-terminal to a
// peer thread in this process that answers at once, timed from the request's
// write to the decoded reply; the same exchange made with plain system calls
// as the floor the line itself sets; and the CPU time of an unanswered wait.
//
//   bench_link [--reads N] [--waits N]
#include "bench/bench_util.h"
#include "link/serial_link.h"

#include <QCoreApplication>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace velmor::bench;

namespace {

const std::uint8_t kRequest[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
const std::uint8_t kReply[] = {0x01, 0x03, 0x02, 0x00, 0xFA, 0x38, 0x07}; // 25.0 degrees

// One exchange with plain system calls on the slave end: write, then poll
// and read until the whole reply is in.
bool rawExchange(int fd) {
    if (::write(fd, kRequest, sizeof kRequest) != sizeof kRequest)
        return false;
    std::uint8_t buf[64];
    std::size_t have = 0;
    while (have < sizeof kReply) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            return false;
        const ssize_t n = ::read(fd, buf + have, sizeof buf - have);
        if (n <= 0)
            return false;
        have += static_cast<std::size_t>(n);
    }
    return std::memcmp(buf, kReply, sizeof kReply) == 0;
}

} // namespace

int main(int argc, char** argv) {
    int reads = 2000;
    int waits = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--reads") == 0)
            reads = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--waits") == 0)
            waits = std::atoi(argv[i + 1]);
    }
    QCoreApplication app(argc, argv);
    OwnPty pty;
    // An extra slave descriptor that is never read keeps the master from
    // hanging up while neither client has the line open.
    const int keeper = ::open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY);
    AnsweringPeer peer(pty.master, {std::begin(kReply), std::end(kReply)});
    qputenv("VELMOR_COM1", QByteArray::fromStdString(pty.slavePath));

    velmor::SerialLink link;
    // When the answer of the request in flight was taken in, and its value.
    std::int64_t decodedAt = 0;
    int value = -1;
    QObject::connect(&link, &velmor::SerialLink::frameReceived,
                     [&](const velmor::Frame& frame, velmor::FrameRole role) {
                         if (role != velmor::FrameRole::Reply)
                             return;
                         decodedAt = nowNs();
                         value = frame.size() >= 5 ? (frame[3] << 8 | frame[4]) : -1;
                     });
    QObject::connect(
        &link, &velmor::SerialLink::openFailed,
        [](const QString&, const QString& description) { fail(description.toStdString()); });
    std::vector<std::int64_t> linkNs, rawNs;
    int linkMisses = 0, rawMisses = 0;
    const int block = 100;
    const int warmup = 50;
    for (int done = -warmup; done < reads;) {
        const int n = done < 0 ? warmup : std::min(block, reads - done);
        link.OpenComm(QStringLiteral("COM1"), QStringLiteral("9600"));
        if (!link.MSComm1.PortOpen())
            fail("the link did not open " + pty.slavePath);
        for (int i = 0; i < n; ++i) {
            std::vector<std::uint8_t> frame(std::begin(kRequest), std::end(kRequest));
            decodedAt = 0;
            const std::int64_t t0 = nowNs();
            link.SendFrame(frame, 8, 100);
            if (decodedAt == 0 || value != 250)
                ++linkMisses;
            else if (done >= 0)
                linkNs.push_back(decodedAt - t0);
        }
        link.CloseComm(QStringLiteral("COM1"));

        const int fd = ::open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY);
        termios tio{};
        ::tcgetattr(fd, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
        for (int i = 0; i < n; ++i) {
            const std::int64_t t0 = nowNs();
            const bool ok = rawExchange(fd);
            const std::int64_t t1 = nowNs();
            if (!ok)
                ++rawMisses;
            else if (done >= 0)
                rawNs.push_back(t1 - t0);
        }
        ::close(fd);
        done += n;
    }

    // Unanswered waits.
    peer.answering = false;
    link.OpenComm(QStringLiteral("COM1"), QStringLiteral("9600"));
    std::int64_t cpuTotal = 0, wallTotal = 0;
    for (int i = 0; i < waits; ++i) {
        link.ReplyFlag = false;
        const std::int64_t c0 = cpuNs(), w0 = nowNs();
        link.WaitReply(100, true);
        cpuTotal += cpuNs() - c0;
        wallTotal += nowNs() - w0;
    }
    link.CloseComm(QStringLiteral("COM1"));
    ::close(keeper);

    const Summary l = summarize(linkNs), r = summarize(rawNs);
    std::printf("link read (write to decoded reply), %zu reads, %d missed: median %.1f us, p99 "
                "%.1f us, mean %.1f us\n",
                linkNs.size(), linkMisses, l.medianUs, l.p99Us, l.meanUs);
    std::printf("plain system calls (write to whole reply), %zu reads, %d missed: median %.1f us, "
                "p99 %.1f us\n",
                rawNs.size(), rawMisses, r.medianUs, r.p99Us);
    std::printf("link.WaitReply(100, true) unanswered, %d waits: %.3f ms CPU, %.1f ms wall each\n",
                waits, double(cpuTotal) / waits / 1e6, double(wallTotal) / waits / 1e6);
    result("link_median_us", l.medianUs);
    result("link_p99_us", l.p99Us);
    result("link_reads", double(linkNs.size()));
    result("link_misses", linkMisses);
    result("raw_median_us", r.medianUs);
    result("raw_p99_us", r.p99Us);
    result("link_wait_cpu_ms", double(cpuTotal) / waits / 1e6);
    result("link_wait_wall_ms", double(wallTotal) / waits / 1e6);
    return linkMisses + rawMisses > 0 ? 1 : 0;
}
