/*
 * Turns a reply's registers into text for people and a JSON literal. valueOf collects the data
 * words of a reply and hands them to valueOfWords, which picks the format by the reading's kind;
 * withUnit then adds the unit. The readings come from one constant table sorted at compile time,
 * so pointers into it stay valid for the whole run.
 */
#include "sensor/readout.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace velmor::readout {

namespace {

constexpr std::array<Reading, kRegisterMap.size()> kReadings = [] {
    std::array<Reading, kRegisterMap.size()> ordered = kRegisterMap;
    std::sort(ordered.begin(), ordered.end(), [](const Reading& a, const Reading& b) {
        // Measurements go first whatever their register: humidity at 0x000B comes before the
        // address at 0x0001.
        const bool am = a.kind == ValueKind::Measurement, bm = b.kind == ValueKind::Measurement;
        return am != bm ? am : a.reg < b.reg;
    });
    return ordered;
}();

std::string tenthsText(std::int16_t tenths) {
    // The sign is written separately because -5 / 10 is 0 and would lose it: -5 gives "-0.5".
    const int magnitude = std::abs(static_cast<int>(tenths));
    return std::string(tenths < 0 ? "-" : "") + std::to_string(magnitude / 10) + "." +
           std::to_string(magnitude % 10);
}

Value number(std::string text) {
    return {text, text, true};
}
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

Value valueOfWords(const Reading& reading, std::span<const std::uint16_t> words) {
    const std::uint16_t w = words.empty() ? 0 : words[0];
    const std::uint8_t low = static_cast<std::uint8_t>(w & 0xFF);
    switch (reading.kind) {
    case ValueKind::Measurement:
        // Raw 0xF800 is -2048 when signed; for an offset the same word is a plain number,
        // "-204.8".
        if (static_cast<std::int16_t>(w) == -2048)
            return {"no reading", "null", false};
        return number(tenthsText(static_cast<std::int16_t>(w)));
    case ValueKind::Tenths:
        return number(tenthsText(static_cast<std::int16_t>(w)));
    case ValueKind::Word:
        return number(std::to_string(w));
    case ValueKind::LowByte:
        return number(std::to_string(low));
    case ValueKind::Choice:
        for (const Choice& choice : reading.choices)
            if (choice.value == low)
                return reading.choicesAreRates ? number(std::string(choice.word))
                                               : word(std::string(choice.word));
        // A byte outside the choices is still shown, as a JSON string even for rates, so index 12
        // cannot pass for a baud rate.
        return word((reading.choicesAreRates ? "index " : "value ") + std::to_string(low));
    case ValueKind::DoubleWord: {
        const std::uint32_t id =
            static_cast<std::uint32_t>(w) << 16 | (words.size() > 1 ? words[1] : 0);
        return number(std::to_string(id));
    }
    }
    return {};
}

Value valueOf(const Reading& reading, std::span<const std::uint8_t> reply) {
    std::array<std::uint16_t, 2> words{};
    // Word i takes bytes 3 + 2i and 4 + 2i; one cut off by a short reply stays 0.
    for (std::size_t i = 0; i < reading.count && 4 + 2 * i < reply.size(); ++i)
        words[i] = wordAt(reply, 3 + 2 * i);
    return valueOfWords(reading, std::span(words.data(), reading.count));
}

std::string withUnit(const Value& value, std::string_view unit) {
    if (!value.present || unit.empty())
        return value.text;
    return value.text + " " + std::string(unit);
}

} // namespace velmor::readout
