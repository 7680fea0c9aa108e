// A serial device with a clock of the test's own: the far end is scripted
// (what it sends, and when, after each request it is written), waits take
// no time but move the clock to what they waited for, and every write is
// kept with its time. For the command line's session and whatever else
// waits on a serial::Device with a deadline.
#pragma once

#include "protocol/frames.h"
#include "serial/device.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace velmor::test {

class FakeDevice final : public serial::Device {
public:
    using Ms = std::int64_t;
    // What the far end sends after a request: (delay after the write, bytes).
    using Responder = std::function<std::vector<std::pair<Ms, Frame>>(const Frame& request)>;

    explicit FakeDevice(std::uint32_t rate = 9600) { line_.rate = rate; }

    void answerWith(Responder responder) { responder_ = std::move(responder); }
    // The far end sends bytes at time t, asked or not.
    void at(Ms t, Frame bytes) { arrivals_.emplace(t, std::move(bytes)); }

    Ms now = 0;
    std::vector<std::pair<Ms, Frame>> writes;
    // From then on the line is lost, as an adapter pulled out: what waits
    // on it ends (a test's guard against a command that would go on forever).
    std::optional<Ms> lostAt;

    static std::int64_t clock(void* self) { return static_cast<FakeDevice*>(self)->now; }

    std::optional<serial::Error> open(const std::string&, const serial::LineSettings& s) override {
        line_ = s;
        open_ = true;
        return std::nullopt;
    }
    std::optional<serial::Error> setLine(const serial::LineSettings& s) override {
        line_ = s;
        return std::nullopt;
    }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    serial::LineSettings line() const override { return line_; }

    std::optional<serial::Error> write(std::span<const std::uint8_t> bytes) override {
        if (lost())
            return serial::Error{serial::ErrorKind::Lost, 0, {}};
        const Frame request(bytes.begin(), bytes.end());
        writes.emplace_back(now, request);
        if (responder_)
            for (auto& [delay, answer] : responder_(request))
                arrivals_.emplace(now + delay, std::move(answer));
        return std::nullopt;
    }
    serial::ReadResult readAvailable(std::span<std::uint8_t> into) override {
        if (lost())
            return {0, serial::Error{serial::ErrorKind::Lost, 0, {}}, false};
        return deliver(into);
    }
    serial::ReadResult waitRead(std::span<std::uint8_t> into, std::int64_t deadlineMs) override {
        if (lost())
            return {0, serial::Error{serial::ErrorKind::Lost, 0, {}}, false};
        if (arrivals_.empty() || arrivals_.begin()->first > deadlineMs) {
            now = std::max(now, deadlineMs);
            return {};
        }
        now = std::max(now, arrivals_.begin()->first);
        return deliver(into);
    }
    void discardInput() override {
        while (!arrivals_.empty() && arrivals_.begin()->first <= now)
            arrivals_.erase(arrivals_.begin());
    }
    serial::Handle readHandle() const override { return serial::kNoHandle; }

private:
    bool lost() const { return lostAt && now >= *lostAt; }
    // One arrival a read, as a device hands over what one wake-up brought.
    serial::ReadResult deliver(std::span<std::uint8_t> into) {
        if (arrivals_.empty() || arrivals_.begin()->first > now)
            return {};
        Frame& bytes = arrivals_.begin()->second;
        const std::size_t n = std::min(into.size(), bytes.size());
        std::copy_n(bytes.begin(), n, into.begin());
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        if (bytes.empty())
            arrivals_.erase(arrivals_.begin());
        return {n, std::nullopt, false};
    }

    serial::LineSettings line_;
    bool open_ = true;
    Responder responder_;
    std::multimap<Ms, Frame> arrivals_;
};

} // namespace velmor::test
