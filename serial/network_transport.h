// What the network transports share, for their files (network_device.cpp,
// rfc2217_device.cpp): a socket and the bytes decoded from it that the
// caller has not taken yet; each transport decides what goes on the wire.
// Not for callers: they use network_device.h.
#pragma once

#include "serial/device.h"
#include "serial/network_device.h"
#include "serial/socket.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>

namespace velmor::serial {

inline Error notOpen() {
    return Error{ErrorKind::Other, EBADF, std::strerror(EBADF)};
}

// What the network devices share: the socket, the decoded bytes waiting to
// be read, and the reads and waits on top of them.
class NetworkDevice : public Device {
public:
    explicit NetworkDevice(Transport transport) : transport_(transport) {}

    std::optional<Error> open(const std::string& path, const LineSettings& settings) override {
        close();
        std::string problem;
        const std::optional<NetworkAddress> address = parseNetworkAddress(path, &problem);
        if (!address || address->transport != transport_)
            return Error{ErrorKind::Missing, EINVAL, problem};
        const std::int64_t deadline = monotonicMs() + kConnectTimeoutMs;
        if (std::optional<Error> failed = socket_.connect(address->host, address->port, deadline))
            return failed;
        settings_ = settings;
        if (std::optional<Error> refused = start(settings)) {
            close();
            return refused;
        }
        return std::nullopt;
    }

    std::optional<Error> setLine(const LineSettings& settings) override {
        if (!socket_.isOpen())
            return notOpen();
        if (std::optional<Error> refused = applyLine(settings))
            return refused;
        settings_ = settings;
        return std::nullopt;
    }

    void close() override {
        socket_.close();
        pending_.clear();
        reset();
    }

    bool isOpen() const override { return socket_.isOpen(); }
    LineSettings line() const override { return settings_; }

    std::optional<Error> write(std::span<const std::uint8_t> bytes) override {
        if (!socket_.isOpen())
            return notOpen();
        return send(bytes);
    }

    ReadResult readAvailable(std::span<std::uint8_t> into) override {
        if (!socket_.isOpen())
            return {0, notOpen(), false};
        if (pending_.empty()) {
            std::array<std::uint8_t, 1024> chunk{};
            const ReadResult got = socket_.receive(chunk);
            if (got.error)
                return got;
            take(std::span(chunk.data(), got.count));
        }
        return hand(into);
    }

    ReadResult waitRead(std::span<std::uint8_t> into, std::int64_t deadlineMs) override {
        if (!socket_.isOpen())
            return {0, notOpen(), false};
        for (;;) {
            if (!pending_.empty())
                return hand(into);
            switch (socket_.waitReadable(deadlineMs)) {
            case Socket::Wait::Interrupted:
                return {0, std::nullopt, true};
            case Socket::Wait::TimedOut:
                return {};
            case Socket::Wait::Readable:
                break;
            }
            const ReadResult got = readAvailable(into);
            if (got.count > 0 || got.error)
                return got;
        }
    }

    // What the far end has sent so far goes through the decoding (a telnet
    // command or half an MBAP frame among it keeps its state), and the bytes
    // it gives are dropped.
    void discardInput() override {
        if (!socket_.isOpen())
            return;
        std::array<std::uint8_t, 1024> chunk{};
        for (int i = 0; i < 64; ++i) {
            const ReadResult got = socket_.receive(chunk);
            if (got.count == 0)
                break;
            take(std::span(chunk.data(), got.count));
        }
        pending_.clear();
    }

    Handle readHandle() const override { return socket_.handle(); }
    void rearm() override { socket_.rearm(); }
    int responseMarginMs() const override { return kRoundTripMarginMs; }

protected:
    // After the connection is made: what the transport needs before the
    // first frame (RFC 2217: the option and the settings).
    virtual std::optional<Error> start(const LineSettings&) { return std::nullopt; }
    // The line settings of an open device; a plain serial server's rate is
    // its own, so by default they are only remembered.
    virtual std::optional<Error> applyLine(const LineSettings&) { return std::nullopt; }
    // Puts a frame on the wire.
    virtual std::optional<Error> send(std::span<const std::uint8_t> bytes) {
        return socket_.send(bytes);
    }
    // Decodes bytes received; the frame bytes they carry go to pending_.
    virtual void take(std::span<const std::uint8_t> received) {
        pending_.insert(pending_.end(), received.begin(), received.end());
    }
    // Forgets the transport's state when the connection ends.
    virtual void reset() {}

    ReadResult hand(std::span<std::uint8_t> into) {
        const std::size_t n = std::min(into.size(), pending_.size());
        std::copy_n(pending_.begin(), n, into.begin());
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        return {n, std::nullopt, false};
    }

    Socket socket_;
    std::deque<std::uint8_t> pending_;
    LineSettings settings_;

private:
    Transport transport_;
};

// A closed RFC 2217 device; in a build without RFC 2217, one whose open
// says so.
std::unique_ptr<Device> makeRfc2217Device();

} // namespace velmor::serial
