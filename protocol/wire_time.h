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

// After a request has gone unanswered, the line is left quiet until no byte
// has come for this long (and at most one more response time-out), so that
// a late answer is not taken for the next request's: half the response
// time-out. A sensor that misses the time-out mostly does so by less than
// that (a slow turnaround, a busy sensor); one that is later still counts as
// gone, and a queued click waits no longer than it must.
constexpr std::int64_t silentIntervalMs(std::int64_t responseTimeoutMs) {
    return responseTimeoutMs / 2;
}

// After the first answer to a broadcast, how long the line stays open for
// other stations' answers once no byte has come: the wire time of one more
// answer plus the margin.
constexpr std::int64_t furtherAnswerGapMs(std::int64_t replyBytes, std::int64_t baud) {
    return wireTimeMs(replyBytes, baud) + kTurnaroundMarginMs;
}

} // namespace velmor
