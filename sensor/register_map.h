// The sensor's one table: every value the window and the command line read
// or set, the holding register it lives in, how a reply carries it, the
// PendingRead code that says how the next reply is decoded, what a write may
// hold, and the words and controls each part of the program shows it with
// (the command line's, the traffic history's, the window's). Plain C++ over
// bytes; the window supplies station addresses and values.
#pragma once

#include "protocol/frames.h"

#include "sensor/value_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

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
    Choice,      // the low byte as sent: one of the value's choices, or none of them
    DoubleWord,  // two registers, high word first, as an unsigned decimal
};

// One choice of a Choice value: the low byte that stands for it and its words.
struct Choice {
    std::uint16_t value;
    std::string_view word;    // what the command line shows and takes: "9600", "mode1", "on"
    std::string_view history; // the traffic history's words: "9600 baud", "mode 1", "on"
    std::string_view item;    // the window's list item; empty for a value switched on and off
    bool settable = true;     // false: shown when read, never sent (43000 baud)
};

// The window's controls of a value, by their object names (window/controls.cpp).
struct WindowControls {
    const char* read;                // its Read button
    const char* shownIn;             // the text box, list or lamp its reply is shown in
    const char* set = nullptr;       // SET, which sends what the box or list beside it holds;
                                     // "open" of a value switched on and off
    const char* switchOff = nullptr; // "Closed" of a value switched on and off
};

struct RegisterEntry {
    Value value;
    std::uint16_t reg;
    std::uint16_t count; // registers a Read asks for
    std::uint8_t pendingRead;
    ValueKind kind;
    std::string_view name;    // the command line's word: "temp-offset"
    std::string_view history; // the traffic history's words: "temperature offset"
    std::string_view unit;    // after the value: "\u00B0C", "%RH", "s"; may be empty
    std::string_view caption; // the window's group caption, which refusals name
    std::span<const Choice> choices = {};
    // The choices are baud rates: the command line's JSON gives them as
    // numbers, and a low byte beyond them reads "index 12", not "value 12".
    bool choicesAreRates = false;
    // What the operator may send: a whole number (Word, LowByte) or tenths
    // (Tenths, -128 is -12.8) within [min, max], or one of the settable
    // choices, whose values lie within [min, max].
    bool writable = false;
    std::int64_t min = 0;
    std::int64_t max = 0;
    WindowControls window = {nullptr, nullptr};
};

// The baud-rate index (register 0x0003): index 0 upwards, as the Baud rate
// list shows them; the sensor does not take 43000 (index 8).
inline constexpr std::array<Choice, 12> kBaudChoices{{
    {0, "300", "300 baud", "300"},
    {1, "600", "600 baud", "600"},
    {2, "1200", "1200 baud", "1200"},
    {3, "2400", "2400 baud", "2400"},
    {4, "4800", "4800 baud", "4800"},
    {5, "9600", "9600 baud", "9600"},
    {6, "19200", "19200 baud", "19200"},
    {7, "38400", "38400 baud", "38400"},
    {8, "43000", "43000 baud", "43000", false},
    {9, "56000", "56000 baud", "56000"},
    {10, "57600", "57600 baud", "57600"},
    {11, "115200", "115200 baud", "115200"},
}};
inline constexpr std::array<Choice, 3> kBlinkChoices{{
    {0, "off", "off", "\u5173\u95ED"},
    {1, "mode1", "mode 1", "\u6A21\u5F0F1"},
    {2, "mode2", "mode 2", "\u6A21\u5F0F2"},
}};
inline constexpr std::array<Choice, 3> kProtocolChoices{{
    {0, "1", "protocol 1", "\u534F\u8BAE1"},
    {1, "2", "protocol 2", "\u534F\u8BAE2"},
    {2, "3", "protocol 3", "\u534F\u8BAE3"},
}};
// A value switched on and off: the window has an open and a Closed button
// for it instead of a list.
inline constexpr std::array<Choice, 2> kOnOff{{
    {1, "on", "on", {}},
    {0, "off", "off", {}},
}};

