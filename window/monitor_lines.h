// The texts of the traffic monitor, byte for byte.
#pragma once

#include <QString>
#include <cstdint>
#include <span>

namespace velmor {

// Four operating notes: LF between them, CR LF after the last.
QString initialMonitorText();

// "Send:" TAB, then every byte as two uppercase hex digits and a TAB, CR LF.
QString sendLine(std::span<const std::uint8_t> frame);

// "Receiving: ", then every byte as two uppercase hex digits and a space, CR LF.
QString receiveLine(std::span<const std::uint8_t> bytes);

// The Receiving line of bytes that made no frame with a right checksum:
// "Receiving: 01 03 02 00 FA 38 F8 (no valid frame)" CR LF.
QString damagedLine(std::span<const std::uint8_t> bytes);

// The Receiving line of bytes a transport with its own framing (Modbus
// TCP) did not take as a frame, with what they were:
// "Receiving: 00 05 00 01 ... (not taken: a Modbus TCP header with protocol 1 (...))" CR LF.
QString notTakenLine(std::span<const std::uint8_t> bytes, const QString& what);

// The Receiving line of a frame that came in the quiet interval after its
// request went unanswered: "Receiving: 01 03 02 00 FA 38 07 (late, not used)" CR LF.
QString lateLine(std::span<const std::uint8_t> frame);

// A request had no answer within its response time-out:
// "No answer within 500 ms" CR LF.
QString noAnswerLine(int timeoutMs);

// More than one station answered AUTO Find's probe: "More than one station
// answered (3 and 7): Auto Find function can only connect one device" CR LF.
QString severalStationsLine(std::span<const std::uint8_t> stations);

// "Use 300 Baud rate " TAB CR LF: the first rate of a search.
QString firstSearchLine(std::int32_t baudRate);

// "Use 600 Baud rate connection " TAB CR LF: every later rate.
// AUTO Find on a serial server or gateway that keeps its own rate.
QString serverRateSearchLine(const QString& address);
QString laterSearchLine(std::int32_t baudRate);

} // namespace velmor
