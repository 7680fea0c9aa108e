// The sensor's side of Modbus RTU: cutting the received byte stream into
// request frames, and the answer to each request. Plain C++, no I/O.
#pragma once

#include "sim/sensor_model.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmor::sim {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

namespace exception {
inline constexpr std::uint8_t IllegalFunction = 0x01;
inline constexpr std::uint8_t IllegalDataAddress = 0x02;
inline constexpr std::uint8_t IllegalDataValue = 0x03;
} // namespace exception

// Appends the CRC-16/MODBUS checksum, low byte first.
void appendCrc(Bytes& frame);
// [address][function | 0x80][code][crc]
Bytes exceptionFrame(std::uint8_t address, std::uint8_t function, std::uint8_t code);
// The frame a sensor in auto-send mode sends by itself: a function 3 style
// reply from its station address carrying temperature then humidity:
// [station][03][04][temp hi][temp lo][hum hi][hum lo][crc lo][crc hi].
Bytes unsolicitedFrame(const Sensor& sensor);
// Address byte of the sensor's own frames (the station register's low byte).
std::uint8_t replyAddress(const Sensor& sensor);

// Length of the request frame starting at frame[0] as its function code
// defines it, or nullopt when the function code gives no fixed rule (the
// assembler then looks for a checksum match). Needs at least two bytes; for
// functions with a byte count, returns 0 while that count has not arrived.
std::optional<std::size_t> requestLength(std::span<const std::uint8_t> frame);

// Cuts the byte stream into frames with a valid checksum. Bytes that cannot
// start a valid frame are passed on as junk (the stream resynchronises on the
// next valid frame, even in the same read); a partial frame is dropped when no
// byte follows within the inter-frame gap.
class FrameAssembler {
public:
    struct Piece {
        bool frame; // false: junk
        Bytes bytes;
    };

    static constexpr std::size_t kMaxBuffer = 512;

    void setGap(Clock::duration gap) { gap_ = gap; }
    Clock::duration gap() const { return gap_; }

    // Takes bytes read at `now` and returns the frames and junk they complete.
    std::vector<Piece> feed(std::span<const std::uint8_t> bytes, Clock::time_point now);
    // Drops a partial frame whose gap has passed; returns it as junk.
    std::vector<Piece> expire(Clock::time_point now);
    // When a waiting partial frame runs out of time, if there is one.
    std::optional<Clock::time_point> deadline() const;
    // Forgets buffered bytes and returns them (possibly empty).
    Bytes clear();

private:
    void extract(std::vector<Piece>& out);

    Bytes buffer_;
    Clock::time_point lastByte_{};
    Clock::duration gap_ = std::chrono::milliseconds(2);
};

// 3.5 character times at `rate` with `bitsPerChar` bits a character, at least 2 ms.
Clock::duration interFrameGap(std::uint32_t rate, int bitsPerChar = 10);
// Time `bytes` characters take on the wire.
Clock::duration wireTime(std::size_t bytes, std::uint32_t rate, int bitsPerChar = 10);

// A write whose effect waits until its echo has been sent (station address
// and baud index: the echo still goes out with the old ones).
struct DeferredWrite {
    std::uint16_t address;
    std::uint16_t value;
};

struct Response {
    Bytes reply;                           // empty: no answer
    std::optional<DeferredWrite> deferred; // apply with Sensor::write after sending
    std::string note;                      // for the log: why no answer, what changed
};

// True when the sensor takes a frame with this address byte: its own station
// or the broadcast address 0.
bool addressedTo(const Sensor& sensor, std::uint8_t address);

// Answer to a request whose checksum is valid. Function 3 reads, function 6
// writes (other registers change at once, station address and baud index
// through `deferred`); any other function is an illegal function. Read
// quantities outside 1..125 are an illegal data value, ranges beyond 0x0012
// an illegal data address; a baud index outside the table is an illegal data
// value. Frames for another station get no reply. A broadcast (address 0) is
// answered like a frame to the sensor's own station, and every reply carries
// the station's own address.
Response respond(Sensor& sensor, std::span<const std::uint8_t> frame);

} // namespace velmor::sim
