// The command line of `velmor`: a command, its words, and the options that
// may stand anywhere among them.
#pragma once

#include "commission/steps.h"

#include "sensor/value_checks.h"
#include "serial/direction.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::cli {

enum class Format { Text, Csv, Json };

struct Options {
    std::string command; // read, set, find, scan, watch, ports; empty with --help/--version
    std::vector<std::string> words; // after the command

    std::string port = "COM1";
    std::uint32_t rate = 9600;
    bool rateGiven = false;
    std::uint8_t station = 1;
    bool broadcast = false; // station 0 asked for
    bool yes = false;
    bool force = false; // set address: send even when another sensor answers there
    std::optional<std::int64_t> timeoutMs;
    // --frame-gap: the silence kept between frames, tenths of a character.
    int frameGapTenths = 35;
    // --rs485 and its delays: how the RS-485 transceiver is switched.
    serial::DirectionControl direction;
    Format format = Format::Text;
    bool verbose = false;
    bool help = false;
    bool version = false;

    // read, watch, scan: the stations of --stations in their order, as
    // given ("3,7,11-20"); empty: read and watch ask --station, scan 1-247.
    std::vector<std::uint8_t> stations;
    std::string stationsText = "1-247";
    // the lowest and the highest of them
    int firstStation = 1;
    int lastStation = 247;
    // scan --health: poll the sensors found --count times, print their health
    bool health = false;
    // watch
    std::int64_t everyMs = 1000;
    bool everyGiven = false;
    std::optional<long> count; // watch: rows; assign: sensors

    // assign: the address the first sensor gets
    int firstAddress = 0;
    // apply, calibrate: the stations, in the order given
    std::vector<std::uint8_t> stationList;
    // calibrate: one reference for all, or one per station
    std::optional<int> referenceAll; // tenths
    std::vector<std::pair<std::uint8_t, int>> referenceByStation;
    // assign, apply, calibrate: the commissioning record to append to
    std::string recordPath;
};

struct ParsedOptions {
    Options options;
    std::string error; // empty when usable; otherwise what is wrong and what is accepted
};

// Arguments without the program name.
ParsedOptions parseOptions(const std::vector<std::string>& args);

// "1s", "500ms", "0.2s", "1m", "0": milliseconds, or nothing. A number
// other than 0 needs its unit.
std::optional<std::int64_t> parseDuration(const std::string& text);

// "3,7,11-20": stations 1-247 and ranges of them, each station once, in the
// order given; nothing when the text is no such list.
using commission::parseStationList;

// Why the text is no value of the field, in the command line's words:
// "\"300\" is out of range: address must be 1–247. Nothing was sent."
std::string valueRefusal(const Field& field, std::string_view text, ValueProblem problem);

// "3,7,11-20": stations 1-247 and ranges of them, each once, in the order
// given; nothing when the text is no such list.

std::string helpText();

} // namespace velmor::cli
