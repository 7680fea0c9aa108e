// Sensors on a bench, as a test's peer plays them: each as it leaves the
// factory unless told otherwise (station 1, 9600 baud, 25.0 degrees, 55.0
// %RH), plugged in and out on the bench's clock, one silent, one refusing a
// register, one whose temperature drifts. Each answers what is asked of its
// station (or of station 0) at its rate, 10 ms after the request, the next
// one 10 ms later, as several sensors answering a broadcast do. Played
// behind velmor's device of the test's own clock (tests/cli) and behind a
// pseudo-terminal for the window (tests/record).
#pragma once

#include "protocol/frames.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace velmor::test {

inline constexpr std::size_t kBenchRegisters = 0x13;
inline constexpr std::array<std::uint32_t, 12> kBenchRates{
    300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, 57600, 115200};

// One sensor on the bench, as it leaves the factory unless told otherwise.
struct BenchSensor {
    explicit BenchSensor(std::uint32_t id) {
        regs[0x00] = 250; // 25.0 degrees
        regs[0x01] = 1;   // station
        regs[0x02] = 1;   // update time, s
        regs[0x03] = 5;   // 9600 baud
        regs[0x06] = 1;   // led on
        regs[0x0B] = 550; // 55.0 %RH
        regs[0x11] = static_cast<std::uint16_t>(id >> 16);
        regs[0x12] = static_cast<std::uint16_t>(id & 0xFFFF);
    }
    std::array<std::uint16_t, kBenchRegisters> regs{};
    std::int64_t pluggedFrom = 0; // on the bench's clock, ms
    std::int64_t pluggedUntil = 1LL << 40;
    bool silent = false;
    std::optional<std::uint16_t> refuses; // reads and writes of this register: exception 02
    // The temperature before the offset at the n-th reading of it (none: regs[0]).
    std::function<std::int16_t(int n)> temperature;
    int temperatureReads = 0;

    std::uint16_t station() const { return regs[0x01]; }
    std::uint32_t id() const { return std::uint32_t(regs[0x11]) << 16 | regs[0x12]; }
    std::uint32_t rate() const { return kBenchRates[regs[0x03]]; }
};

// The answers of the sensors to a request at the line's rate at now (ms on
// the bench's clock): each with its delay after the request, in ms.
inline std::vector<std::pair<std::int64_t, Frame>> benchAnswers(std::vector<BenchSensor>& sensors,
                                                                const Frame& request,
                                                                std::uint32_t rate,
                                                                std::int64_t now) {
    using Ms = std::int64_t;
    std::vector<std::pair<Ms, Frame>> pieces;
    for (BenchSensor& s : sensors) {
        if (now < s.pluggedFrom || now >= s.pluggedUntil || s.silent || s.rate() != rate ||
            (request[0] != 0 && request[0] != s.station()))
            continue;
        const std::uint16_t reg = wordAt(request, 2);
        const std::uint16_t word = wordAt(request, 4);
        Frame answer{static_cast<std::uint8_t>(s.station()), request[1]};
        if (s.refuses == reg || reg + std::size_t(request[1] == 3 ? word : 1) > kBenchRegisters) {
            answer = {answer[0], static_cast<std::uint8_t>(request[1] | 0x80), 2};
        } else if (request[1] == 3) {
            answer.push_back(static_cast<std::uint8_t>(2 * word));
            for (std::uint16_t r = reg; r < reg + word; ++r) {
                std::uint16_t v = s.regs[r];
                if (r == 0x00) {
                    const std::int16_t raw =
                        s.temperature ? s.temperature(s.temperatureReads++) : std::int16_t(v);
                    v = static_cast<std::uint16_t>(raw + std::int16_t(s.regs[0x04]));
                }
                answer.push_back(static_cast<std::uint8_t>(v >> 8));
                answer.push_back(static_cast<std::uint8_t>(v & 0xFF));
            }
        } else {
            answer = request;                  // the echo, then it obeys
            if (reg != 0x00 || !s.temperature) // a drifting element is not written
                s.regs[reg] = word;
        }
        if (answer.size() != request.size() || request[1] != 6)
            answer.insert(answer.end(), 2, 0); // room for the checksum
        pieces.emplace_back(10 * Ms(pieces.size() + 1), withChecksum(answer));
    }
    return pieces;
}

} // namespace velmor::test
