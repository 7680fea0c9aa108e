/*
 * Cuts a stream of bytes into Modbus RTU requests and answers them from a sensor's registers.
 * Incoming bytes gather in the assembler's buffer, where each possible start is tried against the
 * length its function code implies and against the checksum; what fits comes out as a frame, the
 * rest as noise once a frame follows it, the line falls silent or the buffer overflows. A complete
 * frame then goes to respond(), which builds the reply and a note for the log. Writes that change
 * the station or the baud rate are handed back for the caller to apply after the reply.
 */
#include "sim/modbus_slave.h"

#include "protocol/crc.h"

#include <algorithm>
#include <cstdio>

namespace velmor::sim {

// Covers all bytes present, so it must come last. The low byte goes first, unlike the register
// words, which go high byte first.
void appendCrc(Bytes& frame) {
    const Checksum crc = FrameCRC(frame, frame.size());
    frame.push_back(crc.low);
    frame.push_back(crc.high);
}

Bytes exceptionFrame(std::uint8_t address, std::uint8_t function, std::uint8_t code) {
    // The top bit marks the failure: function 0x03 is answered as 0x83.
    Bytes frame{address, static_cast<std::uint8_t>(function | 0x80), code};
    appendCrc(frame);
    return frame;
}

std::uint8_t replyAddress(const Sensor& sensor) {
    return static_cast<std::uint8_t>(sensor.station() & 0xFF);
}

namespace {

void appendWord(Bytes& frame, std::uint16_t word) {
    frame.push_back(static_cast<std::uint8_t>(word >> 8));
    frame.push_back(static_cast<std::uint8_t>(word & 0xFF));
}

std::uint16_t wordAt(std::span<const std::uint8_t> frame, std::size_t at) {
    return static_cast<std::uint16_t>((frame[at] << 8) | frame[at + 1]);
}

std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFFu);
    return text;
}

} // namespace

// Has the shape of a reply to a read of two registers, with 4 data bytes and 9 bytes in all,
// though nobody asked.
Bytes unsolicitedFrame(const Sensor& sensor) {
    Bytes frame{replyAddress(sensor), 0x03, 0x04};
    appendWord(frame, sensor.read(reg::Temperature));
    appendWord(frame, sensor.read(reg::Humidity));
    appendCrc(frame);
    return frame;
}

