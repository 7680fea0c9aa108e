// Bytes from the line, piece by piece, through SerialLink::takeIn while the
// requests the window sends are in flight. A plain model written here from
// the reception rules, not from the link's code, says what must happen:
//
//   - A frame ends where the bytes since the end of the last frame (at least
//     three) carry a right checksum and either their length is the one
//     their header gives or no more bytes came with that piece.
//   - While the line is not idle, where they do not, a frame also ends where
//     the last bytes since the end of the last frame (as many as the
//     answer, an exception or a request has) carry a right checksum and are
//     the request's answer, an exception to it or a copy of it: the bytes
//     before it are reported as skipped noise, then the frame.
//   - Against the request in flight a frame is a Reply, an Exception from
//     the station asked, a RequestCopy (an exact copy of a read), a frame
//     from another station shaped as an answer, or not an answer.
//   - A copy of a read is the adapter's echo; from then on, until the port
//     closes, the first copy of each write is the adapter's echo too.
//   - The first Reply or Exception raises ReplyFlag and ends the request; a
//     broadcast's line then listens for other stations, whose answers are
//     AnotherAnswer, until the link's timer fires. Frames after that are
//     Unrequested; none is ever decoded.
//   - The timer firing while the request waits ends it unanswered: the line
//     is quiet, every frame Late, until the timer fires again.
//   - When a request ends (the timer, or the next request), the bytes since
//     the end of the last frame are reported as left over, and forgotten;
//     a broadcast answered reports the stations that answered it.
//
// After every operation what the link reported, in order, must be the
// model's; RevData, ReplyFlag, the state and the dropped-byte count too.
// Every value decoded from a Reply must read back as the bytes it came
// from, and every value whose bytes the reply holds must be there.
//
// The input is a run of operations, each starting with a control byte c:
//   c < 0xF0    a piece of c bytes (fewer at the end of the input)
//   0xF0 k s    a new request to station s: k % 16 below 13 reads that
//               entry of the register map, 13 is the probe (broadcast),
//               above that a write of entry (next byte % 13) with the next
//               two bytes as its value
//   0xF1        the link's timer fires (a response time-out, or the end of
//               the wait for silence)
//   0xF2        the handler of the next frame that ends a request starts
//               the same request again (a click inside the reply wait)
//   0xF3 n b    a flood: (n + 1) * 256 copies of the byte b
//   0xF4..0xFF  a piece made of the rest of the input

#include "link/serial_link.h"
#include "protocol/crc.h"
#include "protocol/frames.h"
#include "sensor/register_map.h"
#include "sensor/reply_decoder.h"
#include "sensor/value_text.h"
#include "window/monitor_lines.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

using velmor::Frame;
using velmor::FrameRole;
using velmor::SerialLink;
using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_reception: %s\n", what);
    __builtin_trap();
}

void check(bool ok, const char* what) {
    if (!ok)
        fail(what);
}

std::uint16_t word(std::span<const std::uint8_t> frame, std::size_t i) {
    return static_cast<std::uint16_t>(frame[i] << 8 | frame[i + 1]);
}

// --- The model -----------------------------------------------------------

bool crcRight(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 3 && velmor::CheckFrame(bytes, bytes.size());
}

// Whether a frame of this length is what its first three bytes announce.
bool fitsHeader(std::span<const std::uint8_t> f) {
    const std::uint8_t fn = f[1];
    if (fn & 0x80)
        return f.size() == 5;
    if (fn == 0x06)
        return f.size() == 8;
    if (fn == 0x03)
        return f.size() == 8 || f.size() == 5u + f[2];
    return false;
}

enum class Meaning { Reply, Exception, RequestCopy, OtherStation, NotAnAnswer };

// The bytes a request's answer has: 5 + 2n for a read of n registers, 8 for a write.
std::size_t answerBytes(const Bytes& request) {
    return request[1] == 0x03 ? 5u + 2u * word(request, 4) : 8u;
}

Meaning meaning(const Bytes& request, std::span<const std::uint8_t> f) {
    const std::uint8_t fn = request[1];
    if (std::equal(f.begin(), f.end(), request.begin(), request.end()))
        return fn == 0x06 ? Meaning::Reply : Meaning::RequestCopy;
    bool shaped;
    if (f[1] == (fn | 0x80))
        shaped = f.size() == 5;
    else if (fn == 0x03)
        shaped = f[1] == 0x03 && f.size() == 5u + 2u * word(request, 4) && f[2] == f.size() - 5;
    else
        shaped = f.size() == 8 && std::equal(f.begin() + 1, f.begin() + 6, request.begin() + 1);
    if (!shaped)
        return Meaning::NotAnAnswer;
    if (request[0] != 0 && f[0] != request[0])
        return Meaning::OtherStation;
    return f[1] & 0x80 ? Meaning::Exception : Meaning::Reply;
}

