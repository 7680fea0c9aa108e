/*
 * Builds the traffic monitor's lines as finished strings, without keeping state or touching the
 * window. Lines that show bytes put a fixed word before the output of hexBytes and a line end, or
 * a bracketed remark and a line end, after it. The search and time-out lines fill a rate, address
 * or limit into a fixed sentence. Each text brings its own line end, so the next can be appended
 * directly.
 */
#include "window/monitor_lines.h"

#include "protocol/damage.h"
#include "record/traffic_words.h"

namespace velmor {

namespace {

// Looks up one digit for each half of a byte: 0xFA gives F from b >> 4 and A from b & 0x0F. The
// separator follows the last byte too, so a remark put after it needs no leading space. No bytes
// give an empty text.
QString hexBytes(std::span<const std::uint8_t> bytes, QChar separator) {
    static constexpr char digits[] = "0123456789ABCDEF";
    QString text;
    // Two digits and a separator for each byte: 7 bytes take 21 characters.
    text.reserve(static_cast<qsizetype>(bytes.size()) * 3);
    for (std::uint8_t b : bytes) {
        text += QLatin1Char(digits[b >> 4]);
        text += QLatin1Char(digits[b & 0x0F]);
        text += separator;
    }
    return text;
}

} // namespace

QString initialMonitorText() {
    return QStringLiteral(
        "This software does not support 43000 baud rate\n"
        "Auto Find function can only connect one device\n"
        "The station address is 0 for broadcast address operation, please enter the station "
        "number when you need to specify the device operation\n"
        "LED flash mode 1 is flashing when data is received, mode 2 is flashing only when "
        "correct data is received\r\n");
}

QString sendLine(std::span<const std::uint8_t> frame) {
    return QStringLiteral("Send:\t") + hexBytes(frame, QLatin1Char('\t')) + QStringLiteral("\r\n");
}

QString receiveLine(std::span<const std::uint8_t> bytes) {
    return QStringLiteral("Receiving: ") + hexBytes(bytes, QLatin1Char(' ')) +
           QStringLiteral("\r\n");
}

QString damagedLine(std::span<const std::uint8_t> bytes) {
    return QStringLiteral("Receiving: ") + hexBytes(bytes, QLatin1Char(' ')) +
           QStringLiteral("(%1)\r\n").arg(QLatin1String(kNoValidFrame));
}

QString notTakenLine(std::span<const std::uint8_t> bytes, const QString& what) {
    // A percent sign inside what stays as it is, since arg() runs only once.
    return QStringLiteral("Receiving: ") + hexBytes(bytes, QLatin1Char(' ')) +
           QStringLiteral("(not taken: %1)\r\n").arg(what);
}

QString lateLine(std::span<const std::uint8_t> frame) {
    return QStringLiteral("Receiving: ") + hexBytes(frame, QLatin1Char(' ')) +
           QStringLiteral("(late, not used)\r\n");
}

QString severalStationsLine(std::span<const std::uint8_t> stations) {
    return QStringLiteral("More than one station answered (%1): Auto Find function can only "
                          "connect one device\r\n")
        .arg(stationList(stations));
}

QString firstSearchLine(std::int32_t baudRate) {
    return QStringLiteral("Use %1 Baud rate \t\r\n").arg(baudRate);
}

QString serverRateSearchLine(const QString& address) {
    return QStringLiteral("%1 sets its own rate: AUTO Find cannot change it and asks once \t\r\n")
        .arg(address);
}

QString laterSearchLine(std::int32_t baudRate) {
    return QStringLiteral("Use %1 Baud rate connection \t\r\n").arg(baudRate);
}

QString noAnswerLine(int timeoutMs) {
    return QStringLiteral("No answer within %1 ms\r\n").arg(timeoutMs);
}

} // namespace velmor
