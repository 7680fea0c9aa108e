// The sensor's register map: every value the window reads or sets, the
// holding register it lives in, how a reply carries it, and the PendingRead
// code that says how the next reply is decoded. Plain C++ over bytes; the
// window supplies station addresses and values, and decides where a value
// is shown (window/shown_values.h).
#pragma once

#include "protocol/frames.h"

#include <array>
#include <cstdint>
#include <optional>

namespace velmor {

// How the next valid reply is decoded (the window's PendingRead). Codes 8
// and 15 to 30 are not used; the temperature offset's 31 is the legacy
// program's own number and stays.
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

// The values the sensor holds, one per entry of the map.
enum class Value : std::uint8_t {
    Temperature,
    StationAddress,
    UpdateTime,
    BaudIndex,
    TemperatureOffset,
    HumidityOffset,
    LedBacklight,
    LedBlinkMode,
    Humidity,
    AutoSendEnable,
    AutoSendTime,
    AutoSendProtocol,
    DeviceId,
};

// How a value's registers read as what the operator sees.
enum class ValueKind : std::uint8_t {
    Measurement, // signed tenths ("23.5"); raw F8 00 is the sensor's "no reading"
    Tenths,      // signed tenths, no error word (the offsets)
    Word,        // the register as an unsigned decimal ("300")
    LowByte,     // the low byte as a decimal; the high byte is ignored
    Choice,      // the low byte as sent: an item index of a list, or 0 off / 1 on
    DoubleWord,  // two registers, high word first, as an unsigned decimal
};

struct RegisterEntry {
    Value value;
    std::uint16_t reg;
    std::uint16_t count; // registers a Read asks for
    std::uint8_t pendingRead;
    ValueKind kind;
};

// The whole map, in register order.
inline constexpr std::array<RegisterEntry, 13> kRegisterMap{{
    {Value::Temperature, reg::Temperature, 1, pending::Temperature, ValueKind::Measurement},
    {Value::StationAddress, reg::StationAddress, 1, pending::StationAddress, ValueKind::Word},
    {Value::UpdateTime, reg::UpdateTime, 1, pending::UpdateTime, ValueKind::Word},
    {Value::BaudIndex, reg::BaudIndex, 1, pending::BaudIndex, ValueKind::Choice},
    {Value::TemperatureOffset, reg::TemperatureOffset, 1, pending::TemperatureOffset,
     ValueKind::Tenths},
    {Value::HumidityOffset, reg::HumidityOffset, 1, pending::HumidityOffset, ValueKind::Tenths},
    {Value::LedBacklight, reg::LedBacklight, 1, pending::LedBacklight, ValueKind::Choice},
    {Value::LedBlinkMode, reg::LedBlinkMode, 1, pending::LedBlinkMode, ValueKind::Choice},
    {Value::Humidity, reg::Humidity, 1, pending::Humidity, ValueKind::Measurement},
    {Value::AutoSendEnable, reg::AutoSendEnable, 1, pending::AutoSendEnable, ValueKind::Choice},
    {Value::AutoSendTime, reg::AutoSendTime, 1, pending::AutoSendTime, ValueKind::LowByte},
    {Value::AutoSendProtocol, reg::AutoSendProtocol, 1, pending::AutoSendProtocol,
     ValueKind::Choice},
    {Value::DeviceId, reg::DeviceId, 2, pending::DeviceId, ValueKind::DoubleWord},
}};

// The baud rates of the baud-rate index (register 0x0003), index 0 upwards,
// as the Baud rate list shows them; the sensor does not take 43000 (index 8).
inline constexpr std::array<std::uint32_t, 12> kBaudRateOfIndex{
    300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, 57600, 115200};
// The rate of an index; none beyond the list.
std::optional<std::uint32_t> baudRateOfIndex(std::uint16_t index);
// The rates the sensor can be set to and the baud search tries, slowest
// first: the list without 43000.
inline constexpr std::array<std::uint32_t, 11> kSensorRates{300,   600,   1200,  2400,  4800,  9600,
                                                            19200, 38400, 56000, 57600, 115200};

// The map's entry of a value.
const RegisterEntry& entryOf(Value value);

// The entry a Read with this PendingRead code asks for; null for writes,
// the probe and codes not used.
const RegisterEntry* entryForPendingRead(std::uint8_t code);

// The Read request of a value: a function 3 request for its registers.
Frame readRequest(std::uint8_t station, Value value);

// The baud search's probe: broadcast read of registers 0x0000..0x0004. Its
// reply shows the temperature, station address, baud index and temperature
// offset; the update time at 0x0002 comes along unused.
inline constexpr std::uint16_t kProbeCount = 5;
Frame probeRequest();

} // namespace velmor
