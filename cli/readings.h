// What `velmor read` can read, and each register's value in the units a
// technician uses: "25.0", "-1.2", "9600", "on".
#pragma once

#include "protocol/frames.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmor::cli {

enum class ValueKind {
    Measurement, // tenths, signed; -2048 is no reading
    Tenths,      // an offset in tenths, signed
    Word,        // a whole number
    LowByte,     // a whole number in the low byte
    Baud,        // index of the baud-rate list
    OnOff,
    Blink,
    Protocol,
    Id, // two registers, high word first
};

struct Reading {
    std::string_view name;
    std::uint16_t reg;
    std::uint16_t count;
    ValueKind kind;
    std::string_view unit; // shown after the value in text, may be empty
};

// Every readable value, in the order `read all` shows them.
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

// The same for registers as numbers (probe replies carry several).
Value valueOfWords(ValueKind kind, std::span<const std::uint16_t> words);

} // namespace velmor::cli
