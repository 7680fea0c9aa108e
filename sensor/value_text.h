// Numbers typed by the operator and numbers shown to the operator.
// Decimal text is read exactly (no binary floating point on the way), with
// "." as the decimal separator whatever the locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

enum class NumberError {
    None,
    NotANumber, // empty, or not a plain decimal number
    OutOfRange, // a number, but outside the accepted range after rounding
};

template <typename T> struct Parsed {
    std::optional<T> value;
    NumberError error = NumberError::None;
};

// A plain decimal number: optional spaces around, optional sign, digits with
// an optional "." and fraction ("12", "-0.5", "+3.", ".25"). Rounded to the
// nearest whole number, halves to the even neighbour (2.5 -> 2, 3.5 -> 4),
// then checked against [min, max].
Parsed<std::int64_t> parseWholeNumber(std::string_view text, std::int64_t min, std::int64_t max);
// The same, written without a point ("12", not "12.0"); nothing otherwise.
std::optional<long> wholeNumberWithoutPoint(std::string_view text, long min, long max);

// Tenths encoding of an offset: text x, v = round-half-even(x * 10) within
// -32768..32767, returned as the 16-bit two's-complement pattern
// ("-0.5" -> 0xFFFB, "12.7" -> 0x007F, "1.25" -> 12, "1.35" -> 14); v must
// also lie within [minTenths, maxTenths] (the rounding comes first).
Parsed<std::uint16_t> parseTenths(std::string_view text, std::int64_t minTenths = -32768,
                                  std::int64_t maxTenths = 32767);

// An offset register holds one signed byte of tenths: -12.8 to 12.7.
inline constexpr std::int64_t kMinOffsetTenths = -128;
inline constexpr std::int64_t kMaxOffsetTenths = 127;

// The stations a sensor can be given: 0 is broadcast and 248 to 255 are
// reserved on a Modbus serial line.
inline constexpr std::int64_t kFirstStation = 1;
inline constexpr std::int64_t kLastStation = 247;

// A register read as 16-bit two's complement: a*256+B, minus 65536 when a >= 128.
float byte_to_Integer(std::uint8_t a, std::uint8_t B);

// Nums / 10 computed in single precision, written in the shortest general
// form with at most 7 significant digits ("23.5", "-0.5", "100", "0").
std::string tenthsText(float Nums);

} // namespace velmor
