// Request frames of the sensor's register map: which frame each button sends.
// Pure functions over bytes; the window supplies the station address and values.
#pragma once

#include "protocol/frames.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velmor {

// How the next valid reply is decoded (the window's PendingRead).
namespace pending {
inline constexpr std::uint8_t None = 0; // writes: the echo is only recorded
inline constexpr std::uint8_t Probe = 1;
inline constexpr std::uint8_t Temperature = 2;
inline constexpr std::uint8_t UpdateTime = 3;
inline constexpr std::uint8_t LedBacklight = 4;
inline constexpr std::uint8_t LedBlinkMode = 5;
inline constexpr std::uint8_t Humidity = 6;
inline constexpr std::uint8_t HumidityOffset = 7;
inline constexpr std::uint8_t StationAddress = 9;
inline constexpr std::uint8_t BaudIndex = 10;
inline constexpr std::uint8_t AutoSendEnable = 11;
inline constexpr std::uint8_t AutoSendProtocol = 12;
inline constexpr std::uint8_t AutoSendTime = 13;
inline constexpr std::uint8_t DeviceId = 14;
inline constexpr std::uint8_t TemperatureOffset = 31;
} // namespace pending

// Holding registers of the sensor.
namespace reg {
inline constexpr std::uint16_t Temperature = 0x0000;
inline constexpr std::uint16_t StationAddress = 0x0001;
inline constexpr std::uint16_t UpdateTime = 0x0002;
inline constexpr std::uint16_t BaudIndex = 0x0003;
inline constexpr std::uint16_t TemperatureOffset = 0x0004;
inline constexpr std::uint16_t HumidityOffset = 0x0005;
inline constexpr std::uint16_t LedBacklight = 0x0006;
inline constexpr std::uint16_t LedBlinkMode = 0x0007;
inline constexpr std::uint16_t Humidity = 0x000B;
inline constexpr std::uint16_t AutoSendEnable = 0x000E;
inline constexpr std::uint16_t AutoSendTime = 0x000F;
inline constexpr std::uint16_t AutoSendProtocol = 0x0010;
inline constexpr std::uint16_t DeviceId = 0x0011; // and 0x0012, high word first
} // namespace reg

// A Read button: the registers it asks for and how the reply is decoded.
struct ReadButton {
    std::string_view button; // object name of the button in the window
    std::uint16_t reg;
    std::uint16_t count;
    std::uint8_t pendingRead;
};

inline constexpr std::array<ReadButton, 13> kReadButtons{{
    {"Command8", reg::Temperature, 1, pending::Temperature},
    {"Command20", reg::StationAddress, 1, pending::StationAddress},
    {"Command12", reg::UpdateTime, 1, pending::UpdateTime},
    {"Command7", reg::BaudIndex, 1, pending::BaudIndex},
    {"Command2", reg::TemperatureOffset, 1, pending::TemperatureOffset},
    {"Command18", reg::HumidityOffset, 1, pending::HumidityOffset},
    {"Command15", reg::LedBacklight, 1, pending::LedBacklight},
    {"Command11", reg::LedBlinkMode, 1, pending::LedBlinkMode},
    {"Command17", reg::Humidity, 1, pending::Humidity},
    {"Command23", reg::AutoSendEnable, 1, pending::AutoSendEnable},
    {"Command26", reg::AutoSendTime, 1, pending::AutoSendTime},
    {"Command24", reg::AutoSendProtocol, 1, pending::AutoSendProtocol},
    {"Command29", reg::DeviceId, 2, pending::DeviceId},
}};

// The baud search's probe: broadcast read of registers 0x0000..0x0004.
Frame probeRequest();

} // namespace velmor
