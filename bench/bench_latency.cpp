// What a USB adapter's latency timer costs a read: a peer thread on a
// pseudo-terminal holds each answer as an adapter does whose packet the
// answer does not fill (delivered when the timer runs out), and the serial
// layer's device reads it, write to the whole reply. Once with FTDI's
// default of 16 ms, once with the 1 ms the open sets where it may.
//
//   bench_latency [--reads N]
#include "bench/bench_util.h"
#include "serial/device.h"

#include <cstdlib>
#include <iterator>
#include <string>

using namespace velmor::bench;

namespace {

const std::uint8_t kRequest[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
const std::uint8_t kReply[] = {0x01, 0x03, 0x02, 0x00, 0xFA, 0x38, 0x07};

// Reads of one reply each through the serial device; their durations in ns.
std::vector<std::int64_t> reads(int latencyMs, int count) {
    OwnPty pty;
    AnsweringPeer peer(pty.master, {std::begin(kReply), std::end(kReply)}, latencyMs);
    const std::unique_ptr<velmor::serial::Device> device =
        velmor::serial::makeDevice(pty.slavePath);
    if (device->open(pty.slavePath, {}))
        fail("cannot open " + pty.slavePath);
    std::vector<std::int64_t> ns;
    for (int i = 0; i < count; ++i) {
        const std::int64_t start = nowNs();
        if (device->write(kRequest))
            fail("write failed");
        std::uint8_t buf[64];
        std::size_t have = 0;
        while (have < sizeof kReply) {
            const velmor::serial::ReadResult got = device->waitRead(
                std::span(buf + have, sizeof buf - have), velmor::serial::monotonicMs() + 1000);
            if (got.error || got.count == 0)
                fail("no reply");
            have += got.count;
        }
        ns.push_back(nowNs() - start);
    }
    device->close();
    return ns;
}

} // namespace

int main(int argc, char** argv) {
    int count = 200;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--reads")
            count = std::atoi(argv[++i]);
    for (const int latency : {16, 1}) {
        const Summary s = summarize(reads(latency, count));
        const std::string name = "latency" + std::to_string(latency);
        result(name + "_reads", count);
        result(name + "_median_ms", s.medianUs / 1000);
        result(name + "_p99_ms", s.p99Us / 1000);
        result(name + "_per_s", 1e6 / s.meanUs);
    }
    return 0;
}