// What the link reports: a frame with its role, bytes that made no frame
// (skipped before a frame, or left over), the stations of a broadcast, a
// request gone unanswered.
enum class Report { Frame, Skipped, Left, Stations, Expired };

struct Seen {
    Report report;
    Bytes bytes;
    FrameRole role = FrameRole::Unrequested;
    bool operator==(const Seen&) const = default;
};

using State = SerialLink::State;

class Model {
public:
    State state = State::Idle;
    bool replyFlag = false;
    bool lineEchoes = false;
    Bytes request;
    QByteArray buffer; // RevData
    qint64 dropped = 0;

    // The next request is written: the one before ends first.
    std::vector<Seen> begin(const Bytes& r) {
        std::vector<Seen> seen = end();
        request = r;
        state = State::Sent;
        replyFlag = false;
        writeEchoSeen_ = false;
        stations_.clear();
        buffer.clear();
        since_.clear();
        return seen;
    }

    // The link's timer fires.
    std::vector<Seen> timer() {
        if (state == State::Sent) {
            state = State::Quiet;
            return {{Report::Expired, request}};
        }
        return end();
    }

    // What a piece makes the link report. restartOnAnswer: the answer's
    // handler begins the same request again, which drops the rest.
    std::vector<Seen> take(const QByteArray& piece, bool& restartOnAnswer) {
        const qsizetype taken = std::min(SerialLink::kMaxRevData - buffer.size(), piece.size());
        dropped += piece.size() - taken;
        buffer.append(piece.constData(), taken);
        // Everything is found and classified first, then reported in order.
        std::vector<Seen> found;
        for (qsizetype i = 0; i < taken; ++i) {
            since_.push_back(static_cast<std::uint8_t>(piece[i]));
            const bool last = i + 1 == taken;
            // Long runs of noise make a frame of their own only at the end
            // of a piece: no header announces more than 260 bytes.
            if (since_.size() >= 3 && (last || since_.size() <= 260) &&
                (last || fitsHeader(since_)) && crcRight(since_)) {
                found.push_back({Report::Frame, since_, roleOf(since_)});
                since_.clear();
                continue;
            }
            if (state == State::Idle)
                continue;
            for (const std::size_t n : {answerBytes(request), std::size_t{5}, std::size_t{8}}) {
                if (since_.size() <= n)
                    continue;
                const Bytes tail(since_.end() - static_cast<std::ptrdiff_t>(n), since_.end());
                if (!crcRight(tail) || !belongs(tail))
                    continue;
                found.push_back(
                    {Report::Skipped,
                     Bytes(since_.begin(), since_.end() - static_cast<std::ptrdiff_t>(n))});
                found.push_back({Report::Frame, tail, roleOf(tail)});
                since_.clear();
                break;
            }
        }
        std::vector<Seen> seen;
        for (const Seen& f : found) {
            seen.push_back(f);
            if (f.report == Report::Frame &&
                (f.role == FrameRole::Reply || f.role == FrameRole::Exception) && restartOnAnswer) {
                restartOnAnswer = false;
                for (Seen& more : begin(request))
                    seen.push_back(std::move(more));
                break;
            }
        }
        return seen;
    }

private:
    // The request ends: what is left since the last frame, and the stations
    // of a broadcast answered.
    std::vector<Seen> end() {
        std::vector<Seen> seen;
        if (state == State::Idle)
            return seen;
        const bool broadcast = state == State::Listening;
        state = State::Idle;
        if (!since_.empty())
            seen.push_back({Report::Left, since_});
        since_.clear();
        if (broadcast)
            seen.push_back({Report::Stations, stations_});
        return seen;
    }

    bool belongs(const Bytes& f) const {
        const Meaning m = meaning(request, f);
        return m == Meaning::Reply || m == Meaning::Exception || m == Meaning::RequestCopy;
    }

    FrameRole roleOf(const Bytes& f) {
        if (state == State::Idle)
            return FrameRole::Unrequested;
        if (state == State::Quiet)
            return FrameRole::Late;
        if (state == State::Listening) {
            const Meaning m = meaning(request, f);
            if (m == Meaning::Reply || m == Meaning::Exception) {
                if (std::find(stations_.begin(), stations_.end(), f[0]) == stations_.end())
                    stations_.push_back(f[0]);
                return FrameRole::AnotherAnswer;
            }
            return m == Meaning::RequestCopy ? FrameRole::AdapterEcho : FrameRole::NotAnAnswer;
        }
        FrameRole role = FrameRole::NotAnAnswer;
        switch (meaning(request, f)) {
        case Meaning::RequestCopy:
            lineEchoes = true;
            role = FrameRole::AdapterEcho;
            break;
        case Meaning::Reply:
            if (lineEchoes && request[1] == 0x06 && !writeEchoSeen_) {
                writeEchoSeen_ = true;
                role = FrameRole::AdapterEcho;
            } else {
                role = FrameRole::Reply;
            }
            break;
        case Meaning::Exception:
            role = FrameRole::Exception;
            break;
        case Meaning::OtherStation:
            role = FrameRole::OtherStation;
            break;
        case Meaning::NotAnAnswer:
            break;
        }
        if (role == FrameRole::Reply || role == FrameRole::Exception) {
            replyFlag = true;
            if (request[0] == 0) {
                state = State::Listening;
                stations_.push_back(f[0]);
            } else {
                state = State::Idle;
            }
        }
        return role;
    }

