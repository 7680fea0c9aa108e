// A TCP connection to a serial server or a Modbus gateway, in the few calls
// the network transports need. The platform's sockets live behind this
// (posix_socket.cpp, win32_socket.cpp), so the transports themselves hold no
// system call.
#pragma once

#include "serial/device.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velmor::serial {

class Socket {
public:
    Socket() = default;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }

    // Looks the host up and connects, giving up at deadlineMs (monotonicMs()):
    // Unresolved, Refused or TimedOut (also for no route) when it fails.
    std::optional<Error> connect(const std::string& host, std::uint16_t port,
                                 std::int64_t deadlineMs);
    void close();
    bool isOpen() const { return socket_ != kNoHandle; }
    // What the event loop waits on: the socket itself on POSIX; on Windows an
    // event that arriving bytes and the peer's closing set.
    Handle handle() const { return isOpen() ? readEvent_ : kNoHandle; }
    // After the event loop woke on handle() and the bytes were received:
    // Windows resets the event, and sets it again if bytes are still there;
    // POSIX needs nothing.
    void rearm();

    // Sends every byte (waits a second at most for room). A connection the
    // peer closed or reset is ErrorKind::Lost.
    std::optional<Error> send(std::span<const std::uint8_t> bytes);
    // One receive without waiting: count 0 when nothing is there; the peer's
    // closing (or a reset) is ErrorKind::Lost.
    ReadResult receive(std::span<std::uint8_t> into);

    enum class Wait { Readable, TimedOut, Interrupted };
    // Waits for bytes (or the peer's closing) until deadlineMs; an interrupt
    // caught by catchInterrupts() ends the wait.
    Wait waitReadable(std::int64_t deadlineMs);

private:
    Handle socket_ = kNoHandle;    // a file descriptor, or a Winsock SOCKET
    Handle readEvent_ = kNoHandle; // POSIX: the socket; Windows: its event
};

} // namespace velmor::serial
