// The network addresses and two of the three transports: RTU over TCP sends
// the frames as they are, Modbus TCP trades the checksum for an MBAP header.
// RFC 2217 (telnet with the COM port option) is in rfc2217_device.cpp.
#include "serial/network_device.h"

#include "protocol/crc.h"
#include "protocol/modbus_tcp.h"
#include "serial/network_transport.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <vector>

namespace velmor::serial {

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Scheme {
    std::string_view prefix;
    Transport transport;
    std::optional<std::uint16_t> defaultPort;
};

constexpr std::array<Scheme, 3> kSchemes{{
    {"tcp://", Transport::RtuOverTcp, std::nullopt},
    {"rfc2217://", Transport::Rfc2217, std::nullopt},
    {"modbus-tcp://", Transport::ModbusTcp, 502},
}};

const Scheme* schemeOf(std::string_view path) {
    for (const Scheme& s : kSchemes)
        if (path.starts_with(s.prefix))
            return &s;
    return nullptr;
}

// RTU over TCP: the server passes bytes through both ways.
class RawTcpDevice final : public NetworkDevice {
public:
    RawTcpDevice() : NetworkDevice(Transport::RtuOverTcp) {}
    ~RawTcpDevice() override { close(); }
    bool setsRate() const override { return false; }
};

// Modbus TCP: each RTU frame written leaves as an MBAP frame (transaction
// identifier, protocol 0, length, unit identifier = the station address,
// then the PDU, no checksum); an answer comes back as the RTU frame a
// sensor would have sent, with its checksum computed here, and only when
// its transaction identifier is that of the last request and no answer to
// that one has come yet. What is not taken is told with its reason
// (takeNotTaken), so that no byte that came goes unmentioned.
class ModbusTcpDevice final : public NetworkDevice {
public:
    ModbusTcpDevice() : NetworkDevice(Transport::ModbusTcp) {}
    ~ModbusTcpDevice() override { close(); }
    bool setsRate() const override { return false; }

    std::optional<std::vector<std::uint8_t>> wireSent() const override { return sent_; }
    std::optional<std::vector<std::uint8_t>> takeWireReceived() override {
        Bytes out;
        out.swap(received_);
        return out;
    }
    std::vector<NotTaken> takeNotTaken() override {
        std::vector<NotTaken> out;
        out.swap(notTaken_);
        return out;
    }

    std::optional<NotTaken> unfinished() const override {
        if (buffer_.empty())
            return std::nullopt;
        if (buffer_.size() < kHeader + 1)
            return NotTaken{buffer_, "a Modbus TCP header cut short",
                            "(" + std::to_string(buffer_.size()) + " of " +
                                std::to_string(kHeader + 1) + " bytes)",
                            "the gateway's answer came cut short"};
        const std::size_t length = static_cast<std::size_t>(buffer_[4] << 8 | buffer_[5]);
        return NotTaken{buffer_, "a length of " + std::to_string(length),
                        "in a Modbus TCP header, followed by only " +
                            std::to_string(buffer_.size() - kHeader) + " of those bytes",
                        "the gateway's answer came cut short, or later than the time-out"};
    }

protected:
    std::optional<Error> send(std::span<const std::uint8_t> frame) override {
        // [station][PDU...][crc lo][crc hi]
        if (frame.size() < 4)
            return Error{ErrorKind::Other, EINVAL, std::strerror(EINVAL)};
        ++transaction_;
        sent_ = modbusTcpFrame(transaction_, frame);
        awaiting_ = true;
        return socket_.send(sent_);
    }

    void take(std::span<const std::uint8_t> received) override {
        received_.insert(received_.end(), received.begin(), received.end());
        buffer_.insert(buffer_.end(), received.begin(), received.end());
        while (buffer_.size() >= kHeader + 1) {
            const std::uint16_t transaction =
                static_cast<std::uint16_t>(buffer_[0] << 8 | buffer_[1]);
            const std::uint16_t protocol = static_cast<std::uint16_t>(buffer_[2] << 8 | buffer_[3]);
            const std::size_t length = static_cast<std::size_t>(buffer_[4] << 8 | buffer_[5]);
            // Not MBAP: where the next frame starts cannot be told, so all
            // that is here goes.
            if (protocol != 0) {
                notTaken(buffer_.size(),
                         "a Modbus TCP header with protocol " + std::to_string(protocol),
                         "(Modbus TCP's is 0)",
                         "this port does not speak Modbus TCP (a serial server passing RTU "
                         "frames through is tcp://)");
                return;
            }
            if (length < 2 || length > kMaxLength) {
                notTaken(buffer_.size(), "a length of " + std::to_string(length),
                         "in a Modbus TCP header (2 to " + std::to_string(kMaxLength) + " can be)",
                         "the gateway's answer is damaged");
                return;
            }
            const std::size_t whole = kHeader + length;
            if (buffer_.size() < whole)
                return;
            if (awaiting_ && transaction == transaction_) {
                awaiting_ = false;
                Bytes rtu(buffer_.begin() + kHeader,
                          buffer_.begin() + static_cast<std::ptrdiff_t>(whole));
                const Checksum crc = FrameCRC(rtu, rtu.size());
                rtu.push_back(crc.low);
                rtu.push_back(crc.high);
                pending_.insert(pending_.end(), rtu.begin(), rtu.end());
                buffer_.erase(buffer_.begin(),
                              buffer_.begin() + static_cast<std::ptrdiff_t>(whole));
            } else if (transaction == transaction_ && !sent_.empty()) {
                notTaken(whole, "a second answer under the request's transaction identifier",
                         "(" + std::to_string(transaction) + ")", "the gateway answers twice");
            } else {
                notTaken(whole, "an answer with another transaction identifier",
                         "(" + std::to_string(transaction) +
                             (sent_.empty()
                                  ? std::string("; nothing was asked yet)")
                                  : "; the request's is " + std::to_string(transaction_) + ")"),
                         "a late answer to an earlier request, or the gateway mixes up the "
                         "answers of its clients");
            }
        }
    }

