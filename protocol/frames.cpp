#include "protocol/frames.h"

#include "protocol/crc.h"

namespace velmor {

namespace {

std::uint8_t high(std::uint16_t word) {
    return static_cast<std::uint8_t>(word >> 8);
}
std::uint8_t low(std::uint16_t word) {
    return static_cast<std::uint8_t>(word & 0xFF);
}

Frame request(std::uint8_t station, std::uint8_t fn, std::uint16_t reg, std::uint8_t hi,
              std::uint8_t lo) {
    return {station, fn, high(reg), low(reg), hi, lo, 0, 0};
}

} // namespace

Frame readRequest(std::uint8_t station, std::uint16_t reg, std::uint16_t count) {
    return request(station, function::ReadHoldingRegisters, reg, high(count), low(count));
}

Frame writeRequest(std::uint8_t station, std::uint16_t reg, std::uint8_t valueHigh,
                   std::uint8_t valueLow) {
    return request(station, function::WriteSingleRegister, reg, valueHigh, valueLow);
}

void completeChecksum(Frame& frame) {
    if (frame.size() < 3)
        return;
    const Checksum crc = FrameCRC(frame, frame.size() - 2);
    frame[frame.size() - 2] = crc.low;
    frame[frame.size() - 1] = crc.high;
}

std::string spacedHex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) {
        if (!text.empty())
            text += ' ';
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
    }
    return text;
}

Frame withChecksum(Frame frame) {
    completeChecksum(frame);
    return frame;
}

} // namespace velmor
