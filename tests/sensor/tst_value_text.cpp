/*
 * Tests the conversions between typed text, register words and displayed text: parseWholeNumber,
 * parseTenths, byte_to_Integer and tenthsText. The parsers run from tables whose rows give either
 * a value or an error. The other two functions are tried with every 16-bit value against results
 * worked out with integers. A last test repeats a few conversions under a locale with a decimal
 * comma, which must make no difference.
 */
#include "sensor/value_text.h"

#include <QTest>
#include <clocale>
#include <cstdlib>
#include <limits>

using namespace velmor;

namespace {

constexpr qint64 kMin = std::numeric_limits<qint64>::min();
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
// The errors are kept as int so that they fit a plain int column and need no meta-type of their
// own.
constexpr int kOk = int(NumberError::None);
constexpr int kNaN = int(NumberError::NotANumber);
constexpr int kRange = int(NumberError::OutOfRange);

// n / 10 written out with integer arithmetic only.
std::string exactTenths(int n) {
    // The sign is taken off first and put back at the end. For -5, dividing directly would give 0
    // and lose it; this way 5 becomes "0.5" and then "-0.5".
    const int magnitude = std::abs(n);
    std::string s = std::to_string(magnitude / 10);
    if (magnitude % 10 != 0)
        s += "." + std::to_string(magnitude % 10);
    return n < 0 ? "-" + s : s;
}

// Switches LC_NUMERIC to a locale with a decimal comma for one scope.
class CommaLocale {
public:
    CommaLocale() {
        // A null name only asks for the current locale. The answer is copied because a later
        // setlocale call may overwrite the string it points to.
        saved_ = std::setlocale(LC_NUMERIC, nullptr);
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE"})
            if (std::setlocale(LC_NUMERIC, name)) {
                // A name that is not installed makes setlocale return null and change nothing. One
                // that is accepted still counts only if its decimal point really is a comma;
                // otherwise the next name is tried. The destructor restores the saved locale in
                // either case.
                active_ = *std::localeconv()->decimal_point == ',';
                if (active_)
                    return;
            }
    }
    ~CommaLocale() { std::setlocale(LC_NUMERIC, saved_.c_str()); }
    bool active() const { return active_; }

private:
    std::string saved_;
    bool active_ = false;
};

} // namespace

class TestValueText : public QObject {
    Q_OBJECT

private slots:
    void parseWholeNumber_data();
    void parseWholeNumber();
    void parseTenths_data();
    void parseTenths();
    void byteToIntegerIsSigned16();
    void tenthsTextOfEveryRegisterValue();
    void tenthsTextOfNegativeZero();
    void decimalCommaLocaleChangesNothing();
};

