#include "protocol/modbus_tcp.h"

namespace velmor {

Frame modbusTcpFrame(std::uint16_t transaction, std::span<const std::uint8_t> rtuFrame) {
    const std::size_t length = rtuFrame.size() >= 2 ? rtuFrame.size() - 2 : 0; // unit and PDU
    Frame wire;
    wire.reserve(kModbusTcpHeader + length);
    for (const unsigned v :
         {static_cast<unsigned>(transaction >> 8), transaction & 0xFFu, 0u, 0u,
          static_cast<unsigned>(length >> 8), static_cast<unsigned>(length & 0xFF)})
        wire.push_back(static_cast<std::uint8_t>(v));
    for (std::size_t i = 0; i < length; ++i)
        wire.push_back(rtuFrame[i]);
    return wire;
}

} // namespace velmor
