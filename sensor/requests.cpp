#include "sensor/requests.h"

namespace velmor {

namespace {

std::uint8_t high(std::uint16_t word) {
    return static_cast<std::uint8_t>(word >> 8);
}
std::uint8_t low(std::uint16_t word) {
    return static_cast<std::uint8_t>(word & 0xFF);
}

Frame request(std::uint8_t station, std::uint8_t function, std::uint16_t reg, std::uint8_t hi,
              std::uint8_t lo) {
    return {station, function, high(reg), low(reg), hi, lo, 0, 0};
}

} // namespace

Frame readRequest(std::uint8_t station, std::uint16_t reg, std::uint16_t count) {
    return request(station, 0x03, reg, high(count), low(count));
}

Frame writeRequest(std::uint8_t station, std::uint16_t reg, std::uint8_t valueHigh,
                   std::uint8_t valueLow) {
    return request(station, 0x06, reg, valueHigh, valueLow);
}

Frame probeRequest() {
    return readRequest(0, reg::Temperature, 5);
}

} // namespace velmor
