/*
 * Keeps a simulated sensor's state as one array of 16-bit registers and moves its readings at
 * random. Both reading registers hold values without their offset: read() adds it and write()
 * takes it off, while the raw accessors that Drift uses bypass it. A stored error marker passes
 * through the conversions unchanged and halts the drift of that reading. Signed values are stored
 * as their 16-bit two's complement pattern, so the arithmetic casts back to int16_t first.
 */
#include "sim/sensor_model.h"

#include <algorithm>

namespace velmor::sim {

std::optional<std::uint32_t> baudRateForIndex(std::uint16_t index) {
    // Guards the table, since the register can hold any 16-bit value.
    if (index >= kBaudRates.size())
        return std::nullopt;
    return kBaudRates[index];
}

std::optional<std::uint16_t> baudIndexForRate(std::uint32_t rate) {
    const auto it = std::find(kBaudRates.begin(), kBaudRates.end(), rate);
    if (it == kBaudRates.end())
        return std::nullopt;
    return static_cast<std::uint16_t>(it - kBaudRates.begin());
}

Sensor::Sensor() {
    regs_[reg::Temperature] = 250;
    regs_[reg::StationAddress] = 1;
    regs_[reg::UpdateTime] = 1;
    regs_[reg::BaudIndex] = 5; // 9600
    regs_[reg::LedBacklight] = 1;
    regs_[reg::Humidity] = 550;
    setDeviceId(kDefaultDeviceId);
}

namespace {

// Sums in int, so clamping sees the true value: raw 250 with offset 0xFFF6 (-10) gives 240, and
// humidity 990 with offset 20 gives 1000 rather than 1010.
std::uint16_t withOffset(std::uint16_t raw, std::uint16_t offset, int low, int high) {
    const auto value = static_cast<std::int16_t>(raw);
    if (value == kErrorReading)
        return raw;
    const int reported = std::clamp(value + static_cast<std::int16_t>(offset), low, high);
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(reported));
}

// Inverse of withOffset(): writing 300 with an offset of 20 stores 280, which reads back as 300. A
// later change of the offset therefore shifts the reading.
std::uint16_t withoutOffset(std::uint16_t reported, std::uint16_t offset) {
    const auto value = static_cast<std::int16_t>(reported);
    if (value == kErrorReading)
        return reported;
    const int raw = std::clamp(value - static_cast<std::int16_t>(offset), -32768, 32767);
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(raw));
}

} // namespace

std::uint16_t Sensor::read(std::uint16_t address) const {
    switch (address) {
    case reg::Temperature:
        // Never let an offset turn a valid reading into the error marker.
        return withOffset(regs_[address], regs_[reg::TemperatureOffset], kErrorReading + 1, 32767);
    case reg::Humidity:
        return withOffset(regs_[address], regs_[reg::HumidityOffset], 0, 1000);
    default:
        return address < reg::Count ? regs_[address] : 0;
    }
}

void Sensor::write(std::uint16_t address, std::uint16_t value) {
    switch (address) {
    case reg::Temperature:
        regs_[address] = withoutOffset(value, regs_[reg::TemperatureOffset]);
        break;
    case reg::Humidity:
        regs_[address] = withoutOffset(value, regs_[reg::HumidityOffset]);
        break;
    default:
        if (address < reg::Count)
            regs_[address] = value;
    }
}

void Sensor::setRawTemperature(std::int16_t tenths) {
    regs_[reg::Temperature] = static_cast<std::uint16_t>(tenths);
}

void Sensor::setRawHumidity(std::int16_t tenths) {
    regs_[reg::Humidity] = static_cast<std::uint16_t>(tenths);
}

std::uint32_t Sensor::deviceId() const {
    return (std::uint32_t{regs_[reg::DeviceIdHigh]} << 16) | regs_[reg::DeviceIdLow];
}

void Sensor::setDeviceId(std::uint32_t id) {
    regs_[reg::DeviceIdHigh] = static_cast<std::uint16_t>(id >> 16);
    regs_[reg::DeviceIdLow] = static_cast<std::uint16_t>(id & 0xFFFF);
}

Drift::Drift(const Sensor& sensor, std::uint32_t seed)
    : rng_(seed), temperatureCentre_(sensor.rawTemperature()),
      humidityCentre_(sensor.rawHumidity()) {}

// Tests the band before moving, so a written value such as 300 against centre 250 and band 10
// first becomes the new centre.
int Drift::walk(int value, int& centre, int band, int low, int high) {
    if (value < centre - band || value > centre + band)
        centre = value;
    const int step = std::uniform_int_distribution<int>(-1, 1)(rng_);
    const int next = value + step;
    // At the upper edge, 260 around centre 250, a step of +1 would give 261, so 259 is returned
    // instead.
    if (next < centre - band || next > centre + band || next < low || next > high)
        return value - step; // bounce back into the band
    return next;
}

void Drift::step(Sensor& sensor) {
    if (sensor.rawTemperature() != kErrorReading)
        sensor.setRawTemperature(static_cast<std::int16_t>(
            walk(sensor.rawTemperature(), temperatureCentre_, kTemperatureBand, -32767, 32767)));
    if (sensor.rawHumidity() != kErrorReading)
        sensor.setRawHumidity(static_cast<std::int16_t>(
            walk(sensor.rawHumidity(), humidityCentre_, kHumidityBand, 0, 1000)));
}

} // namespace velmor::sim
