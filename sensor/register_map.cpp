/*
 * Searches the constant register table by value or pending code and builds read requests from what
 * it holds.
 */
#include "sensor/register_map.h"

#include <algorithm>

namespace velmor {

const RegisterEntry& entryOf(Value value) {
    // Relies on the table holding an entry for each Value; a new enumerator needs its row too.
    return *std::find_if(kRegisterMap.begin(), kRegisterMap.end(),
                         [value](const RegisterEntry& e) { return e.value == value; });
}

const RegisterEntry* entryForPendingRead(std::uint8_t code) {
    const auto* entry =
        std::find_if(kRegisterMap.begin(), kRegisterMap.end(),
                     [code](const RegisterEntry& e) { return e.pendingRead == code; });
    return entry == kRegisterMap.end() ? nullptr : entry;
}

std::optional<std::uint32_t> baudRateOfIndex(std::uint16_t index) {
    // Index 8 gives 43000 although it is not settable; index 12 gives nullopt.
    if (index < kBaudRateOfIndex.size())
        return kBaudRateOfIndex[index];
    return std::nullopt;
}

Frame readRequest(std::uint8_t station, Value value) {
    const RegisterEntry& entry = entryOf(value);
    return readRequest(station, entry.reg, entry.count);
}

Frame probeRequest() {
    return readRequest(kBroadcast, reg::Temperature, kProbeCount);
}

} // namespace velmor