void TestValueText::parseWholeNumber_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("min");
    QTest::addColumn<qint64>("max");
    QTest::addColumn<int>("error");
    QTest::addColumn<qint64>("value");

    auto ok = [](const char* text, qint64 value, qint64 min = kMin, qint64 max = kMax) {
        QTest::addRow("ok \"%s\" [%lld,%lld]", text, min, max)
            << QByteArray(text) << min << max << kOk << value;
    };
    // The value 0 only fills the column; parseWholeNumber() does not compare it when an error is
    // expected.
    auto bad = [](const char* text, int error, qint64 min = kMin, qint64 max = kMax) {
        QTest::addRow("bad \"%s\" [%lld,%lld]", text, min, max)
            << QByteArray(text) << min << max << error << qint64(0);
    };

    // Halves go to the even neighbour, decided on the exact digits.
    ok("2.5", 2);
    ok("3.5", 4);
    ok("-2.5", -2);
    ok("-3.5", -4);
    ok("0.5", 0);
    ok("-0.5", 0);
    ok("1.5000000000000001", 2);
    // A double would drop the final 1 and see an exact half, giving 2. Judged on all digits, the
    // number is above the half and gives 3.
    ok("2.50000000000000000000000000001", 3);
    ok("2.49999999999999999999", 2);
    ok("0.51", 1);
    ok("-0.49", 0);
    ok("7.4", 7);
    ok("7.6", 8);

    // Accepted shapes.
    ok("42", 42);
    ok("+42", 42);
    ok("-0", 0);
    ok(" \t42\t ", 42);
    ok("  -12.0  ", -12);
    ok(".5", 0);
    ok(".6", 1);
    ok("5.", 5);
    ok("+3.", 3);
    ok("0000000000000000000000000000000042", 42);

    // Not a number, whatever the range.
    for (const char* text : {"",
                             " \t ",
                             ".",
                             "+",
                             "-",
                             "+.",
                             "-.",
                             "abc",
                             "12a",
                             "a12",
                             "1e3",
                             "1E3",
                             "0x10",
                             "1,5",
                             "1 2",
                             "- 5",
                             "1..2",
                             "1.2.3",
                             "..5",
                             "--1",
                             "+-1",
                             "5-",
                             "\n5",
                             "5\r",
                             "\xE2\x88\x92"
                             "5",
                             "inf",
                             "nan"})
        bad(text, kNaN);

    // Station address 0..255, checked after rounding.
    ok("0", 0, 0, 255);
    ok("255", 255, 0, 255);
    // Rounding comes before the range check: -0.5 becomes 0 and passes, while -0.6 below becomes
    // -1 and is refused.
    ok("-0.5", 0, 0, 255);
    ok("254.5", 254, 0, 255);
    ok("255.4", 255, 0, 255);
    bad("-1", kRange, 0, 255);
    bad("-0.6", kRange, 0, 255);
    bad("256", kRange, 0, 255);
    bad("255.5", kRange, 0, 255);
    bad("1,5", kNaN, 0, 255);

    // 16-bit registers 0..65535.
    ok("65535", 65535, 0, 65535);
    ok("65534.5", 65534, 0, 65535);
    bad("65535.5", kRange, 0, 65535);
    bad("65536", kRange, 0, 65535);

    // No overflow on long digit strings; the 64-bit ends are exact.
    bad("99999999999999999999999999999999999999", kRange);
    bad("-99999999999999999999999999999999999999", kRange);
    // This rounds up to 2 to the power 64, which would wrap to 0 in an unsigned 64-bit integer. It
    // has to be reported as out of range instead.
    bad("18446744073709551615.5", kRange);
    bad("18446744073709551616", kRange);
    ok("9223372036854775807", kMax);
    ok("9223372036854775806.5", 9223372036854775806);
    bad("9223372036854775807.5", kRange);
    bad("9223372036854775808", kRange);
    ok("-9223372036854775808", kMin);
    // The lowest value is even, so a half beyond it rounds back into range. The highest is odd, so
    // its half, a few rows up, rounds out of range.
    ok("-9223372036854775808.5", kMin);
    bad("-9223372036854775808.6", kRange);
    bad("-9223372036854775809", kRange);
}

void TestValueText::parseWholeNumber() {
    QFETCH(QByteArray, text);
    QFETCH(qint64, min);
    QFETCH(qint64, max);
    QFETCH(int, error);
    QFETCH(qint64, value);

    // The qualification is needed because the test slot of the same name hides the function inside
    // this class.
    const Parsed<std::int64_t> r = velmor::parseWholeNumber(text.toStdString(), min, max);
    QCOMPARE(int(r.error), error);
    QCOMPARE(r.value.has_value(), error == kOk);
    if (r.value)
        QCOMPARE(qint64(*r.value), value);
}