    void reset() override {
        buffer_.clear();
        received_.clear();
        sent_.clear();
        notTaken_.clear();
        awaiting_ = false;
    }

private:
    // The first `count` bytes of the buffer are not taken, for this reason.
    void notTaken(std::size_t count, std::string what, std::string detail, std::string advice) {
        const auto end = buffer_.begin() + static_cast<std::ptrdiff_t>(count);
        notTaken_.push_back(
            {Bytes(buffer_.begin(), end), std::move(what), std::move(detail), std::move(advice)});
        buffer_.erase(buffer_.begin(), end);
    }

    static constexpr std::size_t kHeader = kModbusTcpHeader;
    static constexpr std::size_t kMaxLength = 254; // unit identifier and a PDU of 253

    std::uint16_t transaction_ = 0;
    bool awaiting_ = false;
    Bytes buffer_;                   // received, not yet a whole MBAP frame
    Bytes sent_;                     // the last request as it went out
    Bytes received_;                 // everything received since takeWireReceived()
    std::vector<NotTaken> notTaken_; // since takeNotTaken()
};

} // namespace

bool isNetworkAddress(const std::string& path) {
    return schemeOf(path) != nullptr;
}

std::optional<NetworkAddress> parseNetworkAddress(const std::string& path, std::string* problem) {
    const auto fail = [&](std::string words) -> std::optional<NetworkAddress> {
        if (problem)
            *problem = std::move(words);
        return std::nullopt;
    };
    const Scheme* scheme = schemeOf(path);
    if (!scheme)
        return fail(path +
                    " is no network address: those begin tcp://, rfc2217:// and modbus-tcp://");
    const std::string form = std::string(scheme->prefix) + "HOST:PORT";
    std::string_view rest = std::string_view(path).substr(scheme->prefix.size());
    if (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    NetworkAddress address;
    address.transport = scheme->transport;
    std::string_view portText;
    bool hasPort = false;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return fail(path + " has an unclosed '[': write " + form);
        address.host = std::string(rest.substr(1, close - 1));
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':')
                return fail(path + " is not of the form " + form);
            portText = after.substr(1);
            hasPort = true;
        }
    } else {
        const std::size_t colon = rest.rfind(':');
        address.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos) {
            portText = rest.substr(colon + 1);
            hasPort = true;
        }
    }
    if (address.host.empty())
        return fail(path + " names no host: write " + form);
    if (address.host.find_first_of("/@ ") != std::string::npos)
        return fail(path + " is not of the form " + form);
    if (!hasPort) {
        if (!scheme->defaultPort)
            return fail(path + " needs a port: write " + form);
        address.port = *scheme->defaultPort;
        return address;
    }
    unsigned value = 0;
    const auto [end, ec] =
        std::from_chars(portText.data(), portText.data() + portText.size(), value);
    if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() ||
        value < 1 || value > 65535)
        return fail(path + " has no valid port (1 to 65535): write " + form);
    address.port = static_cast<std::uint16_t>(value);
    return address;
}

std::string addressText(const NetworkAddress& address) {
    std::string text;
    for (const Scheme& s : kSchemes)
        if (s.transport == address.transport)
            text = s.prefix;
    const bool bracket = address.host.find(':') != std::string::npos;
    text += bracket ? "[" + address.host + "]" : address.host;
    return text + ":" + std::to_string(address.port);
}

std::unique_ptr<Device> makeNetworkDevice(const std::string& path) {
    const Scheme* scheme = schemeOf(path);
    if (!scheme)
        return nullptr;
    switch (scheme->transport) {
    case Transport::RtuOverTcp:
        return std::make_unique<RawTcpDevice>();
    case Transport::Rfc2217:
        return makeRfc2217Device();
    case Transport::ModbusTcp:
        return std::make_unique<ModbusTcpDevice>();
    }
    return nullptr;
}

} // namespace velmor::serial
