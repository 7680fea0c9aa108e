// Exception codes a Modbus station answers with when it refuses a request.
#pragma once

#include <cstdint>
#include <string>

namespace velmor {

namespace exception_code {
inline constexpr std::uint8_t IllegalFunction = 0x01;
inline constexpr std::uint8_t IllegalDataAddress = 0x02;
inline constexpr std::uint8_t IllegalDataValue = 0x03;
inline constexpr std::uint8_t ServerDeviceFailure = 0x04;
inline constexpr std::uint8_t Acknowledge = 0x05;
inline constexpr std::uint8_t ServerDeviceBusy = 0x06;
inline constexpr std::uint8_t MemoryParityError = 0x08;
inline constexpr std::uint8_t GatewayPathUnavailable = 0x0A;
inline constexpr std::uint8_t GatewayTargetFailed = 0x0B;
} // namespace exception_code

// What the code means, in words: "illegal data address"; "unknown exception"
// for codes the Modbus application protocol does not define.
std::string exceptionMeaning(std::uint8_t code);

// "exception 02: illegal data address".
std::string exceptionText(std::uint8_t code);

} // namespace velmor
