// Command line of velmor-sim.
#pragma once

#include "sim/line_settings.h"
#include "sim/sensor_model.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmor::sim {

// Faults injected into the sensor's answers; all off by default.
struct Faults {
    int noise = 0;                         // random non-zero bytes sent before each reply
    int split = 1;                         // pieces each reply is sent in
    int splitPauseMs = 10;                 // pause between the pieces
    bool badCrc = false;                   // replies carry a wrong checksum
    bool silent = false;                   // requests are never answered (nor acted on)
    std::string silentWhile;               // silent while this file exists
    std::optional<std::uint8_t> exception; // every request answered with this code
    int unsolicitedMs = 0;                 // period of unsolicited frames, 0: off
    int hangupAfter = 0; // close the line after this many answered requests, 0: never
    bool echo = false;   // every byte received is handed back at once, as by a half-duplex adapter
};

// --listen modbus-tcp:[HOST:]PORT: a Modbus TCP gateway with the sensor
// behind it instead of a pseudo-terminal.
struct ListenAddress {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0; // 0: any free port
};

struct Options {
    Sensor sensor;
    std::vector<std::uint16_t> moreStations; // further sensors on the line, by station
    bool steady = false;
    int driftIntervalMs = 15000;
    std::optional<std::uint32_t> seed;
    bool delay = true;
    int turnaroundMs = 2;
    Faults faults;
    std::optional<ListenAddress> listen;
    std::string linkPath;
    std::string logPath;
    bool help = false;
    bool version = false;
};

struct ParsedArguments {
    Options options;
    std::string error; // empty when the arguments are valid

    bool ok() const { return error.empty(); }
};

// Arguments without the program name. Flags take their value as the next
// argument or after '='; later flags override earlier ones.
ParsedArguments parseArguments(const std::vector<std::string>& args);

std::string helpText();

} // namespace velmor::sim
