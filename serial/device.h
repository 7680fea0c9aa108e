// One serial device (or a network stand-in for one), in plain C++: open at a
// rate with 8 data bits, no parity and 1 stop bit, write a request at once,
// hand back what has arrived, drop pending input, and say why an open or a
// read failed. The window wraps it with its event loop's notifier on
// readHandle(); the command line waits on it with waitRead().
//
// Nothing here names a platform type: the backends (POSIX termios2 today,
// Win32 overlapped I/O, network transports) live behind makeDevice().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmor::serial {

// Why something failed, in classes the operator's messages tell apart.
enum class ErrorKind {
    Missing,            // no such device (or port)
    NotSerial,          // there, but not a serial device
    Permission,         // access refused
    InUse,              // held by another program
    BadSettings,        // the device refused the rate or line settings
    Lost,               // the device went away while open (adapter pulled, peer closed)
    Unresolved,         // network: the host name is not known
    Refused,            // network: nobody listens there
    TimedOut,           // network: no answer to the connection, or no route
    Unsupported,        // the peer does not offer what is needed (e.g. RFC 2217 option)
    NoDirectionControl, // the device cannot switch the transceiver as asked; systemText
                        // says so in full, with the mode to choose instead
    Other,
};

struct Error {
    ErrorKind kind = ErrorKind::Other;
    int systemCode = 0;     // errno, GetLastError() or a socket error; 0 when none
    std::string systemText; // the system's own words for systemCode; may be empty
};

// Line settings; the program always uses 8N1, the fields are there so that
// a transport that forwards them (RFC 2217) says them in full.
struct LineSettings {
    std::uint32_t rate = 9600;
    std::uint8_t dataBits = 8;
    char parity = 'n'; // 'n', 'e', 'o', 'm', 's'
    std::uint8_t stopBits = 1;
};

// Bytes a transport with its own framing (Modbus TCP) received and did not
// hand on as a frame, and what they were in the operator's words, for the
// monitor, velmor -v and the message of a request that got no answer:
// "<what> came <detail>: <advice>."
struct NotTaken {
    std::vector<std::uint8_t> bytes;
    std::string what;   // "an answer with another transaction identifier"
    std::string detail; // "(2; the request's is 1)"
    std::string advice; // "a late answer to an earlier request, or ..."

    // What they were, for a line of the monitor or the trace.
    std::string words() const { return what + " " + detail; }
};

struct DirectionControl;
struct LatencyReport;

// What the event loop waits on to learn that bytes (or a failure) are
// there: a file descriptor on POSIX, an event HANDLE on Windows, as an
// integer. kNoHandle while closed.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

// Result of a read: count > 0 bytes were put in the buffer; count == 0
// nothing is there (readAvailable) or the deadline passed (waitRead);
// error set: the device failed or went away (ErrorKind::Lost), or
// interrupted is true (Ctrl-C while waiting).
struct ReadResult {
    std::size_t count = 0;
    std::optional<Error> error;
    bool interrupted = false;
};

class Device {
public:
    virtual ~Device() = default;

    // Opens path (a device path, "COMn" on Windows, or a network address)
    // for exclusive use with these settings, and drops anything pending.
    virtual std::optional<Error> open(const std::string& path, const LineSettings& settings) = 0;
    // Changes the settings of the open device; on failure the old ones stay.
    virtual std::optional<Error> setLine(const LineSettings& settings) = 0;
    // Closing a closed device does nothing.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual LineSettings line() const = 0;
    // Whether the rate is the device's to set (false: a raw TCP serial
    // server, whose rate is its own setting).
    virtual bool setsRate() const { return true; }
    // Milliseconds an answer may take on top of the line's own time: the
    // network's round trip for a network transport, 0 for a local device.
    virtual int responseMarginMs() const { return 0; }

    // How the RS-485 transceiver is switched (serial/direction.h): kept for
    // the next open, and applied at once when open. A device that cannot do
    // it refuses with ErrorKind::NoDirectionControl, here or at the open,
    // and keeps what it had. Only serial devices drive a transceiver: the
    // others take auto alone.
    virtual std::optional<Error> setDirection(const DirectionControl& control);
    // What the open found of the adapter's latency timer (serial/latency.h):
    // nullopt when the device has none, or one already low.
    virtual std::optional<LatencyReport> latency() const;

    // Writes every byte now (may wait briefly for a full output buffer); in
    // the RTS direction modes returns when the last byte has left the wire.
    virtual std::optional<Error> write(std::span<const std::uint8_t> bytes) = 0;
    // What has arrived, without waiting: one read of the system per call.
    virtual ReadResult readAvailable(std::span<std::uint8_t> into) = 0;
    // Waits until bytes arrive or deadlineMs (monotonicMs()) has passed.
    virtual ReadResult waitRead(std::span<std::uint8_t> into, std::int64_t deadlineMs) = 0;
    // Drops what was received and not read yet.
    virtual void discardInput() = 0;

    // For the event loop; see Handle.
    virtual Handle readHandle() const = 0;
    // Windows backends re-arm their pending read after the handle fired;
    // POSIX ones need nothing. The window calls it after each wake-up.
    virtual void rearm() {}

    // What went on the wire, for the monitor and the history, where a
    // transport frames requests its own way (Modbus TCP: a header with a
    // transaction identifier instead of the checksum): the bytes the last
    // write() sent, and those received since the last call (answers dropped
    // for a wrong transaction identifier among them). nullopt from transports
    // that carry the frames as they are written and read.
    virtual std::optional<std::vector<std::uint8_t>> wireSent() const { return std::nullopt; }
    virtual std::optional<std::vector<std::uint8_t>> takeWireReceived() { return std::nullopt; }

    // Bytes such a transport received and did not hand on as a frame, in
    // the order they came, since the last call; see NotTaken.
    virtual std::vector<NotTaken> takeNotTaken() { return {}; }
    // What it holds of a frame not yet whole (a header cut short, or one
    // whose length runs past the bytes that came), told as it would be if
    // nothing more came; nullopt when it holds nothing. The bytes stay: the
    // rest may still come.
    virtual std::optional<NotTaken> unfinished() const { return std::nullopt; }
};

// The backend for path: a network transport for "tcp://", "rfc2217://" and
// "modbus-tcp://" addresses (where built), else the platform's serial device.
std::unique_ptr<Device> makeDevice(const std::string& path);

// Milliseconds of a monotonic clock.
std::int64_t monotonicMs();

// Ctrl-C (and SIGTERM on POSIX): once installed, an interrupt only sets a
// flag and ends any waitRead() or sleepUntil() early. For the command line.
void catchInterrupts();
bool interrupted();
// Sleeps until the deadline or an interrupt; false when interrupted.
bool sleepUntil(std::int64_t deadlineMs);

} // namespace velmor::serial
