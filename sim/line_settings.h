// Line settings of a serial device through the kernel's termios2 interface,
// which carries any rate (BOTHER), not only the standard B-constants. On a
// pseudo-terminal both ends share one set of settings, so the master end sees
// the rate and stop bits that the program on the slave end has set; the pty
// driver forces 8 data bits and clears PARENB on every change, so parity and
// data bits always read as 8N there.
#pragma once

#include <cstdint>
#include <optional>

namespace velmor::sim {

enum class Parity { None, Even, Odd };

struct LineSettings {
    std::uint32_t rate = 0; // output speed, bits per second
    int dataBits = 8;
    Parity parity = Parity::None;
    int stopBits = 1;

    // Bits a character takes on the wire (start, data, parity, stop).
    int bitsPerChar() const { return 1 + dataBits + (parity == Parity::None ? 0 : 1) + stopBits; }
};

// Settings of the device open on fd (TCGETS2); nullopt when the call fails.
std::optional<LineSettings> readLineSettings(int fd);

// Puts the device open on fd into raw mode with the given settings, any rate
// (TCSETS2; a standard rate by its B-constant, any other with BOTHER).
// Returns false with errno set when the call fails.
bool setRawLine(int fd, const LineSettings& settings);

} // namespace velmor::sim
