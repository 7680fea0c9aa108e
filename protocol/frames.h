// Modbus RTU request frames of the two functions this program speaks, and
// what a frame on the line can be made of: 8-byte requests, write echoes,
// read replies of 5 + 2n bytes and 5-byte exception replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmor {

using Frame = std::vector<std::uint8_t>;

namespace function {
inline constexpr std::uint8_t ReadHoldingRegisters = 0x03;
inline constexpr std::uint8_t WriteSingleRegister = 0x06;
// A station that refuses a request answers with the function's top bit set.
inline constexpr std::uint8_t ExceptionBit = 0x80;
} // namespace function

// Station 0 reaches every station on the line.
inline constexpr std::uint8_t kBroadcast = 0;

// 8-byte function 3 request; the last two bytes are checksum placeholders (0).
Frame readRequest(std::uint8_t station, std::uint16_t reg, std::uint16_t count);

// 8-byte function 6 request; the last two bytes are checksum placeholders (0).
Frame writeRequest(std::uint8_t station, std::uint16_t reg, std::uint8_t valueHigh,
                   std::uint8_t valueLow);

// Fills in the checksum (the last two bytes) of a frame of at least 3 bytes.
void completeChecksum(Frame& frame);

// The same frame with its checksum filled in.
Frame withChecksum(Frame frame);

// The 16-bit register at byte position i (high byte first).
inline std::uint16_t wordAt(std::span<const std::uint8_t> frame, std::size_t i) {
    return static_cast<std::uint16_t>(frame[i] << 8 | frame[i + 1]);
}

// The bytes in hex, two uppercase digits each, one space between:
// "01 03 00 00 00 01 84 0A".
std::string spacedHex(std::span<const std::uint8_t> bytes);

} // namespace velmor
