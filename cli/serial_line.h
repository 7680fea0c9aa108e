// The serial device the command line talks through: opened raw at 8N1 and
// any rate, written to and read from with plain system calls.
//
// Written against termios rather than Qt SerialPort: the command line has no
// event loop, waits for each answer with one poll() that Ctrl-C interrupts,
// and should cost no more per request than libmodbus does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velmor::cli {

// Why a device could not be opened, in the classes the window tells apart.
enum class OpenProblem {
    None,
    Missing,    // no such device
    NotSerial,  // there, but no terminal
    Permission, // access refused
    InUse,      // held by another program
    BadRate,    // the device refused the rate
    Other,
};

struct OpenFailure {
    OpenProblem problem = OpenProblem::None;
    std::string systemText; // strerror of the failing call
};

class SerialLine {
public:
    SerialLine() = default;
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // Opens the device for exclusive use at the rate, 8 data bits, no
    // parity, 1 stop bit, no flow control.
    std::optional<OpenFailure> open(const std::string& path, std::uint32_t rate);
    // Changes the rate of the open line; false when the device refuses it.
    bool setRate(std::uint32_t rate);
    std::uint32_t rate() const { return rate_; }
    void close();
    bool isOpen() const { return fd_ >= 0; }

    // Drops bytes received and not read yet.
    void discardInput();
    // Writes all bytes; false on failure.
    bool write(std::span<const std::uint8_t> bytes);
    // Waits until bytes arrive or the deadline (monotonic ms) passes, then
    // reads what is there. Returns the count, 0 at the deadline, -1 on a
    // failure or hang-up, -2 when interrupted (catchInterrupts).
    long read(std::span<std::uint8_t> into, std::int64_t deadlineMs);

private:
    int fd_ = -1;
    std::uint32_t rate_ = 0;
};

// Milliseconds of the monotonic clock.
std::int64_t monotonicMs();

// Ctrl-C and SIGTERM: once installed they only set the flag and end any
// wait in SerialLine::read or sleepUntil early.
void catchInterrupts();
bool interrupted();
// Sleeps until the deadline or an interrupt; false when interrupted.
bool sleepUntil(std::int64_t deadlineMs);

} // namespace velmor::cli
