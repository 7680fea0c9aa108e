// What a host on the network may send, through the two decoders that read
// it: the telnet layer under RFC 2217 and the Modbus TCP device's framing.
// Plain models written here from the rules say what must come out.
//
// The first input byte c chooses and cuts:
//   c even  telnet: the rest of the input is what the far end sends, in
//           pieces of (c / 2) % 16 + 1 bytes. The data handed up must be the
//           input with every IAC IAC made one 0xFF and every command (IAC
//           and a verb, IAC WILL/WONT/DO/DONT and an option, IAC SB ... IAC
//           SE, which an IAC and anything but IAC or SE breaks off) taken
//           out; each subnegotiation up to its size limit must be handed up
//           whole; every answer is one WILL, WONT, DO or DONT, at most one
//           for each negotiation received. Then the same data sent back
//           through sendData and received again must come out unchanged.
//   c odd   Modbus TCP: one read request goes out through a fresh device
//           connected on 127.0.0.1 (its transaction identifier is 1); the
//           rest of the input comes back, in pieces of (c / 2) % 16 + 1
//           bytes. The device must hand up, as RTU frames with their
//           checksum, the PDU of the first MBAP frame with identifier 1 and
//           protocol 0, once, among the whole frames before anything that is
//           no MBAP header (protocol not 0, length below 2 or above 254).
//
// The Modbus TCP part reaches the framing through the device only
// (modbusTcp() below), so that it can follow the framing where it moves.

#include "protocol/crc.h"
#include "serial/network_device.h"
#include "serial/telnet.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <netinet/in.h>
#include <span>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using velmor::serial::Telnet;
using Bytes = std::vector<std::uint8_t>;
namespace tn = velmor::serial::telnet;

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

struct Decoded {
    Bytes data;
    std::vector<Bytes> subs;
};

// The model: the whole input at once, by the rules above.
Decoded modelTelnet(std::span<const std::uint8_t> in, std::size_t* negotiations) {
    Decoded out;
    *negotiations = 0;
    std::size_t i = 0;
    const auto at = [&](std::size_t k) -> int { return k < in.size() ? in[k] : -1; };
    while (i < in.size()) {
        if (in[i] != tn::kIac) {
            out.data.push_back(in[i++]);
            continue;
        }
        const int verb = at(i + 1);
        if (verb == tn::kIac) {
            out.data.push_back(tn::kIac);
            i += 2;
        } else if (verb >= tn::kWill && verb <= tn::kDont) {
            if (at(i + 2) >= 0)
                ++*negotiations;
            i += 3;
        } else if (verb == tn::kSb) {
            // IAC SB option, then the payload up to IAC SE.
            std::size_t k = i + 3;
            Bytes payload;
            bool ended = false;
            bool broken = false;
            while (k < in.size()) {
                if (in[k] != tn::kIac) {
                    payload.push_back(in[k++]);
                    continue;
                }
                const int next = at(k + 1);
                if (next == tn::kIac) {
                    payload.push_back(tn::kIac);
                    k += 2;
                } else if (next == tn::kSe) {
                    ended = true;
                    k += 2;
                    break;
                } else {
                    broken = true; // the IAC starts a command of its own
                    break;
                }
            }
            if (ended && payload.size() <= Telnet::kMaxSubnegotiation)
                out.subs.push_back(payload);
            i = k;
            if (!ended && !broken)
                break;
        } else {
            i += 2;
        }
    }
    return out;
}

void telnetCase(std::span<const std::uint8_t> in, std::size_t piece) {
    Decoded got;
    Telnet::Events events;
    events.data = [&](std::span<const std::uint8_t> d) {
        got.data.insert(got.data.end(), d.begin(), d.end());
    };
    events.subnegotiation = [&](std::uint8_t, std::span<const std::uint8_t> s) {
        got.subs.emplace_back(s.begin(), s.end());
    };
    Telnet telnet(
        {{tn::kBinary, tn::kSuppressGoAhead, tn::kComPort}, {tn::kBinary, tn::kSuppressGoAhead}},
        events);
    for (std::size_t i = 0; i < in.size(); i += piece)
        telnet.receive(in.subspan(i, std::min(piece, in.size() - i)));
    std::size_t negotiations = 0;
    const Decoded want = modelTelnet(in, &negotiations);
    check(got.data == want.data);
    check(got.subs == want.subs);
    const Bytes answers = telnet.takeOutput();
    check(answers.size() % 3 == 0 && answers.size() / 3 <= negotiations);
    for (std::size_t i = 0; i < answers.size(); i += 3)
        check(answers[i] == tn::kIac && answers[i + 1] >= tn::kWill && answers[i + 1] <= tn::kDont);

    // The data back through the encoder and a decoder of the same kind.
    telnet.sendData(want.data);
    const Bytes wire = telnet.takeOutput();
    Bytes again;
    Telnet::Events back;
    back.data = [&](std::span<const std::uint8_t> d) {
        again.insert(again.end(), d.begin(), d.end());
    };
    Telnet other({}, back);
    for (std::size_t i = 0; i < wire.size(); i += piece)
        other.receive(std::span(wire).subspan(i, std::min(piece, wire.size() - i)));
    check(again == want.data);
    check(other.takeOutput().empty());
}

