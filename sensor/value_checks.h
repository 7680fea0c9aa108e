// What each value the operator can send may hold, and the message that says
// so when it does not. Plain C++; the window and the command line share it,
// so a value refused in one is refused in the other with the same words.
//
// Messages break their lines with CR LF, as a message box shows them;
// withLineBreaks() turns them into plain newlines for a terminal.
#pragma once

#include "sensor/register_map.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmor {

// What the operator may enter for a value: a writable value of the sensor's
// table (sensor/register_map.h), or the station a request goes to.
struct Field {
    std::string_view name; // command-line name: "address", "temp-offset"
    std::uint16_t reg;
    ValueKind kind;   // Word or LowByte: a whole number; Tenths; Choice: a settable choice
    std::int64_t min; // whole numbers: the number; Tenths: tenths (-128 is -12.8)
    std::int64_t max;
    std::string_view caption; // the window's group caption, named in messages
    std::span<const Choice> choices = {};
};

// Every register the operator can write, in the window's order.
std::span<const Field> writableFields();
// The writable field of that command-line name, if any.
const Field* writableField(std::string_view name);

// The station a request goes to (the window's top "Device address"): 0 to
// 255, 0 being broadcast. Not a register.
const Field& requestStationField();

// Why a text is no value of its field.
enum class ValueProblem { None, Empty, NotANumber, OutOfRange, NotAChoice };

struct Checked {
    std::optional<std::uint16_t> value; // the register value to send
    std::string message;                // why not, when there is no value (the window's words)
    ValueProblem problem = ValueProblem::None;
};

// The text checked against the field: the register value, or the message
// naming the text, the field's caption and what is accepted, ending in
// "Nothing was sent.".
Checked checkValue(const Field& field, std::string_view text);

// Why a text is no number of the field: "is not a number", and for a
// decimal comma in a field of tenths "is not a number: use "." as the
// decimal point".
std::string notANumberWords(const Field& field, std::string_view text);
bool hasDecimalComma(const Field& field, std::string_view text);

// "Enter a whole number from 1 to 247." and the like, for the field.
std::string rangeHint(const Field& field);

// Tenths as their one-decimal text: -3 is "-0.3", 234 is "23.4".
std::string tenthsWords(std::int64_t tenths);

// The words of the field's settable choices: "on or off", "off, mode1 or mode2".
std::string choiceWords(const Field& field);

// The message with each CR LF made a plain newline.
std::string withLineBreaks(std::string_view message);

} // namespace velmor
