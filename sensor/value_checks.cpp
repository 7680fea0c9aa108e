#include "sensor/value_checks.h"

#include "sensor/value_text.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace velmor {

namespace {

constexpr std::size_t kWritableCount = std::count_if(
    kRegisterMap.begin(), kRegisterMap.end(), [](const RegisterEntry& e) { return e.writable; });

// The writable values of the table, in its order.
constexpr std::array<Field, kWritableCount> kFields = [] {
    std::array<Field, kWritableCount> fields{};
    std::size_t n = 0;
    for (const RegisterEntry& e : kRegisterMap)
        if (e.writable)
            fields[n++] = {e.name, e.reg, e.kind, e.min, e.max, e.caption, e.choices};
    return fields;
}();

constexpr Field kRequestStation{"station", 0, ValueKind::Word, 0, 255, "Device address"};

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string quoted(std::string_view text) {
    return std::string("\"") + std::string(text) + "\"";
}

Checked refused(const Field& field, std::string_view text, std::string_view problem,
                ValueProblem kind) {
    const bool empty = trimmed(text).empty();
    std::string what =
        empty ? quoted(field.caption) + " is empty."
              : quoted(text) + " in " + quoted(field.caption) + " " + std::string(problem) + ".";
    return {std::nullopt, what + "\r\n" + rangeHint(field) + "\r\nNothing was sent.",
            empty ? ValueProblem::Empty : kind};
}

Checked refusedNumber(const Field& field, std::string_view text, NumberError error) {
    return error == NumberError::NotANumber
               ? refused(field, text, notANumberWords(field, text), ValueProblem::NotANumber)
               : refused(field, text, "is out of range", ValueProblem::OutOfRange);
}

} // namespace

std::string tenthsWords(std::int64_t tenths) {
    std::string text = tenths < 0 ? "-" : "";
    const std::int64_t magnitude = std::llabs(tenths);
    return text + std::to_string(magnitude / 10) + "." + std::to_string(magnitude % 10);
}

bool hasDecimalComma(const Field& field, std::string_view text) {
    return field.kind == ValueKind::Tenths && text.find(',') != std::string_view::npos;
}

std::string notANumberWords(const Field& field, std::string_view text) {
    return hasDecimalComma(field, text) ? "is not a number: use \".\" as the decimal point"
                                        : "is not a number";
}

std::span<const Field> writableFields() {
    return kFields;
}

const Field* writableField(std::string_view name) {
    for (const Field& field : writableFields())
        if (field.name == name)
            return &field;
    return nullptr;
}

const Field& requestStationField() {
    return kRequestStation;
}

std::string choiceWords(const Field& field) {
    std::vector<std::string_view> words;
    for (const Choice& choice : field.choices)
        if (choice.settable)
            words.push_back(choice.word);
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0)
            text += i + 1 == words.size() ? " or " : ", ";
        text += words[i];
    }
    return text;
}

std::string rangeHint(const Field& field) {
    switch (field.kind) {
    case ValueKind::Word:
    case ValueKind::LowByte:
    case ValueKind::DoubleWord: {
        std::string hint = std::string("Enter a whole number from ") + std::to_string(field.min) +
                           " to " + std::to_string(field.max) + ".";
        if (&field == &kRequestStation)
            hint += " 0 is broadcast.";
        return hint;
    }
    case ValueKind::Tenths:
    case ValueKind::Measurement:
        return "Enter a number from " + tenthsWords(field.min) + " to " + tenthsWords(field.max) +
               ".";
    case ValueKind::Choice: {
        // "Enter on or off.", "Enter one of off, mode1 or mode2."
        const auto settable = std::count_if(field.choices.begin(), field.choices.end(),
                                            [](const Choice& c) { return c.settable; });
        return std::string("Enter ") + (settable > 2 ? "one of " : "") + choiceWords(field) + ".";
    }
    }
    return {};
}

Checked checkValue(const Field& field, std::string_view text) {
    switch (field.kind) {
    case ValueKind::Word:
    case ValueKind::LowByte:
    case ValueKind::DoubleWord: {
        const Parsed<std::int64_t> n = parseWholeNumber(text, field.min, field.max);
        if (!n.value)
            return refusedNumber(field, text, n.error);
        return {static_cast<std::uint16_t>(*n.value), {}, ValueProblem::None};
    }
    case ValueKind::Tenths:
    case ValueKind::Measurement: {
        const Parsed<std::uint16_t> t = parseTenths(text);
        if (!t.value)
            return refusedNumber(field, text, t.error);
        const auto tenths = static_cast<std::int16_t>(*t.value);
        if (tenths < field.min || tenths > field.max)
            return refusedNumber(field, text, NumberError::OutOfRange);
        return {*t.value, {}, ValueProblem::None};
    }
    case ValueKind::Choice:
        for (const Choice& choice : field.choices)
            if (choice.settable && sameWord(trimmed(text), choice.word))
                return {choice.value, {}, ValueProblem::None};
        return refused(field, text, "is not one of the choices", ValueProblem::NotAChoice);
    }
    return {};
}

std::string withLineBreaks(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n')
            continue;
        out += message[i];
    }
    return out;
}

} // namespace velmor
