#include "protocol/crc.h"

#include <algorithm>

namespace velmor {

void RunningCrc::add(std::uint8_t byte) {
    std::uint32_t crc = crc_ ^ byte;
    for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 1u) ? (crc >> 1) ^ 0xA001u : crc >> 1;
    crc_ = static_cast<std::uint16_t>(crc);
}

Checksum FrameCRC(std::span<const std::uint8_t> frame, std::size_t n) {
    RunningCrc crc;
    crc.add(frame.first(std::min(n, frame.size())));
    return {static_cast<std::uint8_t>(crc.value() & 0xFF),
            static_cast<std::uint8_t>(crc.value() >> 8)};
}

bool CheckFrame(std::span<const std::uint8_t> buffer, std::size_t L) {
    if (L < 3 || L > buffer.size())
        return false;
    const Checksum crc = FrameCRC(buffer, L - 2);
    return crc.low == buffer[L - 2] && crc.high == buffer[L - 1];
}

} // namespace velmor
