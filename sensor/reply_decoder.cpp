#include "sensor/reply_decoder.h"

#include "sensor/value_text.h"

#include <algorithm>

namespace velmor {

namespace {

// A reply carries its first register at byte 3, high byte first.
constexpr std::size_t kFirstData = 3;

// The value of `entry` whose registers start at byte `at`, when all its
// bytes lie before the two checksum bytes.
std::optional<Reading> readingAt(std::span<const std::uint8_t> frame, std::size_t at,
                                 const RegisterEntry& entry, const char* errorWord) {
    const std::size_t last = at + 2u * entry.count - 1;
    if (last + 2 >= frame.size())
        return std::nullopt;
    const std::uint8_t high = frame[at];
    const std::uint8_t low = frame[at + 1];
    Reading r{entry.value, {}, 0};
    switch (entry.kind) {
    case ValueKind::Measurement: {
        const float nums = byte_to_Integer(high, low);
        r.text = nums == -2048.0f ? std::string(errorWord) : tenthsText(nums);
        break;
    }
    case ValueKind::Tenths:
        r.text = tenthsText(byte_to_Integer(high, low));
        break;
    case ValueKind::Word:
        r.text = std::to_string(wordAt(frame, at));
        break;
    case ValueKind::LowByte:
        r.text = std::to_string(low);
        break;
    case ValueKind::Choice:
        r.choice = low;
        r.text = std::to_string(low);
        break;
    case ValueKind::DoubleWord:
        r.text = std::to_string(std::uint32_t{wordAt(frame, at)} << 16 | wordAt(frame, at + 2));
        break;
    }
    return r;
}

} // namespace

namespace {
// What the probe (registers 0x0000..0x0004 in a row) shows; the legacy
// program leaves the update time unused.
constexpr Value kProbeShows[] = {Value::Temperature, Value::StationAddress, Value::BaudIndex,
                                 Value::TemperatureOffset};
} // namespace

std::vector<Value> valuesShownBy(std::uint8_t pendingRead) {
    if (pendingRead == pending::Probe)
        return {std::begin(kProbeShows), std::end(kProbeShows)};
    if (const RegisterEntry* entry = entryForPendingRead(pendingRead))
        return {entry->value};
    return {};
}

Readings decodeReply(std::uint8_t pendingRead, std::span<const std::uint8_t> frame) {
    Readings readings;
    if (pendingRead == pending::Probe) {
        // Registers 0x0000..0x0004 in a row. The legacy program shows the
        // temperature's error word with a leading space here, and leaves the
        // update time unused.
        for (Value value : kProbeShows) {
            const RegisterEntry& entry = entryOf(value);
            if (auto r = readingAt(frame, kFirstData + 2u * entry.reg, entry, " Error"))
                readings.push_back(std::move(*r));
        }
        return readings;
    }
    if (const RegisterEntry* entry = entryForPendingRead(pendingRead))
        if (auto r = readingAt(frame, kFirstData, *entry, "Error"))
            readings.push_back(std::move(*r));
    return readings;
}

const Reading* find(const Readings& readings, Value value) {
    const auto it = std::find_if(readings.begin(), readings.end(),
                                 [value](const Reading& r) { return r.value == value; });
    return it == readings.end() ? nullptr : &*it;
}

} // namespace velmor