void TestValueText::parseTenths_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("pattern");

    auto ok = [](const char* text, int pattern) {
        QTest::addRow("ok \"%s\"", text) << QByteArray(text) << kOk << pattern;
    };
    auto bad = [](const char* text, int error) {
        QTest::addRow("bad \"%s\"", text) << QByteArray(text) << error << 0;
    };

    ok("0", 0);
    ok("12.7", 0x007F);
    ok("-1.2", 0xFFF4);
    ok("-0.5", 0xFFFB);
    ok("-0.1", 0xFFFF);
    ok(" 2.5\t", 25);
    ok("+.3", 3);
    ok("7.", 70);

    // The rounding is on x * 10: halves to even on the digit after the first decimal.
    ok("1.25", 12);
    ok("1.35", 14);
    ok("1.251", 13);
    ok("-0.05", 0);
    // -0.15 is -1.5 tenths and rounds to the even -2, or FFFE. The next row reaches the same word
    // from the other side, since -2.5 also rounds to -2.
    ok("-0.15", 0xFFFE);
    ok("-0.25", 0xFFFE);
    ok("0.0499999999999999999999", 0);

    // Ends of the 16-bit range.
    ok("3276.7", 0x7FFF);
    ok("3276.74", 0x7FFF);
    ok("-3276.8", 0x8000);
    // -32768.5 tenths round to the even -32768 and still fit, whereas 32767.5 in the next row
    // rounds to 32768, one too many.
    ok("-3276.85", 0x8000);
    bad("3276.75", kRange);
    bad("3276.8", kRange);
    bad("-3276.851", kRange);
    bad("-3276.9", kRange);
    bad("100000000000000000000000000000000", kRange);

    for (const char* text : {"", ".", "1,5", "abc", "1e1", "0x10", "1 .5", "1.2.3"})
        bad(text, kNaN);
}

void TestValueText::parseTenths() {
    QFETCH(QByteArray, text);
    QFETCH(int, error);
    QFETCH(int, pattern);

    const Parsed<std::uint16_t> r = velmor::parseTenths(text.toStdString());
    QCOMPARE(int(r.error), error);
    QCOMPARE(r.value.has_value(), error == kOk);
    if (r.value)
        QCOMPARE(int(*r.value), pattern);
}

void TestValueText::byteToIntegerIsSigned16() {
    for (int word = 0; word <= 0xFFFF; ++word) {
        const float actual = byte_to_Integer(std::uint8_t(word >> 8), std::uint8_t(word & 0xFF));
        const auto expected = static_cast<std::int16_t>(word);
        // A float holds every 16-bit integer exactly, so comparing without a tolerance is right.
        // QFAIL leaves the function at the first mismatch.
        if (actual != float(expected))
            QFAIL(qPrintable(QStringLiteral("word %1: got %2, expected %3")
                                 .arg(word, 4, 16, QLatin1Char('0'))
                                 .arg(double(actual))
                                 .arg(expected)));
    }
}

void TestValueText::tenthsTextOfEveryRegisterValue() {
    // The argument counts tenths, so 235 reads "23.5" and 250 reads "25". -2048, the word F800,
    // has to come out as "-204.8" here, not as an error text.
    for (int n = -32768; n <= 32767; ++n) {
        const std::string actual = tenthsText(float(n));
        const std::string expected = exactTenths(n);
        if (actual != expected)
            QFAIL(qPrintable(
                QStringLiteral("%1: got \"%2\", expected \"%3\"")
                    .arg(n)
                    .arg(QString::fromStdString(actual), QString::fromStdString(expected))));
    }
}

void TestValueText::tenthsTextOfNegativeZero() {
    // The loop above cannot produce this input, because converting the integer 0 gives a positive
    // zero.
    QCOMPARE(tenthsText(-0.0f), std::string("0"));
}

void TestValueText::decimalCommaLocaleChangesNothing() {
    // The object must stay alive to the end of the test; its destructor also puts the locale back
    // when QSKIP returns early.
    const CommaLocale locale;
    if (!locale.active())
        QSKIP("no locale with a decimal comma is installed");

    QCOMPARE(tenthsText(235.0f), std::string("23.5"));
    QCOMPARE(tenthsText(-5.0f), std::string("-0.5"));
    QCOMPARE(int(velmor::parseWholeNumber("1,5", 0, 255).error), kNaN);
    QCOMPARE(*velmor::parseWholeNumber("1.5", 0, 255).value, std::int64_t(2));
    QCOMPARE(int(velmor::parseTenths("1,5").error), kNaN);
    QCOMPARE(*velmor::parseTenths("-0.5").value, std::uint16_t(0xFFFB));
}

QTEST_APPLESS_MAIN(TestValueText)
#include "tst_value_text.moc"
