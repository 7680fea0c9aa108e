// Every text the operator types, through every parser that reads one: whole
// numbers in the ranges the window uses, tenths offsets, line settings, port
// names and the list of baud rates. Besides the sanitizers, each parser is
// checked against properties any right answer has: a value within its range,
// the same verdict for the same number written differently, and text the
// program shows reading back as the value it was made from.

#include "link/serial_link.h"
#include "link/serial_port_service.h"
#include "sensor/value_text.h"
#include "window/main_window.h"

#include <QString>
#include <QStringList>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

using velmor::NumberError;
using velmor::Parsed;

// Ends the process with a trap, so the fuzzer keeps the input as a crash. Being noreturn, it also
// lets stopText() end in a call to it without returning a value.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_fields: %s\n", what);
    __builtin_trap();
}

void check(bool ok, const char* what) {
    if (!ok)
        fail(what);
}

// The two ends of the widest range stand for "no range at all": a reading between them is the
// reference the narrower ranges are held against.
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

// Both ends belong to the range.
struct Range {
    std::int64_t min;
    std::int64_t max;
};

// The ranges of the window's boxes, and the edges of the types behind them.
constexpr std::array<Range, 7> kRanges{{
    {0, 255},
    {1, 247},
    {0, 65535},
    {-32768, 32767},
    {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()},
    {-kMax64, kMax64},
    {kMin64, kMax64},
}};

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
// Compares plain characters, so a byte above 0x7F, negative where char is signed, is simply no
// digit; std::isdigit would be undefined for it.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Exactly one of the two must be there: a value with error None, or no value with an error that
// says why.
template <typename T> void checkShape(const Parsed<T>& p) {
    check(p.value.has_value() == (p.error == NumberError::None), "a value and an error together");
}

// Reads the text once over all 64 bits, then again in each range. "300" must be OutOfRange for 0
// to 255 and still 300 for 0 to 65535.
void wholeNumbers(std::string_view text) {
    const Parsed<std::int64_t> any = velmor::parseWholeNumber(text, kMin64, kMax64);
    checkShape(any);
    for (const Range& r : kRanges) {
        const Parsed<std::int64_t> p = velmor::parseWholeNumber(text, r.min, r.max);
        checkShape(p);
        if (any.value) {
            const bool inside = *any.value >= r.min && *any.value <= r.max;
            check(inside ? p.value == any.value : p.error == NumberError::OutOfRange,
                  "the range changed the number read");
        } else {
            // Without a 64-bit value there is nothing to place in a range, so the error must be
            // the same one in every range.
            check(p.error == any.error, "the range changed whether the text is a number");
        }
    }
    if (any.value) {
        const Parsed<std::int64_t> back =
            velmor::parseWholeNumber(std::to_string(*any.value), kMin64, kMax64);
        check(back.value == any.value, "a number written out does not read back");
    }

    std::string_view t = text;
    // Leading blanks go, so that a sign can be put directly before the number. Text that already
    // has a sign is left out below, since "-" before "-5" would be another text altogether.
    while (!t.empty() && isBlank(t.front()))
        t.remove_prefix(1);
    // Rounding halves to even is the same on both sides of zero.
    if (!t.empty() && (isDigit(t.front()) || t.front() == '.')) {
        // The range is symmetric because the lowest 64-bit number has no positive counterpart:
        // with kMin64 let in, the two signs could get different verdicts and the negation could
        // overflow.
        const Parsed<std::int64_t> pos = velmor::parseWholeNumber(t, -kMax64, kMax64);
        const Parsed<std::int64_t> neg =
            velmor::parseWholeNumber("-" + std::string(t), -kMax64, kMax64);
        const Parsed<std::int64_t> plus =
            velmor::parseWholeNumber("+" + std::string(t), -kMax64, kMax64);
        check(pos.error == neg.error && (!pos.value || *neg.value == -*pos.value),
              "a minus sign does more than negate");
        check(plus.error == pos.error && plus.value == pos.value, "a plus sign changes the number");
    }
    // Another zero at the end of a fraction changes nothing.
    if (any.value && t.find('.') != std::string_view::npos &&
        (isDigit(t.back()) || t.back() == '.')) {
        // The text must end in a digit or the point itself: "5." becomes "5.0", but after a
        // trailing blank the zero would not belong to the fraction. A point having been found, t
        // is not empty when its last character is read.
        const Parsed<std::int64_t> longer =
            velmor::parseWholeNumber(std::string(text) + "0", kMin64, kMax64);
        check(longer.value == any.value, "a trailing zero in the fraction changed the number");
    }
}

