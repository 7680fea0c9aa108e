// The simulated sensor's holding registers 0x0000..0x0012 and the slow drift
// of its readings. Plain C++, no I/O.
//
// The register numbers below are the simulator's own, written from the
// sensor's documentation and not taken from the tool's map
// (sensor/register_map.h) on purpose: the simulator is an independent peer,
// so a wrong register in the tool's map shows up as a disagreement in the
// tests instead of being shared by both sides.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <random>

namespace velmor::sim {

namespace reg {
inline constexpr std::uint16_t Temperature = 0x0000;
inline constexpr std::uint16_t StationAddress = 0x0001;
inline constexpr std::uint16_t UpdateTime = 0x0002;
inline constexpr std::uint16_t BaudIndex = 0x0003;
inline constexpr std::uint16_t TemperatureOffset = 0x0004;
inline constexpr std::uint16_t HumidityOffset = 0x0005;
inline constexpr std::uint16_t LedBacklight = 0x0006;
inline constexpr std::uint16_t LedBlinkMode = 0x0007;
inline constexpr std::uint16_t Humidity = 0x000B;
inline constexpr std::uint16_t AutoSendEnable = 0x000E;
inline constexpr std::uint16_t AutoSendTime = 0x000F;
inline constexpr std::uint16_t AutoSendProtocol = 0x0010;
inline constexpr std::uint16_t DeviceIdHigh = 0x0011;
inline constexpr std::uint16_t DeviceIdLow = 0x0012;
// Registers 0x0000..Count-1 exist; 0x0008-0x000A, 0x000C and 0x000D read 0.
inline constexpr std::uint16_t Count = 0x0013;
} // namespace reg

// A reading register holding this value reports a sensing error.
inline constexpr std::int16_t kErrorReading = -2048;

// Line rate of each baud-rate index (register 0x0003).
inline constexpr std::array<std::uint32_t, 12> kBaudRates{
    300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, 57600, 115200};

std::optional<std::uint32_t> baudRateForIndex(std::uint16_t index);
std::optional<std::uint16_t> baudIndexForRate(std::uint32_t rate);

inline constexpr std::uint32_t kDefaultDeviceId = 20260417;

// The register bank. The two reading registers are kept as the sensing
// element's values; what is read back has the matching offset register added
// (an error reading stays an error), as the real sensor reports calibrated
// values. Writing a reading register sets the value that is then read back.
class Sensor {
public:
    Sensor();

    // Value seen on the line for a register below reg::Count.
    std::uint16_t read(std::uint16_t address) const;
    // Stores the value as given (no range check) for a register below reg::Count.
    void write(std::uint16_t address, std::uint16_t value);

    // Sensing element's readings in tenths (before offsets), or kErrorReading.
    std::int16_t rawTemperature() const {
        return static_cast<std::int16_t>(regs_[reg::Temperature]);
    }
    std::int16_t rawHumidity() const { return static_cast<std::int16_t>(regs_[reg::Humidity]); }
    void setRawTemperature(std::int16_t tenths);
    void setRawHumidity(std::int16_t tenths);

    std::uint16_t station() const { return regs_[reg::StationAddress]; }
    // Line rate the sensor listens and answers at; none for an index outside
    // the table (then it never answers).
    std::optional<std::uint32_t> baudRate() const {
        return baudRateForIndex(regs_[reg::BaudIndex]);
    }
    std::uint32_t deviceId() const;
    void setDeviceId(std::uint32_t id);

private:
    std::array<std::uint16_t, reg::Count> regs_{};
};

// Random walk of the readings: each step moves temperature and humidity by
// -0.1, 0 or +0.1 while staying within a band around the value they started
// from. A reading that was set outside the band (by a write) becomes the new
// centre; error readings do not move. Humidity stays within 0..100.0 %.
class Drift {
public:
    static constexpr int kTemperatureBand = 10; // tenths: +-1.0 degrees
    static constexpr int kHumidityBand = 20;    // tenths: +-2.0 %

    Drift(const Sensor& sensor, std::uint32_t seed);
    void step(Sensor& sensor);

private:
    int walk(int value, int& centre, int band, int low, int high);

    std::mt19937 rng_;
    int temperatureCentre_;
    int humidityCentre_;
};

} // namespace velmor::sim
