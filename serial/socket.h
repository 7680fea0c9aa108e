// A TCP connection to a serial server or a Modbus gateway, in the few calls
// the network transports need. The platform's sockets live behind this (POSIX
// today in posix_socket.cpp; a Winsock version takes the same shape), so the
// transports themselves hold no system call.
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
    bool isOpen() const { return fd_ >= 0; }
    Handle handle() const { return fd_ >= 0 ? static_cast<Handle>(fd_) : kNoHandle; }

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
    int fd_ = -1;
};

} // namespace velmor::serial