void tenths(std::string_view text) {
    const Parsed<std::uint16_t> p = velmor::parseTenths(text);
    checkShape(p);
    const Parsed<std::int64_t> whole = velmor::parseWholeNumber(text, kMin64, kMax64);
    // Only NotANumber has to agree. OutOfRange may differ, since 100000 fits 64 bits while its
    // 1000000 tenths fit no 16-bit word.
    check((p.error == NumberError::NotANumber) == (whole.error == NumberError::NotANumber),
          "tenths and whole numbers disagree on what a number is");
    // 3276 is the largest whole number whose tenths, 32760, stay within a signed 16-bit word; 3277
    // would need 32770. Text with a point is left out because its whole reading is rounded.
    // Negative values wrap: -1 gives -10, the word 65526.
    if (text.find('.') == std::string_view::npos && whole.value && *whole.value >= -3276 &&
        *whole.value <= 3276)
        check(p.value == static_cast<std::uint16_t>(*whole.value * 10),
              "a whole number of tenths is not ten times the number");
    if (p.value) {
        // What the window shows for the register reads back as the same word.
        const std::uint8_t hi = static_cast<std::uint8_t>(*p.value >> 8);
        const std::uint8_t lo = static_cast<std::uint8_t>(*p.value & 0xFF);
        const std::string shown = velmor::tenthsText(velmor::byte_to_Integer(hi, lo));
        const Parsed<std::uint16_t> back = velmor::parseTenths(shown);
        check(back.value == p.value, "a tenths value shown does not read back");
    }
}

// The switch has no default, so a value outside the three reaches fail() instead of passing as one
// of them.
QString stopText(velmor::LineSettings::StopBits stop) {
    switch (stop) {
    case velmor::LineSettings::OneStop:
        return QStringLiteral("1");
    case velmor::LineSettings::OneAndHalfStop:
        return QStringLiteral("1.5");
    case velmor::LineSettings::TwoStop:
        return QStringLiteral("2");
    }
    fail("stop bits the settings text cannot name");
}

void settings(const QString& text) {
    QString why;
    const std::optional<velmor::LineSettings> s = velmor::parseSettings(text, &why);
    if (!s) {
        check(!why.isEmpty(), "refused settings without a reason");
        return;
    }
    check(s->baudRate >= 1 && s->baudRate <= 4000000, "a baud rate out of range accepted");
    check(s->dataBits >= 5 && s->dataBits <= 8, "data bits out of range accepted");
    check(QByteArray("neoms").contains(s->parity), "a parity the settings text cannot name");
    // Builds the plain form, such as "9600,n,8,1", from the parsed fields alone, so spacing or
    // spelling peculiar to the input is gone before the second reading.
    const QString plain = QStringLiteral("%1,%2,%3,%4")
                              .arg(s->baudRate)
                              .arg(QLatin1Char(s->parity))
                              .arg(s->dataBits)
                              .arg(stopText(s->stopBits));
    const std::optional<velmor::LineSettings> again = velmor::parseSettings(plain, nullptr);
    // The test of again comes first, as the fields of a refused reading must not be touched.
    check(again && again->baudRate == s->baudRate && again->parity == s->parity &&
              again->dataBits == s->dataBits && again->stopBits == s->stopBits,
          "settings written out do not read back");
}

void portName(const QString& text) {
    int n = 0;
    try {
        // A CommError is a proper refusal here, while any other exception escapes and ends the
        // run.
        n = velmor::portNumberOf(text);
    } catch (const velmor::CommError& e) {
        check(!e.description.isEmpty(), "a port error without a description");
        return;
    }
    check(n >= -32768 && n <= 32767, "a port number beyond 16 bits");
    try {
        // The number came from an accepted name, so a CommError is now a failure; hence the second
        // try block.
        check(velmor::portNumberOf(QStringLiteral("COM") + QString::number(n)) == n,
              "a port name written out does not read back");
    } catch (const velmor::CommError&) {
        fail("a port number read cannot be written back");
    }
}

void baudList(const QString& text) {
    const std::vector<std::int32_t> values = velmor::initArr_Long(text);
    // Items are counted by their commas, empty ones included: "9600,,19200" must give three
    // values, and empty text one.
    check(values.size() == static_cast<std::size_t>(text.count(QLatin1Char(',')) + 1),
          "not one value for every item of the list");
    QStringList written;
    for (std::int32_t v : values)
        written << QString::number(v);
    // Compares values, not texts: the input's items may be written in any way, but the numbers
    // made from them must survive a second reading.
    check(velmor::initArr_Long(written.join(QLatin1Char(','))) == values,
          "a list written out does not read back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input has no terminating zero and may hold zero bytes, so its length travels with it.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    wholeNumbers(text);
    tenths(text);
    // fromUtf8 puts replacement characters where the bytes are not valid UTF-8, so the Qt parsers
    // get decoded text while the two number parsers above get the raw bytes.
    const QString qtext = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    settings(qtext);
    portName(qtext);
    baudList(qtext);
    return 0;
}
