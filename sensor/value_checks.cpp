#include "sensor/value_checks.h"

#include "sensor/register_map.h"
#include "sensor/value_text.h"

#include <cstdlib>

namespace velmor {

namespace {

// The sensor's baud-rate list; 43000 (index 8) is in it but not supported,
// so it is no choice.
constexpr std::array<FieldChoice, 11> kBaudChoices{{
    {0, "300", "300"},
    {1, "600", "600"},
    {2, "1200", "1200"},
    {3, "2400", "2400"},
    {4, "4800", "4800"},
    {5, "9600", "9600"},
    {6, "19200", "19200"},
    {7, "38400", "38400"},
    {9, "56000", "56000"},
    {10, "57600", "57600"},
    {11, "115200", "115200"},
}};
constexpr std::array<FieldChoice, 3> kBlinkChoices{{
    {0, "off", "\u5173\u95ED"},
    {1, "mode1", "\u6A21\u5F0F1"},
    {2, "mode2", "\u6A21\u5F0F2"},
}};
constexpr std::array<FieldChoice, 3> kProtocolChoices{{
    {0, "1", "\u534F\u8BAE1"},
    {1, "2", "\u534F\u8BAE2"},
    {2, "3", "\u534F\u8BAE3"},
}};
constexpr std::array<FieldChoice, 2> kOnOff{{
    {1, "on", "open"},
    {0, "off", "Closed"},
}};

constexpr std::array<Field, 10> kFields{{
    {"address", reg::StationAddress, FieldKind::WholeNumber, kFirstStation, kLastStation,
     "Device address SET"},
    {"update-time", reg::UpdateTime, FieldKind::WholeNumber, 0, 65535, "Update time(S\uFF09"},
    {"temp-offset", reg::TemperatureOffset, FieldKind::Tenths, kMinOffsetTenths, kMaxOffsetTenths,
     "Temp Offset Value Setting(-12.8-12.7)"},
    {"humidity-offset", reg::HumidityOffset, FieldKind::Tenths, kMinOffsetTenths, kMaxOffsetTenths,
     "H Offset Value Setting(-12.8-12.7)"},
    {"baud", reg::BaudIndex, FieldKind::Choice, 0, 11, "Baud rate", kBaudChoices},
    {"led", reg::LedBacklight, FieldKind::OnOff, 0, 1, "LED backlight setting", kOnOff},
    {"blink", reg::LedBlinkMode, FieldKind::Choice, 0, 2, "LED blinking mode setting",
     kBlinkChoices},
    {"auto-send", reg::AutoSendEnable, FieldKind::OnOff, 0, 1, "AUTO Send Enable", kOnOff},
    {"protocol", reg::AutoSendProtocol, FieldKind::Choice, 0, 2, "AUTO Send Protocol",
     kProtocolChoices},
    {"auto-send-time", reg::AutoSendTime, FieldKind::WholeNumber, 0, 255,
     "AUTO Send time\uFF08S\uFF09"},
}};

constexpr Field kRequestStation{"station", 0, FieldKind::WholeNumber, 0, 255, "Device address"};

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

std::string tenthsWords(std::int64_t tenths) {
    std::string text = tenths < 0 ? "-" : "";
    const std::int64_t magnitude = std::llabs(tenths);
    return text + std::to_string(magnitude / 10) + "." + std::to_string(magnitude % 10);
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
               ? refused(field, text, "is not a number", ValueProblem::NotANumber)
               : refused(field, text, "is out of range", ValueProblem::OutOfRange);
}

} // namespace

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

std::string rangeHint(const Field& field) {
    switch (field.kind) {
    case FieldKind::WholeNumber: {
        std::string hint = std::string("Enter a whole number from ") + std::to_string(field.min) +
                           " to " + std::to_string(field.max) + ".";
        if (&field == &kRequestStation)
            hint += " 0 is broadcast.";
        return hint;
    }
    case FieldKind::Tenths:
        return "Enter a number from " + tenthsWords(field.min) + " to " + tenthsWords(field.max) +
               ".";
    case FieldKind::OnOff:
        return "Enter on or off.";
    case FieldKind::Choice: {
        std::string hint = "Enter one of ";
        for (std::size_t i = 0; i < field.choices.size(); ++i) {
            if (i > 0)
                hint += i + 1 == field.choices.size() ? " or " : ", ";
            hint += field.choices[i].word;
        }
        return hint + ".";
    }
    }
    return {};
}

Checked checkValue(const Field& field, std::string_view text) {
    switch (field.kind) {
    case FieldKind::WholeNumber: {
        const Parsed<std::int64_t> n = parseWholeNumber(text, field.min, field.max);
        if (!n.value)
            return refusedNumber(field, text, n.error);
        return {static_cast<std::uint16_t>(*n.value), {}, ValueProblem::None};
    }
    case FieldKind::Tenths: {
        const Parsed<std::uint16_t> t = parseTenths(text);
        if (!t.value)
            return refusedNumber(field, text, t.error);
        const auto tenths = static_cast<std::int16_t>(*t.value);
        if (tenths < field.min || tenths > field.max)
            return refusedNumber(field, text, NumberError::OutOfRange);
        return {*t.value, {}, ValueProblem::None};
    }
    case FieldKind::OnOff:
    case FieldKind::Choice:
        for (const FieldChoice& choice : field.choices)
            if (sameWord(trimmed(text), choice.word))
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
