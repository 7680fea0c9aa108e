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

// "Use 300 Baud rate " TAB CR LF: the first rate of a search.
QString firstSearchLine(std::int32_t baudRate);

// "Use 600 Baud rate connection " TAB CR LF: every later rate.
// AUTO Find on a serial server or gateway that keeps its own rate.
QString serverRateSearchLine(const QString& address);
QString laterSearchLine(std::int32_t baudRate);

} // namespace velmor
