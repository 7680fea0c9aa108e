// What a frame on the line means, in words a technician reads in the traffic
// history: "read temperature, station 1", "read temperature → 25.0 °C",
// "set LED backlight on → done", "adapter echo", and so on. Pure functions of
// the bytes (checksum already verified) and of the request in flight.
#pragma once

#include "link/serial_link.h"

#include <QString>
#include <cstdint>
#include <span>

namespace velmor {

// The request as it goes out: "read temperature, station 1",
// "set device address to 5, broadcast", "AUTO Find probe, broadcast".
QString requestWords(std::span<const std::uint8_t> request);

// A frame received, against the request in flight (empty span when none):
// the answer ("read humidity → 55.3 %RH", "set update time to 5 s → done",
// "exception 02: illegal data address"), "adapter echo", "frame from station
// 2, not the one asked", "not an answer to the request", another station's
// answer to a broadcast ("another sensor answering the broadcast, station 7:
// read temperature → 25.0 °C"), a late frame (lateWords), or, with no
// request in flight, "unrequested frame" (an auto-send frame with its values).
QString receivedWords(std::span<const std::uint8_t> request, std::span<const std::uint8_t> frame,
                      FrameRole role);

// A frame that came in the quiet interval after the request went unanswered,
// elapsedMs after the request was written (-1: not said): "late answer to
// read temperature, 650 ms", or for a frame that does not answer it "frame
// after read temperature went unanswered, 650 ms, not an answer".
QString lateWords(std::span<const std::uint8_t> request, std::span<const std::uint8_t> frame,
                  int elapsedMs);

// Bytes that made no frame with a right checksum: "no valid frame (checksum
// wrong)"; skipped ones before a frame "noise before a frame, skipped: no
// valid frame (too short: 1 byte)".
QString damagedWords(std::span<const std::uint8_t> bytes, bool skipped);

// Stations in words: "3", "3 and 7", "3, 7 and 9".
QString stationList(std::span<const std::uint8_t> stations);

// A request that ended unanswered: "no answer within 500 ms".
QString noAnswerWords(int timeoutMs);

// A measurement in tenths as shown in the history and the trend: one decimal,
// "." whatever the locale; std::nullopt for the sensor's "no reading" (-2048).
std::optional<double> measurementValue(std::uint8_t high, std::uint8_t low);

} // namespace velmor
