#include "protocol/exceptions.h"

#include <cstdio>

namespace velmor {

std::string exceptionMeaning(std::uint8_t code) {
    switch (code) {
    case exception_code::IllegalFunction:
        return "illegal function";
    case exception_code::IllegalDataAddress:
        return "illegal data address";
    case exception_code::IllegalDataValue:
        return "illegal data value";
    case exception_code::ServerDeviceFailure:
        return "device failure";
    case exception_code::Acknowledge:
        return "acknowledged, still working";
    case exception_code::ServerDeviceBusy:
        return "device busy";
    case exception_code::MemoryParityError:
        return "memory parity error";
    case exception_code::GatewayPathUnavailable:
        return "gateway path unavailable";
    case exception_code::GatewayTargetFailed:
        return "gateway target did not respond";
    default:
        return "unknown exception";
    }
}

std::string exceptionText(std::uint8_t code) {
    char number[8];
    std::snprintf(number, sizeof number, "%02X", code);
    return "exception " + std::string(number) + ": " + exceptionMeaning(code);
}

} // namespace velmor
