// What is wrong with bytes that came while a request was in flight and made
// no frame with a right checksum, and the words for it: a reply cut off
// ("too short: 4 of 7 bytes"), a glitch byte on the line ("too short:
// 1 byte"), a frame damaged by wiring, missing termination or two stations
// talking at once ("checksum wrong").
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace velmor {

// The shortest frame on this line: a 5-byte exception reply.
inline constexpr std::size_t kShortestFrame = 5;

struct Damage {
    enum class Kind : std::uint8_t {
        TooShort,      // fewer bytes than the shortest frame, or than the header announces
        ChecksumWrong, // as long as a frame, but its last two bytes are not its checksum
    };
    Kind kind = Kind::TooShort;
    std::size_t length = 0;    // bytes received
    std::size_t announced = 0; // the length the first bytes announce; 0 when they announce none

    bool operator==(const Damage&) const = default;
};

// The length a frame starting with these bytes has by its header: 5 with the
// exception bit, 8 for function 6, 5 + byte count for function 3 (the reply
// of a read); 0 for fewer than 2 bytes (3 for function 3) or another function.
std::size_t announcedLength(std::span<const std::uint8_t> bytes);

// What is wrong with bytes that make no frame with a right checksum.
Damage damageOf(std::span<const std::uint8_t> bytes);

// "checksum wrong", "too short: 4 of 7 bytes", "too short: 1 byte".
std::string damageWords(const Damage& damage);

// What the traffic monitor adds behind such bytes.
inline constexpr const char* kNoValidFrame = "no valid frame";

} // namespace velmor
