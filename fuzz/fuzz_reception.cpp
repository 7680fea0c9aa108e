// Bytes from the line, piece by piece, into the request road while the
// requests the window sends are in flight, time passing now and then, the
// line closing and opening again. The road's own rules are tested as a table
// of cases (tests/road); here, whatever comes, what it says must hold:
//
//   - Every request submitted ends exactly once (at the latest when the
//     line is lost), and its answer, if any, is told once, before it ends.
//   - An answer is a frame with a right checksum that answers that request:
//     a reply (for a write, its copy) from the station asked, or its
//     refusal; a late frame answers the request it names.
//   - Every frame reported has a right checksum; bytes reported damaged are
//     never empty; once given the time, the road never asks to be woken in
//     the past.
//   - Every value decoded from an answer reads back as the bytes it came
//     from, and every value whose bytes the answer holds is there.
//
// The input is a run of operations, each starting with a control byte c:
//   c < 0xF0    a piece of c bytes (fewer at the end of the input)
//   0xF0 k s    a new request to station s: k % 16 below 13 reads that
//               entry of the register map, 13 is the probe (broadcast),
//               above that a write of entry (next byte % 13) with the next
//               two bytes as its value
//   0xF1 d      d * 4 ms pass
//   0xF2        the next answer's handler asks the same again at once (a
//               click inside the reply wait)
//   0xF3 n b    a flood: (n + 1) * 256 copies of the byte b
//   0xF4 x      the line closes (lost when x is odd) and opens again
//   0xF5..0xFF  a piece made of the rest of the input

#include "protocol/answer.h"
#include "protocol/crc.h"
#include "protocol/frames.h"
#include "road/request_road.h"
#include "sensor/register_map.h"
#include "sensor/reply_decoder.h"
#include "sensor/value_text.h"

#include <QByteArray>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

using velmor::Frame;
using velmor::FrameMeaning;
using velmor::FrameRole;
using namespace velmor::road;
using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_reception: %s\n", what);
    __builtin_trap();
}

void check(bool ok, const char* what) {
    if (!ok)
        fail(what);
}

bool crcRight(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 3 && velmor::CheckFrame(bytes, bytes.size());
}

bool answers(const Frame& request, const Frame& frame) {
    const FrameMeaning m = velmor::meaningOf(request, frame);
    return m == FrameMeaning::Reply || m == FrameMeaning::Exception;
}

// --- Decoded values read back --------------------------------------------

// Where a value's registers start in the reply to a read with this code.
std::size_t positionOf(std::uint8_t pendingRead, const velmor::RegisterEntry& entry) {
    return pendingRead == velmor::pending::Probe ? 3u + 2u * entry.reg : 3u;
}

// The values a reply to this read must show: those whose bytes it holds.
std::vector<velmor::Value> expectedValues(std::uint8_t pendingRead, std::size_t frameSize) {
    using velmor::Value;
    std::vector<Value> wanted;
    if (pendingRead == velmor::pending::Probe)
        wanted = {Value::Temperature, Value::StationAddress, Value::BaudIndex,
                  Value::TemperatureOffset};
    else if (const velmor::RegisterEntry* e = velmor::entryForPendingRead(pendingRead))
        wanted = {e->value};
    std::erase_if(wanted, [&](Value v) {
        const velmor::RegisterEntry& e = velmor::entryOf(v);
        return positionOf(pendingRead, e) + 2u * e.count + 2 > frameSize;
    });
    return wanted;
}

void checkWhole(const std::string& text, std::int64_t expected) {
    const auto back = velmor::parseWholeNumber(text, 0, 0xFFFFFFFF);
    check(back.value && *back.value == expected, "a number text does not read back as its bytes");
}

void checkReadings(std::uint8_t pendingRead, const Bytes& frame) {
    const velmor::Readings readings = velmor::decodeReply(pendingRead, frame);
    const std::vector<velmor::Value> wanted = expectedValues(pendingRead, frame.size());
    check(readings.size() == wanted.size(), "a value missing from the reply, or one too many");
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const velmor::Reading& r = readings[i];
        check(r.value == wanted[i], "the values of a reply out of register order");
        const velmor::RegisterEntry& e = velmor::entryOf(r.value);
        const std::size_t at = positionOf(pendingRead, e);
        const std::uint16_t raw = velmor::wordAt(frame, at);
        switch (e.kind) {
        case velmor::ValueKind::Measurement:
            if (raw == 0xF800) {
                const char* errorWord = pendingRead == velmor::pending::Probe ? " Error" : "Error";
                check(r.text == errorWord, "the no-reading word is not shown as an error");
                break;
            }
            [[fallthrough]];
        case velmor::ValueKind::Tenths: {
            const auto back = velmor::parseTenths(r.text);
            check(back.value && *back.value == raw, "a tenths text does not read back as its word");
            break;
        }
        case velmor::ValueKind::Word:
            checkWhole(r.text, raw);
            break;
        case velmor::ValueKind::LowByte:
            checkWhole(r.text, frame[at + 1]);
            break;
        case velmor::ValueKind::Choice:
            check(r.choice == frame[at + 1], "a choice is not the low byte as sent");
            checkWhole(r.text, frame[at + 1]);
            break;
        case velmor::ValueKind::DoubleWord:
            checkWhole(r.text, std::int64_t{raw} << 16 | velmor::wordAt(frame, at + 2));
            break;
        }
    }
}