    bool writeEchoSeen_ = false;
    Bytes stations_; // that answered the broadcast
    Bytes since_;    // bytes since the end of the last frame
};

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
        const std::uint16_t raw = word(frame, at);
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
            checkWhole(r.text, std::int64_t{raw} << 16 | word(frame, at + 2));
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

// Checking the whole buffer after every piece costs; an input that would
// check more than this many bytes stops there.
constexpr std::size_t kCheckBudget = 256u << 10;
constexpr int kMaxFloods = 2;

void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& text) {
    std::fprintf(stderr, "Qt: %s\n", qPrintable(text));
    if (type != QtDebugMsg && type != QtInfoMsg)
        fail("Qt complained while taking in bytes");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qInstallMessageHandler(messageHandler);
    // The link's response timer needs an event dispatcher; events are never
    // processed, so no request expires while an input runs.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    SerialLink link;
    Model model;
    std::uint8_t pendingRead = velmor::pending::None;
    bool restartOnAnswer = false;

    std::vector<Seen> reported;
    QObject::connect(&link, &SerialLink::damagedReceived, [&](const Frame& bytes, bool skipped) {
        check(!bytes.empty(), "no bytes reported as damaged");
        reported.push_back(
            {skipped ? Report::Skipped : Report::Left, Bytes(bytes.begin(), bytes.end())});
    });
    QObject::connect(&link, &SerialLink::broadcastAnswered,
                     [&](const Frame&, const std::vector<std::uint8_t>& stations) {
                         reported.push_back({Report::Stations, stations});
                     });
    QObject::connect(&link, &SerialLink::expired, [&](const Frame& request) {
        reported.push_back({Report::Expired, Bytes(request.begin(), request.end())});
    });
    QObject::connect(&link, &SerialLink::frameReceived, [&](const Frame& frame, FrameRole role) {
        // An exact copy, so that a read one byte past the frame is caught.
        const Bytes exact(frame.begin(), frame.end());
        reported.push_back({Report::Frame, exact, role});
        if (role == FrameRole::Unrequested)
            return;
        const QString line = velmor::receiveLine(exact);
        check(line.size() == 11 + 3 * static_cast<qsizetype>(exact.size()) + 2 &&
                  line.startsWith(QLatin1String("Receiving: ")) &&
                  line.endsWith(QLatin1String("\r\n")),
              "a monitor line of the wrong shape");
        if (role == FrameRole::Reply)
            checkReadings(pendingRead, exact);
        if ((role == FrameRole::Reply || role == FrameRole::Exception) && restartOnAnswer) {
            restartOnAnswer = false;
            link.beginRequest(model.request);
        }
    });

    auto compare = [&](const std::vector<Seen>& expected) {
        check(reported == expected, "what the link reported is not the model's");
        check(link.RevData == model.buffer, "RevData is not the bytes taken in");
        check(link.ReplyFlag == model.replyFlag, "ReplyFlag does not say whether the answer came");
        check(link.state() == model.state, "the link's state is not the model's");
        check(link.lineEchoes() == model.lineEchoes, "the adapter echo seen by one side only");
        check(link.droppedBytes() == model.dropped, "dropped bytes miscounted");
    };

    std::size_t checked = 0;
    int floods = 0;
    while (!in.atEnd() && checked < kCheckBudget) {
        const std::uint8_t c = in.byte();
        QByteArray piece;
        if (c < 0xF0) {
            piece = in.take(c);
        } else if (c == 0xF0) {
            auto [request, code] = requestFrom(in);
            pendingRead = code;
            const std::vector<Seen> expected = model.begin(request);
            reported.clear();
            link.beginRequest(request);
            compare(expected);
            continue;
        } else if (c == 0xF1) {
            const std::vector<Seen> expected = model.timer();
            reported.clear();
            link.timerFired();
            compare(expected);
            continue;
        } else if (c == 0xF2) {
            restartOnAnswer = true;
            continue;
        } else if (c == 0xF3) {
            const int copies = (in.byte() + 1) * 256;
            const char fill = static_cast<char>(in.byte());
            if (++floods > kMaxFloods)
                continue;
            piece = QByteArray(copies, fill);
        } else {
            piece = in.take(size);
        }

        bool modelRestarts = restartOnAnswer;
        const std::vector<Seen> expected = model.take(piece, modelRestarts);
        reported.clear();
        link.takeIn(piece);

        compare(expected);
        check(restartOnAnswer == modelRestarts,
              "a restart in the handler not where the model has it");
        checked += static_cast<std::size_t>(model.buffer.size());
    }
    return 0;
}
