// Modbus TCP's framing of an RTU frame: the MBAP header (transaction
// identifier, protocol 0, the length of what follows, the unit identifier
// in the station's place) and the PDU, with no checksum.
#pragma once

#include "protocol/frames.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmor {

// Bytes of the header up to the unit identifier.
inline constexpr std::size_t kModbusTcpHeader = 6;

// The Modbus TCP frame that carries an RTU frame ([station][PDU...][crc lo]
// [crc hi], at least 4 bytes) under this transaction identifier.
Frame modbusTcpFrame(std::uint16_t transaction, std::span<const std::uint8_t> rtuFrame);

} // namespace velmor
