// Whether a frame on the line answers the request just written, and where
// frames begin and end in the bytes received since.
//
// A read of n registers from station s is answered by s with function 3, a
// byte count of 2n and 5 + 2n bytes in all; a write by its echo (the request
// itself); a refusal by a 5-byte exception frame from s (function with the
// top bit set). A request to station 0 (broadcast) may be answered by any
// station. An exact copy of the request is first of all what a half-duplex
// adapter hands back of what it sent.
#pragma once

#include "protocol/crc.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmor {

enum class FrameMeaning {
    Reply,        // the answer the request waits for (for a write: a copy of it)
    Exception,    // the station asked refuses the request
    RequestCopy,  // an exact copy of a read request: the adapter's echo
    OtherStation, // shaped as an answer, but from a station that was not asked
    NotAnAnswer,  // anything else: another function, byte count or length
};

// The meaning of a frame with a right checksum, against the request in
// flight (8 bytes with checksum). A copy of a write request is its Reply;
// whether the line's adapter echoes decides if it is the sensor's.
FrameMeaning meaningOf(std::span<const std::uint8_t> request, std::span<const std::uint8_t> frame);

// The number of bytes the answer of a request takes on the line (for a read
// of n registers 5 + 2n, for a write 8); 5 for anything else.
std::size_t answerLength(std::span<const std::uint8_t> request);

// True when the frame's length is the one its own header gives: 5 bytes
// with the exception bit, 8 bytes of function 3 or 6 (a request or a write
// echo), or function 3 with 5 + byte count bytes.
bool lengthFitsHeader(std::span<const std::uint8_t> frame);

// Whether a frame of this length fits a header of these first three bytes.
bool lengthFitsHeader(std::uint8_t station, std::uint8_t function, std::uint8_t third,
                      std::size_t length);

// Finds frames in received bytes as they arrive. A frame ends where the
// bytes since the end of the last frame carry a right checksum and either
// the length fits its header or no more bytes came with that arrival (as
// when a sensor's reply is tested after each piece). With take(), bytes that
// never make a frame (noise) keep the bytes after them from being one;
// takeSkipping() passes over them to a frame that belongs to the request.
class FrameFinder {
public:
    void reset() {
        start_ = 0;
        length_ = 0;
        crc_.reset();
    }
    // The bytes since the end of the last frame are given up: the next
    // frame may begin with the next byte.
    void skipPending() {
        start_ += length_;
        length_ = 0;
        crc_.reset();
    }
    // Position of the first byte not yet in a frame, and how many follow.
    std::size_t start() const { return start_; }
    std::size_t pendingLength() const { return length_; }

    // Takes the bytes of one arrival; they follow the bytes given before.
    // Calls found(start, length) for each frame, in order; positions count
    // from the first byte after the last reset().
    template <typename Found> void take(std::span<const std::uint8_t> bytes, Found&& found) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (length_ < 3)
                header_[length_] = bytes[i];
            crc_.add(bytes[i]);
            ++length_;
            if (length_ < 3 || crc_.value() != 0)
                continue;
            if (i + 1 != bytes.size() &&
                !lengthFitsHeader(header_[0], header_[1], header_[2], length_))
                continue;
            const std::size_t at = start_;
            const std::size_t n = length_;
            start_ += length_;
            length_ = 0;
            crc_.reset();
            found(at, n);
        }
    }

    // As take(), and where the bytes since the end of the last frame make
    // none, also ends a frame where the last n of them (for each n of
    // lengths, in order, with bytes before it) carry a right checksum and
    // belongs(frame) is true: the bytes before it are given to
    // skipped(start, length) first, then the frame to found(start, length).
    // all holds every byte since reset(); the arrival is all from position
    // from on, and from is where the last take left off.
    template <typename Belongs, typename Skipped, typename Found>
    void takeSkipping(std::span<const std::uint8_t> all, std::size_t from,
                      std::span<const std::size_t> lengths, Belongs&& belongs, Skipped&& skipped,
                      Found&& found) {
        for (std::size_t i = from; i < all.size(); ++i) {
            if (length_ < 3)
                header_[length_] = all[i];
            crc_.add(all[i]);
            ++length_;
            if (length_ >= 3 && crc_.value() == 0 &&
                (i + 1 == all.size() ||
                 lengthFitsHeader(header_[0], header_[1], header_[2], length_))) {
                endFrame(start_, length_, found);
                continue;
            }
            for (const std::size_t n : lengths) {
                if (n < 3 || length_ <= n)
                    continue;
                const std::span<const std::uint8_t> frame = all.subspan(i + 1 - n, n);
                if (!CheckFrame(frame, n) || !belongs(frame))
                    continue;
                skipped(start_, length_ - n);
                endFrame(i + 1 - n, n, found);
                break;
            }
        }
    }

private:
    template <typename Found> void endFrame(std::size_t at, std::size_t n, Found& found) {
        start_ += length_;
        length_ = 0;
        crc_.reset();
        found(at, n);
    }

    std::size_t start_ = 0;
    std::size_t length_ = 0;
    RunningCrc crc_;
    std::uint8_t header_[3] = {0, 0, 0};
};

} // namespace velmor
