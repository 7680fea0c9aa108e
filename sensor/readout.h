// What `velmor read` and the window's commissioning read, and each register's value in the units a
// technician uses: "25.0", "-1.2", "9600", "on". The values, their names,
// units and words are the sensor's table (sensor/register_map.h).
#pragma once

#include "protocol/frames.h"
#include "sensor/register_map.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmor::readout {

// A readable value: its entry of the table (name, registers, kind, unit).
using Reading = RegisterEntry;

// Every readable value, in the order `read all` shows them: the
// measurements first, then the rest in register order.
std::span<const Reading> readings();
const Reading* reading(std::string_view name);

// A register value as shown: text for people and CSV, and the JSON value.
struct Value {
    std::string text;    // "25.0", "no reading", "on"
    std::string json;    // 25.0, null, "on"
    bool present = true; // false: the sensor has no reading (CSV leaves it empty)
};

// The value in a reply to the reading's request (the frame is a Reply as
// meaningOf() has it: 5 + 2 * count bytes).
Value valueOf(const Reading& reading, std::span<const std::uint8_t> reply);

// The same for registers as numbers.
Value valueOfWords(const Reading& reading, std::span<const std::uint16_t> words);

// The value with its unit, "25.0 °C"; a value not there, or one without a
// unit, as it is.
std::string withUnit(const Value& value, std::string_view unit);

} // namespace velmor::readout
