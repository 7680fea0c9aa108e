// The RFC 2217 transport: telnet (serial/telnet.h: escaping of 0xFF both
// ways, the negotiation) with the COM port option on top.
#include "serial/network_transport.h"
#include "serial/telnet.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmor::serial {

namespace {

using Bytes = std::vector<std::uint8_t>;

// RFC 2217: telnet in binary mode both ways, with the COM port control
// option through which the line settings are set as on a local port.
class Rfc2217Device final : public NetworkDevice {
public:
    Rfc2217Device() : NetworkDevice(Transport::Rfc2217) {}
    // Closing here, not only in the base, means a virtual call made on the way still reaches this
    // class while telnet_ and the other members exist.
    ~Rfc2217Device() override { close(); }

protected:
    // Asks for the options, waits for the server's word on the COM port option, and only then
    // sends the line settings. That wait and the one in applyLine() each get their own
    // kNegotiationTimeoutMs, so opening can take up to twice that once connected.
    std::optional<Error> start(const LineSettings& settings) override {
        telnet_.reset();
        telnet_.enableLocal(kComPort);
        telnet_.enableLocal(telnet::kBinary);
        telnet_.enableRemote(telnet::kBinary);
        if (std::optional<Error> failed = flush())
            return failed;
        const std::int64_t deadline = monotonicMs() + kNegotiationTimeoutMs;
        if (std::optional<Error> failed =
                waitUntil([this] { return comPort_ != Option::Asked; }, deadline))
            return failed;
        // The wait also ends on a refusal, so a server that declines is reported at once and not
        // at the deadline.
        if (comPort_ != Option::Agreed)
            return Error{ErrorKind::Unsupported, 0, "the server refuses the COM port option"};
        return applyLine(settings);
    }

    std::optional<Error> applyLine(const LineSettings& s) override {
        static constexpr std::uint8_t kParity[] = {'n', 'o', 'e', 'm', 's'};
        const auto* parity = std::find(std::begin(kParity), std::end(kParity), s.parity);
        if (parity == std::end(kParity))
            return Error{ErrorKind::BadSettings, EINVAL, std::strerror(EINVAL)};
        // RFC 2217 numbers parity from 1 in the order of kParity: 'e' is at index 2 and goes out
        // as 3.
        const std::uint8_t parityCode = static_cast<std::uint8_t>(parity - kParity + 1);
        // Answers to an earlier call must go before the new requests leave, or the wait below
        // would be satisfied by old values.
        answers_.fill(std::nullopt);
        // The rate travels as four bytes, highest first: 9600 is 0x2580 and goes out as 00 00 25
        // 80.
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
        std::optional<Error> failed = waitUntil(
            [this] {
                return std::all_of(answers_.begin(), answers_.end(),
                                   [](const auto& a) { return a.has_value(); });
            },
            deadline);
        // A time-out is not returned here, because the code below can name the settings that went
        // unanswered. Other failures end the call.
        if (failed && failed->systemCode != ETIMEDOUT)
            return failed;
        // The server answers each with the value it set; one it does not
        // answer in time it has not acknowledged.
        const std::array<std::uint32_t, 4> asked{s.rate, s.dataBits, parityCode, s.stopBits};
        std::vector<std::size_t> unacknowledged;
        std::string other;
        // An answer with another value counts as a failure too: asked for 115200 and told 9600,
        // the text gets "set baud rate 9600 when asked for 115200".
        for (std::size_t i = 0; i < asked.size(); ++i) {
            if (!answers_[i])
                unacknowledged.push_back(i);
            else if (*answers_[i] != asked[i])
                other += std::string(other.empty() ? "" : ", ") + "set " +
                         settingText(i, *answers_[i]) + " when asked for " +
                         settingValue(i, asked[i]);
        }
        if (unacknowledged.empty() && other.empty())
            return std::nullopt;
        if (unacknowledged.empty())
            return Error{ErrorKind::BadSettings, 0, other};
        std::string text = "took RFC 2217's COM port option but did not acknowledge the " +
                           settingText(unacknowledged[0], asked[unacknowledged[0]]);
        // The first missing setting is named with its value, the rest by name in one bracket: with
        // data size, parity and stop bits missing, "data size 8 (nor parity, stop bits)".
        for (std::size_t k = 1; k < unacknowledged.size(); ++k)
            text += std::string(k == 1 ? " (nor " : ", ") + kSettingNames[unacknowledged[k]] +
                    (k + 1 == unacknowledged.size() ? ")" : "");
        if (!other.empty())
            text += ", and " + other;
        return Error{ErrorKind::BadSettings, ETIMEDOUT, text};
    }

    std::optional<Error> send(std::span<const std::uint8_t> bytes) override {
        telnet_.sendData(bytes);
        return flush();
    }

    // Decoding runs the handlers set in makeTelnet(), which fill pending_, comPort_ and answers_.
    // If an older failure is still stored, flush() hands it back and it is stored again, so it is
    // not lost.
    void take(std::span<const std::uint8_t> received) override {
        telnet_.receive(received);
        // Answers to the server's negotiation; a failure shows in the next
        // read or write.
        if (std::optional<Error> failed = flush())
            sendFailed_ = failed;
    }