// The whole map, in the window's order: its columns top to bottom, left to
// right. The writable values come in this order wherever they are listed.
inline constexpr std::array<RegisterEntry, 13> kRegisterMap{{
    {.value = Value::Temperature,
     .reg = reg::Temperature,
     .count = 1,
     .pendingRead = pending::Temperature,
     .kind = ValueKind::Measurement,
     .name = "temperature",
     .history = "temperature",
     .unit = "\u00B0C",
     .caption = "Real-time temperature",
     .window = {"Command8", "TC"}},
    {.value = Value::Humidity,
     .reg = reg::Humidity,
     .count = 1,
     .pendingRead = pending::Humidity,
     .kind = ValueKind::Measurement,
     .name = "humidity",
     .history = "humidity",
     .unit = "%RH",
     .caption = "Real-time Humidity",
     .window = {"Command17", "RH"}},
    {.value = Value::StationAddress,
     .reg = reg::StationAddress,
     .count = 1,
     .pendingRead = pending::StationAddress,
     .kind = ValueKind::Word,
     .name = "address",
     .history = "device address",
     .unit = "",
     .caption = "Device address SET",
     .writable = true,
     .min = kFirstStation,
     .max = kLastStation,
     .window = {"Command20", "fhGPRSaddr", "Command21"}},
    // Opens with an ASCII parenthesis and closes with a full-width one.
    {.value = Value::UpdateTime,
     .reg = reg::UpdateTime,
     .count = 1,
     .pendingRead = pending::UpdateTime,
     .kind = ValueKind::Word,
     .name = "update-time",
     .history = "update time",
     .unit = "s",
     .caption = "Update time(S\uFF09",
     .writable = true,
     .min = 0,
     .max = 65535,
     .window = {"Command12", "zhsj", "Command16"}},
    {.value = Value::DeviceId,
     .reg = reg::DeviceId,
     .count = 2,
     .pendingRead = pending::DeviceId,
     .kind = ValueKind::DoubleWord,
     .name = "id",
     .history = "device ID",
     .unit = "",
     .caption = "Device ID number",
     .window = {"Command29", "ID"}},
    {.value = Value::TemperatureOffset,
     .reg = reg::TemperatureOffset,
     .count = 1,
     .pendingRead = pending::TemperatureOffset,
     .kind = ValueKind::Tenths,
     .name = "temp-offset",
     .history = "temperature offset",
     .unit = "\u00B0C",
     .caption = "Temp Offset Value Setting(-12.8-12.7)",
     .writable = true,
     .min = kMinOffsetTenths,
     .max = kMaxOffsetTenths,
     .window = {"Command2", "tadjust", "Command3"}},
    {.value = Value::HumidityOffset,
     .reg = reg::HumidityOffset,
     .count = 1,
     .pendingRead = pending::HumidityOffset,
     .kind = ValueKind::Tenths,
     .name = "humidity-offset",
     .history = "humidity offset",
     .unit = "%RH",
     .caption = "H Offset Value Setting(-12.8-12.7)",
     .writable = true,
     .min = kMinOffsetTenths,
     .max = kMaxOffsetTenths,
     .window = {"Command18", "RHJUST", "Command9"}},
    {.value = Value::BaudIndex,
     .reg = reg::BaudIndex,
     .count = 1,
     .pendingRead = pending::BaudIndex,
     .kind = ValueKind::Choice,
     .name = "baud",
     .history = "baud rate",
     .unit = "",
     .caption = "Baud rate",
     .choices = kBaudChoices,
     .choicesAreRates = true,
     .writable = true,
     .min = 0,
     .max = 11,
     .window = {"Command7", "bt", "Command6"}},
    {.value = Value::LedBacklight,
     .reg = reg::LedBacklight,
     .count = 1,
     .pendingRead = pending::LedBacklight,
     .kind = ValueKind::Choice,
     .name = "led",
     .history = "LED backlight",
     .unit = "",
     .caption = "LED backlight setting",
     .choices = kOnOff,
     .writable = true,
     .min = 0,
     .max = 1,
     .window = {"Command15", "LEDEN", "Command13", "Command14"}},
    {.value = Value::LedBlinkMode,
     .reg = reg::LedBlinkMode,
     .count = 1,
     .pendingRead = pending::LedBlinkMode,
     .kind = ValueKind::Choice,
     .name = "blink",
     .history = "LED blinking mode",
     .unit = "",
     .caption = "LED blinking mode setting",
     .choices = kBlinkChoices,
     .writable = true,
     .min = 0,
     .max = 2,
     .window = {"Command11", "LEDMS", "Command10"}},
    {.value = Value::AutoSendEnable,
     .reg = reg::AutoSendEnable,
     .count = 1,
     .pendingRead = pending::AutoSendEnable,
     .kind = ValueKind::Choice,
     .name = "auto-send",
     .history = "AUTO send",
     .unit = "",
     .caption = "AUTO Send Enable",
     .choices = kOnOff,
     .writable = true,
     .min = 0,
     .max = 1,
     .window = {"Command23", "autosenden", "Command19", "Command22"}},
    {.value = Value::AutoSendProtocol,
     .reg = reg::AutoSendProtocol,
     .count = 1,
     .pendingRead = pending::AutoSendProtocol,
     .kind = ValueKind::Choice,
     .name = "protocol",
     .history = "AUTO send protocol",
     .unit = "",
     .caption = "AUTO Send Protocol",
     .choices = kProtocolChoices,
     .writable = true,
     .min = 0,
     .max = 2,
     .window = {"Command24", "protocol", "Command25"}},
    {.value = Value::AutoSendTime,
     .reg = reg::AutoSendTime,
     .count = 1,
     .pendingRead = pending::AutoSendTime,
     .kind = ValueKind::LowByte,
     .name = "auto-send-time",
     .history = "AUTO send time",
     .unit = "s",
     .caption = "AUTO Send time\uFF08S\uFF09",
     .writable = true,
     .min = 0,
     .max = 255,
     .window = {"Command26", "SNEDTIME", "Command27"}},
}};

// Whether the value is switched on and off (its choices are kOnOff).
constexpr bool switchedOnAndOff(const RegisterEntry& entry) {
    return entry.choices.data() == kOnOff.data();
}

// The rate of each baud-rate index, as its choice's word says.
inline constexpr std::array<std::uint32_t, kBaudChoices.size()> kBaudRateOfIndex = [] {
    std::array<std::uint32_t, kBaudChoices.size()> rates{};
    for (const Choice& choice : kBaudChoices)
        for (char digit : choice.word)
            rates[choice.value] = rates[choice.value] * 10 + std::uint32_t(digit - '0');
    return rates;
}();
// The rate of an index; none beyond the list.
std::optional<std::uint32_t> baudRateOfIndex(std::uint16_t index);
// The rates the sensor can be set to and the baud search tries, slowest
// first: those of the settable choices.
inline constexpr auto kSensorRates = [] {
    std::array<std::uint32_t, std::count_if(kBaudChoices.begin(), kBaudChoices.end(),
                                            [](const Choice& c) { return c.settable; })>
        rates{};
    std::size_t n = 0;
    for (const Choice& choice : kBaudChoices)
        if (choice.settable)
            rates[n++] = kBaudRateOfIndex[choice.value];
    return rates;
}();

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
