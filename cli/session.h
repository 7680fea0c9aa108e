// One request on the line and the frame that answers it, as the command
// line's every command makes them.
#pragma once

#include "protocol/frames.h"
#include "serial/device.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace velmor::cli {

// The clock and Ctrl-C of the serial layer, which the commands wait with.
using serial::catchInterrupts;
using serial::interrupted;
using serial::monotonicMs;
using serial::sleepUntil;

struct Answer {
    enum Kind {
        Reply,       // the answer to the request
        Exception,   // the station refused it; code says why
        NoAnswer,    // nothing that answers it before the time-out
        LineFailed,  // the device failed or went away
        Interrupted, // Ctrl-C
    };
    Kind kind = NoAnswer;
    Frame frame; // Reply and Exception: the frame
    std::uint8_t code = 0;

    bool ok() const { return kind == Reply; }
};

class Session {
public:
    // verbose: every frame in hex on that stream (nullptr: quiet).
    // timeoutMs: the wait for each answer; unset: the usual time-out grown
    // by the wire time of request and answer at the line's rate.
    Session(serial::Device& line, std::FILE* verbose, std::optional<std::int64_t> timeoutMs)
        : line_(line), verbose_(verbose), timeoutMs_(timeoutMs) {}

    // Completes the checksum, sends the request and waits for its answer.
    // Copies of a read request (an adapter's echo) and frames from stations
    // that were not asked are passed over.
    Answer ask(Frame request);

    std::int64_t timeoutFor(const Frame& request) const;
    serial::Device& line() { return line_; }
    const serial::Device& line() const { return line_; }

private:
    void trace(const char* what, std::span<const std::uint8_t> bytes);

    serial::Device& line_;
    std::FILE* verbose_;
    std::optional<std::int64_t> timeoutMs_;
};

// "01 03 00 00 00 01 84 0A"
std::string hexText(std::span<const std::uint8_t> bytes);

// What went wrong, for standard error: "station 1 did not answer within
// 500 ms at 9600 baud." or "station 1 refused: exception 02: illegal data
// address."
std::string failureText(const Answer& answer, const Frame& request, const Session& session);

} // namespace velmor::cli
