#include "protocol/damage.h"

#include "protocol/frames.h"

#include <algorithm>

namespace velmor {

std::size_t announcedLength(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2)
        return 0;
    const std::uint8_t fn = bytes[1];
    if (fn & function::ExceptionBit)
        return 5;
    if (fn == function::WriteSingleRegister)
        return 8;
    if (fn == function::ReadHoldingRegisters)
        return bytes.size() < 3 ? 0 : 5 + std::size_t{bytes[2]};
    return 0;
}

Damage damageOf(std::span<const std::uint8_t> bytes) {
    Damage d;
    d.length = bytes.size();
    d.announced = announcedLength(bytes);
    const std::size_t needed = std::max(d.announced, kShortestFrame);
    d.kind = d.length < needed ? Damage::Kind::TooShort : Damage::Kind::ChecksumWrong;
    return d;
}

std::string damageWords(const Damage& damage) {
    if (damage.kind == Damage::Kind::ChecksumWrong)
        return "checksum wrong";
    const std::string count =
        std::to_string(damage.length) + (damage.length == 1 ? " byte" : " bytes");
    if (damage.announced > damage.length)
        return "too short: " + std::to_string(damage.length) + " of " +
               std::to_string(damage.announced) + " bytes";
    return "too short: " + count;
}

} // namespace velmor
