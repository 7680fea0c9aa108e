#include "sensor/reply_decoder.h"

#include "sensor/requests.h"
#include "sensor/value_text.h"

namespace velmor {

namespace {

// The reply's bytes at fixed positions; a value is decoded only when every
// position it needs holds data, i.e. lies before the two checksum bytes. A
// short frame (an exception reply, one register where two were asked for)
// so leaves the boxes as they were instead of showing its checksum as a
// reading.
class Positions {
public:
    explicit Positions(std::span<const std::uint8_t> frame) : frame_(frame) {}

    bool has(std::size_t last) const { return last + 2 < frame_.size(); }
    std::uint8_t operator[](std::size_t i) const { return frame_[i]; }

    std::uint32_t word(std::size_t i) const {
        return static_cast<std::uint32_t>(frame_[i]) << 8 | frame_[i + 1];
    }

    std::string tenths(std::size_t i) const {
        return tenthsText(byte_to_Integer(frame_[i], frame_[i + 1]));
    }

    // Temperature and humidity: raw F8 00 is the sensor's "no reading".
    std::string measurement(std::size_t i, const char* errorWord) const {
        const float nums = byte_to_Integer(frame_[i], frame_[i + 1]);
        return nums == -2048.0f ? std::string(errorWord) : tenthsText(nums);
    }

private:
    std::span<const std::uint8_t> frame_;
};

} // namespace

ReplyEffects decodeReply(std::uint8_t pendingRead, std::span<const std::uint8_t> frame) {
    const Positions at(frame);
    ReplyEffects fx;

    switch (pendingRead) {
    case pending::Probe:
        if (at.has(4))
            fx.TC = at.measurement(3, " Error");
        if (at.has(6))
            fx.fhGPRSaddr = std::to_string(at.word(5));
        if (at.has(10))
            fx.bt = at[10];
        if (at.has(12))
            fx.tadjust = at.tenths(11);
        fx.stopSearch = true;
        break;
    case pending::Temperature:
        if (at.has(4))
            fx.TC = at.measurement(3, "Error");
        break;
    case pending::UpdateTime:
        if (at.has(4))
            fx.zhsj = std::to_string(at.word(3));
        break;
    case pending::LedBacklight:
        if (at.has(4))
            fx.LEDEN = at[4] * 255u;
        break;
    case pending::LedBlinkMode:
        if (at.has(4))
            fx.LEDMS = at[4];
        break;
    case pending::Humidity:
        if (at.has(4))
            fx.RH = at.measurement(3, "Error");
        break;
    case pending::HumidityOffset:
        if (at.has(4))
            fx.RHJUST = at.tenths(3);
        break;
    case pending::StationAddress:
        if (at.has(4))
            fx.fhGPRSaddr = std::to_string(at.word(3));
        break;
    case pending::BaudIndex:
        if (at.has(4))
            fx.bt = at[4];
        break;
    case pending::AutoSendEnable:
        if (at.has(4))
            fx.autosenden = at[4] * 255u;
        break;
    case pending::AutoSendProtocol:
        if (at.has(4))
            fx.protocol = at[4];
        break;
    case pending::AutoSendTime:
        if (at.has(4))
            fx.SNEDTIME = std::to_string(at[4]);
        break;
    case pending::DeviceId:
        if (at.has(6))
            fx.ID = std::to_string(at.word(3) << 16 | at.word(5));
        break;
    case pending::TemperatureOffset:
        if (at.has(4))
            fx.tadjust = at.tenths(3);
        break;
    default:
        break;
    }
    return fx;
}

} // namespace velmor
