// How long frames take on the line: 10 bits a byte (start bit, 8 data bits,
// stop bit; no parity).
#pragma once

#include <cstdint>

namespace velmor {

inline constexpr int kBitsPerByte = 10;

// Milliseconds that bytes take on the line at the baud rate, rounded up.
constexpr std::int64_t wireTimeMs(std::int64_t bytes, std::int64_t baud) {
    if (baud <= 0)
        return 0;
    return (bytes * kBitsPerByte * 1000 + baud - 1) / baud;
}

// The usual response time-out of Modbus masters: a request counts as
// unanswered no sooner than this.
inline constexpr std::int64_t kMinResponseTimeoutMs = 500;
// Added to the wire time of request and reply: the sensor's turnaround and a
// USB adapter's latency timer (16 ms by default) with room to spare.
inline constexpr std::int64_t kTurnaroundMarginMs = 100;

// How long a request stays in flight without an answer: the larger of the
// usual 500 ms and the wire time of request and reply plus the margin.
constexpr std::int64_t responseTimeoutMs(std::int64_t requestBytes, std::int64_t replyBytes,
                                         std::int64_t baud) {
    const std::int64_t onWire = wireTimeMs(requestBytes + replyBytes, baud) + kTurnaroundMarginMs;
    return onWire > kMinResponseTimeoutMs ? onWire : kMinResponseTimeoutMs;
}

} // namespace velmor
