#include "sensor/value_text.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

namespace velmor {

namespace {

// A decimal number as typed, split at the "." and still in digits.
struct Decimal {
    bool negative = false;
    std::string_view whole;
    std::string_view fraction;
};

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view leadingDigits(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && isDigit(text[n]))
        ++n;
    return text.substr(0, n);
}

std::optional<Decimal> readDecimal(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);

    Decimal d;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        d.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    d.whole = leadingDigits(text);
    text.remove_prefix(d.whole.size());
    if (!text.empty() && text.front() == '.') {
        text.remove_prefix(1);
        d.fraction = leadingDigits(text);
        text.remove_prefix(d.fraction.size());
    }
    if (!text.empty() || (d.whole.empty() && d.fraction.empty()))
        return std::nullopt;
    return d;
}

// |d| * 10^shift rounded to a whole number, halves to the even neighbour.
// Empty when the result does not fit in 64 bits.
std::optional<std::uint64_t> roundedMagnitude(const Decimal& d, std::size_t shift) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t mag = 0;
    auto append = [&mag](char c) {
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (mag > (kMax - digit) / 10)
            return false;
        mag = mag * 10 + digit;
        return true;
    };

    for (char c : d.whole)
        if (!append(c))
            return std::nullopt;
    for (std::size_t i = 0; i < shift; ++i)
        if (!append(i < d.fraction.size() ? d.fraction[i] : '0'))
            return std::nullopt;

    const std::string_view rest = d.fraction.substr(std::min(shift, d.fraction.size()));
    if (rest.empty())
        return mag;
    bool roundUp = rest.front() > '5';
    if (rest.front() == '5') {
        const bool aboveHalf = rest.find_first_not_of('0', 1) != std::string_view::npos;
        roundUp = aboveHalf || (mag % 2 == 1);
    }
    if (roundUp) {
        if (mag == kMax)
            return std::nullopt;
        ++mag;
    }
    return mag;
}

std::optional<std::int64_t> withSign(bool negative, std::uint64_t mag) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (mag <= kMax)
        return negative ? -static_cast<std::int64_t>(mag) : static_cast<std::int64_t>(mag);
    if (negative && mag == kMax + 1)
        return std::numeric_limits<std::int64_t>::min();
    return std::nullopt;
}

// The text times 10^shift, rounded, within [min, max].
Parsed<std::int64_t> parseScaled(std::string_view text, std::size_t shift, std::int64_t min,
                                 std::int64_t max) {
    const std::optional<Decimal> d = readDecimal(text);
    if (!d)
        return {std::nullopt, NumberError::NotANumber};
    std::optional<std::int64_t> v;
    if (const std::optional<std::uint64_t> mag = roundedMagnitude(*d, shift))
        v = withSign(d->negative, *mag);
    if (!v || *v < min || *v > max)
        return {std::nullopt, NumberError::OutOfRange};
    return {v, NumberError::None};
}

} // namespace

Parsed<std::int64_t> parseWholeNumber(std::string_view text, std::int64_t min, std::int64_t max) {
    return parseScaled(text, 0, min, max);
}

std::optional<long> wholeNumberWithoutPoint(std::string_view text, long min, long max) {
    const Parsed<std::int64_t> n = parseWholeNumber(text, min, max);
    if (!n.value || text.find('.') != std::string_view::npos)
        return std::nullopt;
    return static_cast<long>(*n.value);
}

Parsed<std::uint16_t> parseTenths(std::string_view text, std::int64_t minTenths,
                                  std::int64_t maxTenths) {
    const Parsed<std::int64_t> tenths =
        parseScaled(text, 1, std::max<std::int64_t>(minTenths, -32768),
                    std::min<std::int64_t>(maxTenths, 32767));
    if (!tenths.value)
        return {std::nullopt, tenths.error};
    return {static_cast<std::uint16_t>(*tenths.value), NumberError::None};
}

float byte_to_Integer(std::uint8_t a, std::uint8_t B) {
    const int word = a * 256 + B;
    return static_cast<float>(a < 128 ? word : word - 65536);
}

std::string tenthsText(float Nums) {
    const float value = Nums / 10.0f;
    if (value == 0.0f) // also -0
        return "0";
    // Like "%.7g" but never affected by LC_NUMERIC.
    char buf[32];
    const std::to_chars_result r =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 7);
    if (r.ec != std::errc{})
        return {};
    return std::string(buf, r.ptr);
}

} // namespace velmor