// --- Modbus TCP, through the device on a loopback connection ---

struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        check(fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              ::listen(fd, 4) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0);
        port = ntohs(a.sin_port);
    }
};

Bytes modelMbap(std::span<const std::uint8_t> in) {
    Bytes out;
    bool awaiting = true;
    std::size_t i = 0;
    while (in.size() - i >= 7) {
        const unsigned transaction = in[i] << 8 | in[i + 1];
        const unsigned protocol = in[i + 2] << 8 | in[i + 3];
        const std::size_t length = in[i + 4] << 8 | in[i + 5];
        if (protocol != 0 || length < 2 || length > 254 || in.size() - i - 6 < length)
            break;
        if (awaiting && transaction == 1) {
            awaiting = false;
            const Bytes rtu(in.begin() + long(i) + 6, in.begin() + long(i + 6 + length));
            const velmor::Checksum crc = velmor::FrameCRC(rtu, rtu.size());
            out.insert(out.end(), rtu.begin(), rtu.end());
            out.push_back(crc.low);
            out.push_back(crc.high);
        }
        i += 6 + length;
    }
    return out;
}

// The device's side: the frames it hands up while the input arrives in
// pieces; every received byte must also be in what it kept of the wire.
void modbusTcp(std::span<const std::uint8_t> in, std::size_t piece) {
    static Listener listener;
    const std::string address = "modbus-tcp://127.0.0.1:" + std::to_string(listener.port);
    auto device = velmor::serial::makeNetworkDevice(address);
    check(device && !device->open(address, {}));
    const int peer = ::accept(listener.fd, nullptr, nullptr);
    check(peer >= 0);
    const std::uint8_t request[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    check(!device->write(request));
    std::uint8_t sent[12];
    check(::recv(peer, sent, sizeof sent, MSG_WAITALL) == 12 && sent[0] == 0 && sent[1] == 1);

    Bytes got;
    std::uint8_t buffer[512];
    const auto drain = [&](bool wait) {
        for (;;) {
            const auto r = wait ? device->waitRead(buffer, velmor::serial::monotonicMs() + 20)
                                : device->readAvailable(buffer);
            check(!r.error);
            if (r.count == 0)
                return;
            got.insert(got.end(), buffer, buffer + r.count);
            wait = false;
        }
    };
    Bytes wire;
    const auto takeWire = [&] {
        const auto kept = device->takeWireReceived();
        check(kept.has_value());
        wire.insert(wire.end(), kept->begin(), kept->end());
    };
    for (std::size_t i = 0; i < in.size(); i += piece) {
        const std::size_t n = std::min(piece, in.size() - i);
        check(::send(peer, in.data() + i, n, 0) == ssize_t(n));
        drain(false);
        takeWire();
    }
    if (wire.size() < in.size()) {
        drain(true); // loopback delivers at once nearly always; this is for the rare rest
        takeWire();
    }
    ::close(peer);
    check(std::equal(wire.begin(), wire.end(), in.begin(), in.end()));
    const Bytes want = modelMbap(in);
    if (!want.empty()) {
        check(got == want);
    } else if (!got.empty()) {
        // After a header that is no MBAP the device starts again with the
        // next piece it receives, where the pieces fell: what it hands up
        // then is still one whole answer to identifier 1 from the input.
        check(got.size() >= 4 && got.size() <= 256);
        const velmor::Checksum crc = velmor::FrameCRC(got, got.size() - 2);
        check(crc.low == got[got.size() - 2] && crc.high == got[got.size() - 1]);
        const std::size_t length = got.size() - 2;
        Bytes frame = {0, 1, 0, 0, std::uint8_t(length >> 8), std::uint8_t(length)};
        frame.insert(frame.end(), got.begin(), got.end() - 2);
        check(std::search(in.begin(), in.end(), frame.begin(), frame.end()) != in.end());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 4096)
        return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    const std::size_t piece = (data[0] / 2) % 16 + 1;
    if (data[0] % 2 == 0)
        telnetCase(rest, piece);
    else
        modbusTcp(rest, piece);
    return 0;
}
