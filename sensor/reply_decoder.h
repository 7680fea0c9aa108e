// Decoding of a valid reply frame into the sensor's values, named after what
// they are. The window shows each in the control the sensor's table names
// for it (window/shown_values.cpp).
#pragma once

#include "sensor/register_map.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmor {

// One value a reply carried.
struct Reading {
    Value value;
    // As the operator sees it: "23.5", "Error", "300"; for a Choice the
    // decimal of the low byte.
    std::string text;
    // For a Choice: the low byte exactly as the sensor sent it (an item
    // index, possibly beyond the window's list; or 0 off, 1 on).
    int choice = 0;

    bool operator==(const Reading&) const = default;
};

// The values of a reply, in register order.
using Readings = std::vector<Reading>;

// Decodes the frame (checksum already verified) according to the PendingRead
// code: a Read's reply carries its entry's value (kRegisterMap), the probe's
// the temperature, station address, baud index and temperature offset.
// Only values whose bytes are all present before the checksum are decoded,
// so a short frame (an exception reply, a one-register reply to a
// two-register read) never shows its checksum as a value. Writes and codes
// not used decode nothing.
Readings decodeReply(std::uint8_t pendingRead, std::span<const std::uint8_t> frame);

// The values an answer to a read with this PendingRead code shows (the
// probe's four, or the one of its entry); none for any other code.
std::vector<Value> valuesShownBy(std::uint8_t pendingRead);

// The reading of the value, or null.
const Reading* find(const Readings& readings, Value value);

} // namespace velmor
