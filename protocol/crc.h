// CRC-16/MODBUS, the checksum that ends every frame on the line (low byte first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmor {

struct Checksum {
    std::uint8_t low = 0;
    std::uint8_t high = 0;
    bool operator==(const Checksum&) const = default;
};

// Checksum of the first n bytes of frame (n <= frame.size()).
Checksum FrameCRC(std::span<const std::uint8_t> frame, std::size_t n);

// True when L >= 3 and the checksum of the first L - 2 bytes equals bytes
// L - 2 (low) and L - 1 (high). The buffer is not changed.
bool CheckFrame(std::span<const std::uint8_t> buffer, std::size_t L);

// The same checksum kept up to date byte by byte. Running it over a whole
// frame including its checksum bytes leaves 0, so a buffer of at least three
// bytes passes CheckFrame exactly when its running value is 0; the reception
// path uses this to test a growing buffer without going over it again.
class RunningCrc {
public:
    void reset() { crc_ = 0xFFFF; }
    void add(std::uint8_t byte);
    void add(std::span<const std::uint8_t> bytes) {
        for (std::uint8_t b : bytes)
            add(b);
    }
    std::uint16_t value() const { return crc_; }

private:
    std::uint16_t crc_ = 0xFFFF;
};

} // namespace velmor