    // comPort_ has to return to Asked, since start() waits only while it has that value. answers_
    // needs nothing here, as applyLine() clears it.
    void reset() override {
        telnet_.reset();
        comPort_ = Option::Asked;
        sendFailed_.reset();
    }

private:
    static constexpr std::uint8_t kComPort = telnet::kComPort;
    // Client to server; the server's answer is the code + 100.
    static constexpr std::uint8_t kSetBaudRate = 1;
    static constexpr std::uint8_t kSetDataSize = 2;
    static constexpr std::uint8_t kSetParity = 3;
    static constexpr std::uint8_t kSetStopSize = 4;

    enum class Option { Asked, Agreed, Refused };

    // The four settings in the order of their codes, as the operator reads them.
    static constexpr const char* kSettingNames[] = {"baud rate", "data size", "parity",
                                                    "stop bits"};
    // The value may come from the server, so a parity outside 1 to 5 is shown as a number, such as
    // "code 7", and never indexes the table.
    static std::string settingValue(std::size_t which, std::uint32_t value) {
        static constexpr const char* kParityNames[] = {"none", "odd", "even", "mark", "space"};
        if (which == 2)
            return value >= 1 && value <= 5 ? kParityNames[value - 1]
                                            : "code " + std::to_string(value);
        return std::to_string(value);
    }
    // "baud rate 9600", "parity none".
    static std::string settingText(std::size_t which, std::uint32_t value) {
        return std::string(kSettingNames[which]) + " " + settingValue(which, value);
    }

    void subnegotiate(std::span<const std::uint8_t> bytes) {
        telnet_.sendSubnegotiation(kComPort, bytes);
    }

    // What the telnet layer has to send leaves together: one segment for a
    // frame.
    std::optional<Error> flush() {
        // A failure kept by take() is reported once, in place of sending. Whatever was queued by
        // then, including a frame just passed to send(), is dropped with it.
        if (sendFailed_) {
            Error e = *sendFailed_;
            sendFailed_.reset();
            telnet_.takeOutput();
            return e;
        }
        const Bytes out = telnet_.takeOutput();
        if (out.empty())
            return std::nullopt;
        return socket_.send(out);
    }

    // Reads and decodes until done() or the deadline: no answer in time is
    // a server that does not speak the option.
    template <typename Done> std::optional<Error> waitUntil(Done done, std::int64_t deadlineMs) {
        // done() is tested before each wait, so nothing is read when the condition already holds.
        // Ordinary data arriving meanwhile goes to pending_ through take().
        std::array<std::uint8_t, 1024> chunk{};
        while (!done()) {
            if (socket_.waitReadable(deadlineMs) != Socket::Wait::Readable)
                return Error{ErrorKind::Unsupported, ETIMEDOUT,
                             "no answer from the server to the COM port option"};
            const ReadResult got = socket_.receive(chunk);
            if (got.error)
                return got.error;
            take(std::span(chunk.data(), got.count));
            // take() returns nothing, so this call is what brings up a failure it stored.
            if (std::optional<Error> failed = flush())
                return failed;
        }
        return std::nullopt;
    }

    // The handlers hold this object's address, so it must stay where it was built.
    Telnet makeTelnet() {
        Telnet::Events events;
        events.data = [this](std::span<const std::uint8_t> data) {
            pending_.insert(pending_.end(), data.begin(), data.end());
        };
        events.option = [this](std::uint8_t option, bool local, bool enabled) {
            // Only our own side of the option counts; word about the server's side leaves comPort_
            // alone.
            if (local && option == kComPort)
                comPort_ = enabled ? Option::Agreed : Option::Refused;
        };
        events.subnegotiation = [this](std::uint8_t option, std::span<const std::uint8_t> sub) {
            if (option == kComPort)
                comPortAnswer(sub);
        };
        return Telnet({{telnet::kBinary, telnet::kSuppressGoAhead, kComPort},
                       {telnet::kBinary, telnet::kSuppressGoAhead}},
                      std::move(events));
    }

    void comPortAnswer(std::span<const std::uint8_t> sub) {
        if (sub.size() < 2 || sub[0] < 100 + kSetBaudRate || sub[0] > 100 + kSetStopSize)
            return; // line and modem state notices, signatures: nothing we need
        // Codes 101 to 104 become indexes 0 to 3.
        const std::size_t which = sub[0] - 100 - kSetBaudRate;
        std::uint32_t value = 0;
        // Reads up to four bytes, highest first: 00 01 C2 00 gives 115200, a single 08 gives 8.
        // Further bytes are ignored.
        for (std::uint8_t b : sub.subspan(1, std::min<std::size_t>(sub.size() - 1, 4)))
            value = (value << 8) | b;
        answers_[which] = value;
    }

    Option comPort_ = Option::Asked;
    // Empty means not answered since the last applyLine().
    std::array<std::optional<std::uint32_t>, 4> answers_;
    std::optional<Error> sendFailed_;
    // Declared last, so the members its handlers write to are built before it and destroyed after
    // it.
    Telnet telnet_ = makeTelnet();
};

} // namespace

// rfc2217_none.cpp defines this function and the next as well, so a build must link only one of
// the two files.
bool hasRfc2217() {
    return true;
}

std::unique_ptr<Device> makeRfc2217Device() {
    return std::make_unique<Rfc2217Device>();
}

} // namespace velmor::serial