// The length includes the checksum. 0 means that more bytes are needed to tell, nullopt that the
// function code has no length rule here.
std::optional<std::size_t> requestLength(std::span<const std::uint8_t> frame) {
    if (frame.size() < 2)
        return 0;
    switch (frame[1]) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 8:
        return 8;
    case 7:
    case 11:
    case 12:
    case 17:
        return 4;
    case 15:
    case 16:
        // Byte 6 counts the data bytes: a write of two registers has 4 there, so 9 + 4 = 13 in
        // all.
        return frame.size() < 7 ? 0 : 9 + std::size_t{frame[6]};
    case 20:
    case 21:
        return frame.size() < 3 ? 0 : 5 + std::size_t{frame[2]};
    case 22:
        return 10;
    case 23:
        return frame.size() < 11 ? 0 : 13 + std::size_t{frame[10]};
    case 24:
        return 6;
    case 43:
        if (frame.size() < 3)
            return 0;
        if (frame[2] == 0x0E)
            return 7;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

namespace {

// Longest frame looked for by checksum alone when the function code gives no
// length rule.
constexpr std::size_t kMaxUnruledLength = 32;

// Length of a complete frame with a valid checksum starting at s[0], or 0.
std::size_t validFrameAt(std::span<const std::uint8_t> s) {
    if (s.size() < 4)
        return 0;
    const std::optional<std::size_t> length = requestLength(s);
    if (length) {
        // Incomplete, so no frame yet; the caller still tries later starts, and the bytes stay
        // buffered.
        if (*length == 0 || s.size() < *length)
            return 0;
        return CheckFrame(s, *length) ? *length : 0;
    }
    // Without a length rule, the shortest length whose checksum fits wins.
    for (std::size_t L = 4; L <= std::min(s.size(), kMaxUnruledLength); ++L)
        if (CheckFrame(s, L))
            return L;
    return 0;
}

} // namespace

// A start that fails or is still incomplete does not hold up a good frame behind it: the bytes
// before that frame go out as noise, ahead of it, and the search begins again after it. When no
// start fits, the rest stays for the next bytes.
void FrameAssembler::extract(std::vector<Piece>& out) {
    for (;;) {
        bool found = false;
        for (std::size_t i = 0; i < buffer_.size(); ++i) {
            const std::size_t L = validFrameAt(std::span(buffer_).subspan(i));
            if (L == 0)
                continue;
            if (i > 0)
                out.push_back({false, Bytes(buffer_.begin(), buffer_.begin() + i)});
            out.push_back({true, Bytes(buffer_.begin() + i, buffer_.begin() + i + L)});
            buffer_.erase(buffer_.begin(), buffer_.begin() + i + L);
            found = true;
            break;
        }
        if (!found)
            break;
    }
    // Keeps the buffer bounded by giving up the oldest bytes as noise.
    if (buffer_.size() > kMaxBuffer) {
        const auto excess = buffer_.size() - kMaxBuffer;
        out.push_back({false, Bytes(buffer_.begin(), buffer_.begin() + excess)});
        buffer_.erase(buffer_.begin(), buffer_.begin() + excess);
    }
}

std::vector<FrameAssembler::Piece> FrameAssembler::feed(std::span<const std::uint8_t> bytes,
                                                        Clock::time_point now) {
    // Old leftovers must go before the new bytes join them, or a stale fragment would run into the
    // next request.
    std::vector<Piece> out = expire(now);
    if (bytes.empty())
        return out;
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    lastByte_ = now;
    extract(out);
    return out;
}

std::vector<FrameAssembler::Piece> FrameAssembler::expire(Clock::time_point now) {
    std::vector<Piece> out;
    if (!buffer_.empty() && now - lastByte_ >= gap_)
        out.push_back({false, clear()});
    return out;
}

// When expire() will next have something to give up, if no byte arrives before; nullopt while
// nothing is buffered.
std::optional<Clock::time_point> FrameAssembler::deadline() const {
    if (buffer_.empty())
        return std::nullopt;
    return lastByte_ + gap_;
}

Bytes FrameAssembler::clear() {
    Bytes old;
    old.swap(buffer_);
    return old;
}

Clock::duration wireTime(std::size_t bytes, std::uint32_t rate, int bitsPerChar) {
    if (rate == 0)
        return Clock::duration::zero();
    // Rounded up to whole microseconds: 8 bytes of 10 bits at 9600 take 80,000,000 / 9600 =
    // 8333.3, so 8334.
    const auto micros =
        (static_cast<std::uint64_t>(bytes) * bitsPerChar * 1'000'000 + rate - 1) / rate;
    return std::chrono::microseconds(micros);
}

Clock::duration interFrameGap(std::uint32_t rate, int bitsPerChar) {
    if (rate == 0)
        return std::chrono::milliseconds(2);
    // Three and a half characters, rounded up: 10 bits at 9600 give 3646 microseconds. At 115200
    // it would be 304, and the floor of 2 ms applies.
    const auto gap = std::chrono::microseconds(
        (static_cast<std::uint64_t>(bitsPerChar) * 3'500'000 + rate - 1) / rate);
    return std::max<Clock::duration>(gap, std::chrono::milliseconds(2));
}

bool addressedTo(const Sensor& sensor, std::uint8_t address) {
    // The whole station number is compared, so a station above 255 is reached only through address
    // 0.
    return address == 0 || address == sensor.station();
}

Response respond(Sensor& sensor, std::span<const std::uint8_t> frame) {
    Response r;
    if (frame.size() < 4) {
        r.note = "frame too short";
        return r;
    }
    const std::uint8_t address = frame[0];
    const std::uint8_t function = frame[1];
    if (!addressedTo(sensor, address)) {
        r.note = "not answered: for station " + std::to_string(address) + ", this is " +
                 std::to_string(sensor.station());
        return r;
    }
    const std::uint8_t own = replyAddress(sensor);
    switch (function) {
    case 3: {
        // Reads bytes 2 to 5, so the frame must be complete, as the assembler delivers it. The
        // checksum is not checked again here.
        const std::uint16_t start = wordAt(frame, 2);
        const std::uint16_t count = wordAt(frame, 4);
        // 125 registers make 250 data bytes, which the reply's one-byte count can hold.
        if (count < 1 || count > 125) {
            r.reply = exceptionFrame(own, function, exception::IllegalDataValue);
            r.note = "exception 03: read count " + std::to_string(count);
            return r;
        }
        // A range that starts inside but ends beyond the last register is refused whole. The sum
        // is 32 bits wide, so 0xFFFF + 1 does not wrap to 0.
        if (std::uint32_t{start} + count > reg::Count) {
            r.reply = exceptionFrame(own, function, exception::IllegalDataAddress);
            r.note = "exception 02: registers " + hex4(start) + ".." + hex4(start + count - 1u) +
                     " beyond " + hex4(reg::Count - 1u);
            return r;
        }
        r.reply = {own, 0x03, static_cast<std::uint8_t>(2 * count)};
        for (std::uint16_t i = 0; i < count; ++i)
            appendWord(r.reply, sensor.read(static_cast<std::uint16_t>(start + i)));
        appendCrc(r.reply);
        return r;
    }
    case 6: {
        const std::uint16_t address16 = wordAt(frame, 2);
        const std::uint16_t value = wordAt(frame, 4);
        if (address16 >= reg::Count) {
            r.reply = exceptionFrame(own, function, exception::IllegalDataAddress);
            r.note = "exception 02: no register " + hex4(address16);
            return r;
        }
        if (address16 == reg::StationAddress && (value < 1 || value > 255)) {
            // The station byte of a frame cannot carry it, and 0 is broadcast.
            r.reply = exceptionFrame(own, function, exception::IllegalDataValue);
            r.note = "exception 03: no station address " + std::to_string(value);
            return r;
        }
        // Also what allows the note below to dereference the rate for this index.
        if (address16 == reg::BaudIndex && !baudRateForIndex(value)) {
            r.reply = exceptionFrame(own, function, exception::IllegalDataValue);
            r.note = "exception 03: no baud rate for index " + std::to_string(value);
            return r;
        }
        r.reply = {own, 0x06};
        appendWord(r.reply, address16);
        appendWord(r.reply, value);
        appendCrc(r.reply);
        // Not written yet: the echo still has to leave with the old station address and at the old
        // rate, so the caller applies the deferred write once it is out.
        if (address16 == reg::StationAddress) {
            r.deferred = DeferredWrite{address16, value};
            r.note = "write: station address " + std::to_string(value) + " after the echo";
        } else if (address16 == reg::BaudIndex) {
            r.deferred = DeferredWrite{address16, value};
            r.note = "write: baud index " + std::to_string(value) + " (" +
                     std::to_string(*baudRateForIndex(value)) + ") after the echo";
        } else {
            sensor.write(address16, value);
            r.note = "write: register " + hex4(address16) + " = " + hex4(value);
        }
        return r;
    }
    default:
        r.reply = exceptionFrame(own, function, exception::IllegalFunction);
        r.note = "exception 01: function " + std::to_string(function);
        return r;
    }
}

} // namespace velmor::sim
