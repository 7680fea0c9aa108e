// The RFC 2217 transport, in a file of its own since it needs libtelnet
// (escaping of 0xFF both ways, the negotiation).
#include "serial/network_transport.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <libtelnet.h>
#include <optional>
#include <vector>

namespace velmor::serial {

namespace {

using Bytes = std::vector<std::uint8_t>;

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

} // namespace

std::unique_ptr<Device> makeRfc2217Device() {
    return std::make_unique<Rfc2217Device>();
}

} // namespace velmor::serial
