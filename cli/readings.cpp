/*
 * Holds the table of what can be read from the sensor and turns register words into text and JSON.
 * An entry is found by name with reading; valueOf then takes its registers out of the reply and
 * hands them to valueOfWords, which words them by the entry's kind. Codes outside a kind's known
 * range are shown with their raw number.
 */
#include "cli/readings.h"

#include "sensor/register_map.h"

#include <array>
#include <cstdlib>

namespace velmor::cli {

namespace {

// Columns are name, first register, number of registers, decoding kind and unit. valueOf has room
// for two registers, so a larger count needs a larger buffer there.
constexpr std::array<Reading, 13> kReadings{{
    {"temperature", reg::Temperature, 1, ValueKind::Measurement, "\u00B0C"},
    {"humidity", reg::Humidity, 1, ValueKind::Measurement, "%RH"},
    {"address", reg::StationAddress, 1, ValueKind::Word, ""},
    {"update-time", reg::UpdateTime, 1, ValueKind::Word, "s"},
    {"baud", reg::BaudIndex, 1, ValueKind::Baud, ""},
    {"temp-offset", reg::TemperatureOffset, 1, ValueKind::Tenths, "\u00B0C"},
    {"humidity-offset", reg::HumidityOffset, 1, ValueKind::Tenths, "%RH"},
    {"led", reg::LedBacklight, 1, ValueKind::OnOff, ""},
    {"blink", reg::LedBlinkMode, 1, ValueKind::Blink, ""},
    {"auto-send", reg::AutoSendEnable, 1, ValueKind::OnOff, ""},
    {"auto-send-time", reg::AutoSendTime, 1, ValueKind::LowByte, "s"},
    {"protocol", reg::AutoSendProtocol, 1, ValueKind::Protocol, ""},
    {"id", reg::DeviceId, 2, ValueKind::Id, ""},
}};

// The sign is written apart because -5 / 10 is 0 and would lose it: -5 gives "-0.5". Widening to
// int keeps the magnitude of -32768 representable.
std::string tenthsText(std::int16_t tenths) {
    const int magnitude = std::abs(static_cast<int>(tenths));
    return std::string(tenths < 0 ? "-" : "") + std::to_string(magnitude / 10) + "." +
           std::to_string(magnitude % 10);
}

Value number(std::string text) {
    return {text, text, true};
}
// The quotes are added without escaping, so the text must hold no quote or backslash.
Value word(std::string text) {
    return {text, std::string("\"") + text + "\"", true};
}

} // namespace

std::span<const Reading> readings() {
    return kReadings;
}

const Reading* reading(std::string_view name) {
    for (const Reading& r : kReadings)
        if (r.name == name)
            return &r;
    return nullptr;
}

Value valueOfWords(ValueKind kind, std::span<const std::uint16_t> words) {
    const std::uint16_t w = words.empty() ? 0 : words[0];
    const std::uint8_t low = static_cast<std::uint8_t>(w & 0xFF);
    switch (kind) {
    case ValueKind::Measurement:
        // -2048, the word 0xF800, marks a missing measurement. As Tenths the same word is an
        // ordinary -204.8.
        if (static_cast<std::int16_t>(w) == -2048)
            return {"no reading", "null", false};
        return number(tenthsText(static_cast<std::int16_t>(w)));
    case ValueKind::Tenths:
        return number(tenthsText(static_cast<std::int16_t>(w)));
    case ValueKind::Word:
        return number(std::to_string(w));
    case ValueKind::LowByte:
        return number(std::to_string(low));
    case ValueKind::Baud:
        if (const auto rate = baudRateOfIndex(low))
            return number(std::to_string(*rate));
        return word(std::string("index ") + std::to_string(low));
    case ValueKind::OnOff:
        if (low <= 1)
            return word(low ? "on" : "off");
        return word(std::string("value ") + std::to_string(low));
    case ValueKind::Blink:
        if (low == 0)
            return word("off");
        if (low <= 2)
            return word(std::string("mode") + std::to_string(low));
        return word(std::string("value ") + std::to_string(low));
    case ValueKind::Protocol:
        // Stored 0 to 2 is shown as 1 to 3.
        if (low <= 2)
            return word(std::to_string(low + 1));
        return word(std::string("value ") + std::to_string(low));
    case ValueKind::Id: {
        // High word first: 1 and 2 give 65538. The cast precedes the shift because a word promoted
        // to int could overflow.
        const std::uint32_t id =
            static_cast<std::uint32_t>(w) << 16 | (words.size() > 1 ? words[1] : 0);
        return number(std::to_string(id));
    }
    }
    return {};
}

Value valueOf(const Reading& reading, std::span<const std::uint8_t> reply) {
    std::array<std::uint16_t, 2> words{};
    // Values start at byte 3, so register i ends at byte 4 + 2i; one the reply does not reach
    // stays 0.
    for (std::size_t i = 0; i < reading.count && 4 + 2 * i < reply.size(); ++i)
        words[i] = wordAt(reply, 3 + 2 * i);
    return valueOfWords(reading.kind, std::span(words.data(), reading.count));
}

} // namespace velmor::cli