// --- Input -----------------------------------------------------------------

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool atEnd() const { return pos_ >= size_; }
    std::uint8_t byte() { return atEnd() ? 0 : data_[pos_++]; }
    QByteArray take(std::size_t n) {
        n = std::min(n, size_ - pos_);
        const QByteArray piece(reinterpret_cast<const char*>(data_ + pos_),
                               static_cast<qsizetype>(n));
        pos_ += n;
        return piece;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// A request the window sends, with its checksum, and its PendingRead code.
std::pair<Bytes, std::uint8_t> requestFrom(Reader& in) {
    const std::uint8_t k = in.byte() % 16;
    const std::uint8_t station = in.byte();
    if (k < velmor::kRegisterMap.size()) {
        const velmor::RegisterEntry& e = velmor::kRegisterMap[k];
        return {velmor::withChecksum(velmor::readRequest(station, e.value)), e.pendingRead};
    }
    if (k == velmor::kRegisterMap.size())
        return {velmor::withChecksum(velmor::probeRequest()), velmor::pending::Probe};
    const velmor::RegisterEntry& e = velmor::kRegisterMap[in.byte() % velmor::kRegisterMap.size()];
    const std::uint8_t high = in.byte();
    const std::uint8_t low = in.byte();
    return {velmor::withChecksum(velmor::writeRequest(station, e.reg, high, low)),
            velmor::pending::None};
}

// An input that would take in more than this many bytes stops there.
constexpr std::size_t kByteBudget = 256u << 10;
constexpr int kMaxFloods = 2;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    struct Asked {
        Frame frame;
        std::uint8_t code;
        int answered = 0;
        int finished = 0;
    };
    std::map<RequestId, Asked> asked;
    bool againOnAnswer = false;
    Ms now = 0;
    Road* self = nullptr;

    Road road([&](const Event& e) {
        switch (e.kind) {
        case Event::Kind::Frame:
            check(crcRight(e.bytes), "a frame reported with a wrong checksum");
            if (e.answers != 0) {
                const auto it = asked.find(e.answers);
                check(it != asked.end(), "a frame answers a request never asked");
                check(answers(it->second.frame, e.bytes),
                      "a frame said to answer a request that it does not answer");
            }
            if (e.role == FrameRole::Reply || e.role == FrameRole::Exception)
                check(e.answers == e.id && e.id != 0, "an answer not of the request in flight");
            return;
        case Event::Kind::Damaged:
            check(!e.bytes.empty(), "no bytes reported as damaged");
            return;
        case Event::Kind::Answered:
        case Event::Kind::Finished: {
            // A request submitted to a closed line ends at once, unnumbered.
            if (e.id == 0 && e.outcome.kind == Outcome::Kind::Cancelled)
                return;
            const auto it = asked.find(e.id);
            check(it != asked.end(), "an outcome for a request never asked");
            Asked& a = it->second;
            const bool first = e.kind == Event::Kind::Answered;
            if (first) {
                check(a.finished == 0 && ++a.answered == 1, "an answer told twice or too late");
                check(e.outcome.answered(), "an answer told that is none");
            } else {
                check(++a.finished == 1, "a request ended twice");
                check(a.answered == (e.outcome.answered() ? 1 : 0),
                      "an answer not told before its request ended");
            }
            if (!e.outcome.answered())
                return;
            check(crcRight(e.outcome.frame) && answers(a.frame, e.outcome.frame),
                  "an answer that does not answer its request");
            const bool refused = e.outcome.kind == Outcome::Kind::Refused;
            check(refused == ((e.outcome.frame[1] & 0x80) != 0),
                  "a refusal that is a reply, or the other way round");
            if (first && !refused)
                checkReadings(a.code, e.outcome.frame);
            if (first && againOnAnswer) {
                againOnAnswer = false;
                Request again;
                again.frame = a.frame;
                const Frame frame = a.frame;
                const std::uint8_t code = a.code;
                const RequestId id = self->submit(std::move(again));
                if (id != 0)
                    asked[id] = {frame, code};
            }
            return;
        }
        case Event::Kind::Written:
        case Event::Kind::Expired:
        case Event::Kind::BroadcastOver:
        case Event::Kind::QueueChanged:
            return;
        }
    });
    self = &road;
    road.open(Line{});

    auto pump = [&] {
        while (road.nextWrite(now))
            road.written(now);
        road.tick(now);
        while (road.nextWrite(now))
            road.written(now);
        if (const auto wake = road.wakeAt())
            check(*wake > now, "the road asks to be woken in the past");
    };

    std::size_t taken = 0;
    int floods = 0;
    while (!in.atEnd() && taken < kByteBudget) {
        const std::uint8_t c = in.byte();
        QByteArray piece;
        if (c < 0xF0) {
            piece = in.take(c);
        } else if (c == 0xF0) {
            auto [request, code] = requestFrom(in);
            Request r;
            r.frame = request;
            const RequestId id = road.submit(std::move(r));
            if (id != 0)
                asked[id] = {request, code};
            pump();
            continue;
        } else if (c == 0xF1) {
            now += 4 * static_cast<Ms>(in.byte());
            pump();
            continue;
        } else if (c == 0xF2) {
            againOnAnswer = true;
            continue;
        } else if (c == 0xF3) {
            const int copies = (in.byte() + 1) * 256;
            const char fill = static_cast<char>(in.byte());
            if (++floods > kMaxFloods)
                continue;
            piece = QByteArray(copies, fill);
        } else if (c == 0xF4) {
            road.close(in.byte() & 1);
            road.open(Line{});
            pump();
            continue;
        } else {
            piece = in.take(size);
        }
        ++now;
        road.received({reinterpret_cast<const std::uint8_t*>(piece.constData()),
                       static_cast<std::size_t>(piece.size())},
                      now);
        taken += static_cast<std::size_t>(piece.size());
        pump();
    }
    road.close(true);
    for (const auto& entry : asked)
        check(entry.second.finished == 1, "a request that never ended");
    return 0;
}
