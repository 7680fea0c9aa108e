// The three network transports. Each keeps a socket and the bytes decoded
// from it that the caller has not taken yet; they differ in what goes on the
// wire: RTU over TCP sends the frames as they are, RFC 2217 wraps them in
// telnet (libtelnet escapes 0xFF and answers the negotiation), Modbus TCP
// trades the checksum for an MBAP header.
#include "serial/network_device.h"

#include "protocol/crc.h"
#include "serial/socket.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <libtelnet.h>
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

Error notOpen() {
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

// RTU over TCP: the server passes bytes through both ways.
class RawTcpDevice final : public NetworkDevice {
public:
    RawTcpDevice() : NetworkDevice(Transport::RtuOverTcp) {}
    ~RawTcpDevice() override { close(); }
    bool setsRate() const override { return false; }
};

// RFC 2217: telnet in binary mode both ways, with the COM port control
// option through which the line settings are set as on a local port.
class Rfc2217Device final : public NetworkDevice {
public:
    Rfc2217Device() : NetworkDevice(Transport::Rfc2217) {}
    ~Rfc2217Device() override { close(); }

protected:
    std::optional<Error> start(const LineSettings& settings) override {
        static const telnet_telopt_t kOptions[] = {
            {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
            {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
            {kComPort, TELNET_WILL, TELNET_DONT},
            {-1, 0, 0},
        };
        telnet_ = telnet_init(kOptions, &Rfc2217Device::onEvent, 0, this);
        if (!telnet_)
            return Error{ErrorKind::Other, ENOMEM, std::strerror(ENOMEM)};
        telnet_negotiate(telnet_, TELNET_WILL, kComPort);
        telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
        telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
        if (std::optional<Error> failed = flush())
            return failed;
        const std::int64_t deadline = monotonicMs() + kNegotiationTimeoutMs;
        if (std::optional<Error> failed =
                waitUntil([this] { return comPort_ != Option::Asked; }, deadline))
            return failed;
        if (comPort_ != Option::Agreed)
            return Error{ErrorKind::Unsupported, 0, "the server refuses the COM port option"};
        return applyLine(settings);
    }

    std::optional<Error> applyLine(const LineSettings& s) override {
        static constexpr std::uint8_t kParity[] = {'n', 'o', 'e', 'm', 's'};
        const auto* parity = std::find(std::begin(kParity), std::end(kParity), s.parity);
        if (parity == std::end(kParity))
            return Error{ErrorKind::BadSettings, EINVAL, std::strerror(EINVAL)};
        const std::uint8_t parityCode = static_cast<std::uint8_t>(parity - kParity + 1);
        answers_.fill(std::nullopt);
        const std::uint8_t rate[] = {kSetBaudRate, static_cast<std::uint8_t>(s.rate >> 24),
                                     static_cast<std::uint8_t>(s.rate >> 16),
                                     static_cast<std::uint8_t>(s.rate >> 8),
                                     static_cast<std::uint8_t>(s.rate)};
        subnegotiate(rate);
        subnegotiate(std::array<std::uint8_t, 2>{kSetDataSize, s.dataBits});
        subnegotiate(std::array<std::uint8_t, 2>{kSetParity, parityCode});
        subnegotiate(std::array<std::uint8_t, 2>{kSetStopSize, s.stopBits});
        if (std::optional<Error> failed = flush())
            return failed;
        const std::int64_t deadline = monotonicMs() + kNegotiationTimeoutMs;
        if (std::optional<Error> failed = waitUntil(
                [this] {
                    return std::all_of(answers_.begin(), answers_.end(),
                                       [](const auto& a) { return a.has_value(); });
                },
                deadline))
            return failed;
        // The server answers each with the value it set.
        if (*answers_[0] != s.rate)
            return Error{ErrorKind::BadSettings, 0,
                         "the server set " + std::to_string(*answers_[0]) + " baud instead"};
        if (*answers_[1] != s.dataBits || *answers_[2] != parityCode || *answers_[3] != s.stopBits)
            return Error{ErrorKind::BadSettings, 0,
                         "the server set other data bits, parity or "
                         "stop bits"};
        return std::nullopt;
    }

    std::optional<Error> send(std::span<const std::uint8_t> bytes) override {
        telnet_send(telnet_, reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return flush();
    }

    void take(std::span<const std::uint8_t> received) override {
        if (!telnet_)
            return;
        telnet_recv(telnet_, reinterpret_cast<const char*>(received.data()), received.size());
        // Answers to the server's negotiation; a failure shows in the next
        // read or write.
        if (std::optional<Error> failed = flush())
            sendFailed_ = failed;
    }

    void reset() override {
        if (telnet_)
            telnet_free(telnet_);
        telnet_ = nullptr;
        comPort_ = Option::Asked;
        sendFailed_.reset();
        out_.clear();
    }

private:
    static constexpr unsigned char kComPort = 44;
    // Client to server; the server's answer is the code + 100.
    static constexpr std::uint8_t kSetBaudRate = 1;
    static constexpr std::uint8_t kSetDataSize = 2;
    static constexpr std::uint8_t kSetParity = 3;
    static constexpr std::uint8_t kSetStopSize = 4;

    enum class Option { Asked, Agreed, Refused };

    void subnegotiate(std::span<const std::uint8_t> bytes) {
        telnet_subnegotiation(telnet_, kComPort, reinterpret_cast<const char*>(bytes.data()),
                              bytes.size());
    }

    // libtelnet hands what is to be sent in pieces (a command, the escaped
    // data, its end): they leave together, one segment for a frame.
    std::optional<Error> flush() {
        if (sendFailed_) {
            Error e = *sendFailed_;
            sendFailed_.reset();
            out_.clear();
            return e;
        }
        if (out_.empty())
            return std::nullopt;
        std::optional<Error> failed = socket_.send(out_);
        out_.clear();
        return failed;
    }

    // Reads and decodes until done() or the deadline: no answer in time is
    // a server that does not speak the option.
    template <typename Done> std::optional<Error> waitUntil(Done done, std::int64_t deadlineMs) {
        std::array<std::uint8_t, 1024> chunk{};
        while (!done()) {
            if (socket_.waitReadable(deadlineMs) != Socket::Wait::Readable)
                return Error{ErrorKind::Unsupported, ETIMEDOUT,
                             "no answer from the server to the COM port option"};
            const ReadResult got = socket_.receive(chunk);
            if (got.error)
                return got.error;
            take(std::span(chunk.data(), got.count));
            if (std::optional<Error> failed = flush())
                return failed;
        }
        return std::nullopt;
    }

    static void onEvent(telnet_t*, telnet_event_t* event, void* self) {
        static_cast<Rfc2217Device*>(self)->handle(*event);
    }

    void handle(const telnet_event_t& event) {
        switch (event.type) {
        case TELNET_EV_DATA:
            pending_.insert(pending_.end(), event.data.buffer, event.data.buffer + event.data.size);
            break;
        case TELNET_EV_SEND:
            out_.insert(out_.end(), event.data.buffer, event.data.buffer + event.data.size);
            break;
        case TELNET_EV_DO:
            if (event.neg.telopt == kComPort)
                comPort_ = Option::Agreed;
            break;
        case TELNET_EV_DONT:
            if (event.neg.telopt == kComPort)
                comPort_ = Option::Refused;
            break;
        case TELNET_EV_SUBNEGOTIATION:
            if (event.sub.telopt == kComPort)
                comPortAnswer(std::span(reinterpret_cast<const std::uint8_t*>(event.sub.buffer),
                                        event.sub.size));
            break;
        default:
            break;
        }
    }

    void comPortAnswer(std::span<const std::uint8_t> sub) {
        if (sub.size() < 2 || sub[0] < 100 + kSetBaudRate || sub[0] > 100 + kSetStopSize)
            return; // line and modem state notices, signatures: nothing we need
        const std::size_t which = sub[0] - 100 - kSetBaudRate;
        std::uint32_t value = 0;
        for (std::uint8_t b : sub.subspan(1, std::min<std::size_t>(sub.size() - 1, 4)))
            value = (value << 8) | b;
        answers_[which] = value;
    }

    telnet_t* telnet_ = nullptr;
    Option comPort_ = Option::Asked;
    std::array<std::optional<std::uint32_t>, 4> answers_;
    std::optional<Error> sendFailed_;
    Bytes out_;
};

// Modbus TCP: each RTU frame written leaves as an MBAP frame (transaction
// identifier, protocol 0, length, unit identifier = the station address,
// then the PDU, no checksum); an answer comes back as the RTU frame a
// sensor would have sent, with its checksum computed here, and only when
// its transaction identifier is that of the last request and no answer to
// that one has come yet.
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

protected:
    std::optional<Error> send(std::span<const std::uint8_t> frame) override {
        // [station][PDU...][crc lo][crc hi]
        if (frame.size() < 4)
            return Error{ErrorKind::Other, EINVAL, std::strerror(EINVAL)};
        ++transaction_;
        const std::size_t length = frame.size() - 2; // unit identifier and PDU
        sent_ = {static_cast<std::uint8_t>(transaction_ >> 8),
                 static_cast<std::uint8_t>(transaction_),
                 0,
                 0,
                 static_cast<std::uint8_t>(length >> 8),
                 static_cast<std::uint8_t>(length)};
        sent_.insert(sent_.end(), frame.begin(), frame.end() - 2);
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
            if (protocol != 0 || length < 2 || length > kMaxLength) {
                // Not MBAP: where the next frame starts cannot be told.
                buffer_.clear();
                return;
            }
            if (buffer_.size() < kHeader + length)
                return;
            const auto begin = buffer_.begin() + kHeader;
            const auto end = begin + static_cast<std::ptrdiff_t>(length);
            if (awaiting_ && transaction == transaction_) {
                awaiting_ = false;
                Bytes rtu(begin, end);
                const Checksum crc = FrameCRC(rtu, rtu.size());
                rtu.push_back(crc.low);
                rtu.push_back(crc.high);
                pending_.insert(pending_.end(), rtu.begin(), rtu.end());
            }
            buffer_.erase(buffer_.begin(), end);
        }
    }

    void reset() override {
        buffer_.clear();
        received_.clear();
        sent_.clear();
        awaiting_ = false;
    }

private:
    static constexpr std::size_t kHeader = 6;      // up to the unit identifier
    static constexpr std::size_t kMaxLength = 254; // unit identifier and a PDU of 253

    std::uint16_t transaction_ = 0;
    bool awaiting_ = false;
    Bytes buffer_;   // received, not yet a whole MBAP frame
    Bytes sent_;     // the last request as it went out
    Bytes received_; // everything received since takeWireReceived()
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
        return fail(path + " is no network address (tcp://, rfc2217:// or modbus-tcp://)");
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
        return std::make_unique<Rfc2217Device>();
    case Transport::ModbusTcp:
        return std::make_unique<ModbusTcpDevice>();
    }
    return nullptr;
}

} // namespace velmor::serial
