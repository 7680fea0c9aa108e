/*
 * Turns the command line into an Options, or into one message saying why it is refused.
 * parseOptions first walks the arguments and checks the values that can be judged alone; the texts
 * of --station, --first and --reference are kept until the walk is over, when the command and
 * --broadcast are known. Then come the checks between options, with those of assign, apply and
 * calibrate in checkCommissioning, which also fills in their stations. The first problem found
 * ends the parse. valueRefusal words the refusal of a single value, parseDuration reads times with
 * a unit, and helpText holds what --help prints.
 */
#include "cli/options.h"

#include "cli/port_words.h"

#include "commission/calibration.h"
#include "commission/record.h"

#include "sensor/register_map.h"
#include "sensor/value_checks.h"
#include "sensor/value_text.h"
#include "serial/network_device.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace velmor::cli {

namespace {

// The empty result carries no reason, so each caller words its own refusal and tests the optional
// before it uses the number.
std::optional<long> wholeNumber(const std::string& text, long min, long max) {
    return wholeNumberWithoutPoint(text, min, max);
}

// Built from the same kSensorRates that --rate is compared with, so the message names the rates
// the parser accepts even after the table changes.
std::string ratesText() {
    std::string text;
    for (std::size_t i = 0; i < kSensorRates.size(); ++i)
        text += (i ? ", " : "") + std::to_string(kSensorRates[i]);
    return text;
}

// The sign is written apart from the digits because integer division would lose it: -3 / 10 is 0.
// With the magnitude, -3 becomes "-", "0", ".", "3", that is -0.3, and -128 becomes -12.8.
std::string tenthsText(std::int64_t tenths) {
    const std::int64_t magnitude = tenths < 0 ? -tenths : tenths;
    return std::string(tenths < 0 ? "-" : "") + std::to_string(magnitude / 10) + "." +
           std::to_string(magnitude % 10);
}

// What the field takes: "1–247", "-12.8 to 12.7", "on or off".
std::string takes(const Field& field) {
    // The limits are read from the field, so the advice follows the field's own table. Tenths and
    // Measurement hold their limits in tenths, hence tenthsText; they are joined by "to" because a
    // dash next to a minus would be hard to read.
    switch (field.kind) {
    case ValueKind::Word:
    case ValueKind::LowByte:
    case ValueKind::DoubleWord:
        return std::to_string(field.min) + "\u2013" + std::to_string(field.max);
    case ValueKind::Tenths:
    case ValueKind::Measurement:
        return tenthsText(field.min) + " to " + tenthsText(field.max);
    case ValueKind::Choice: {
        // Only choices that can be set count here. Two or three read well as they stand; from four
        // on the list is introduced by "one of".
        const auto settable = std::count_if(field.choices.begin(), field.choices.end(),
                                            [](const Choice& c) { return c.settable; });
        return (settable > 3 ? "one of " : "") + choiceWords(field);
    }
    }
    // Reached only by a kind without a case above. The switch has no default, which lets a
    // compiler warn when a new ValueKind is added and not handled here.
    return {};
}

// A minus before a digit or a decimal point starts a number, not an option.
bool negativeNumber(const std::string& arg) {
    // Only the beginning is looked at: -5 and -.3 are numbers, while -, -. and -v are not.
    // Something like -3x passes as well and is left to whoever checks the value, which can give a
    // better message than "unknown option".
    return arg.size() > 1 && arg[0] == '-' &&
           ((arg[1] >= '0' && arg[1] <= '9') ||
            (arg[1] == '.' && arg.size() > 2 && arg[2] >= '0' && arg[2] <= '9'));
}

// What assign, apply and calibrate need beside the options every command
// takes; an empty text when they have it.
std::string checkCommissioning(Options& o, bool stationGiven,
                               const std::optional<std::string>& firstText,
                               const std::optional<std::string>& referenceText) {
    // This has to come first: parseOptions has already set o.station to 0 for --broadcast, and the
    // fallback at the end of this function would otherwise put station 0 on the list.
    if (o.broadcast)
        return o.command +
               " never broadcasts: it talks to each sensor by its own station. To change every "
               "sensor on the line at once, use velmor --broadcast --yes set WHAT VALUE.";
    // assign is settled completely inside this branch; what follows it is shared by apply and
    // calibrate.
    if (o.command == "assign") {
        if (stationGiven)
            return "assign finds the sensor on the line at any station; it takes no --station.";
        if (!o.words.empty())
            return "assign takes no words: \"" + o.words.front() + "\".";
        // A missing --first and an unusable one both end as nullopt here; whether firstText is
        // there decides which of the two messages is given.
        const auto first =
            firstText ? wholeNumber(*firstText, kFirstStation, kLastStation) : std::nullopt;
        if (!first)
            return firstText ? "--first \"" + *firstText +
                                   "\" is not an address. Enter the address the first sensor "
                                   "gets, from 1 to 247."
                             : "assign needs --first N: the address the first sensor gets "
                               "(1-247); the next gets N+1, and so on.";
        o.firstAddress = static_cast<int>(*first);
        // The last address is first + count - 1, because the first sensor takes the first address
        // itself: --first 240 --count 8 ends at 247 and passes, --count 9 would end at 248 and is
        // refused. --count is at most 1000000000, so the sum also fits in 32 bits.
        if (o.count && o.firstAddress + *o.count - 1 > kLastStation)
            return "--first " + std::to_string(o.firstAddress) + " --count " +
                   std::to_string(*o.count) + " runs past address 247.";
        return {};
    }
    // Both commands take exactly one word. For apply it is the profile, which is not opened here;
    // for calibrate it is the quantity, and the test of words[0] below relies on this check having
    // found one.
    if (o.words.size() != 1)
        return o.command == "apply"
                   ? "apply takes one profile: apply PROFILE --stations 11-20."
                   : "calibrate takes what to calibrate, temperature or humidity: calibrate "
                     "temperature --reference 23.4 --stations 11-20.";
    if (o.command == "calibrate" && o.words[0] != "temperature" && o.words[0] != "humidity")
        return "calibrate \"" + o.words[0] + "\": calibrate temperature or humidity.";
    // At this point only --stations can have filled stationList. The test must stay ahead of the
    // calibrate block, which may fill the list from the references.
    if (stationGiven && !o.stationList.empty())
        return "--station and --stations: give the stations once, with --stations.";
    if (o.command == "calibrate") {
        if (!referenceText)
            return "calibrate needs --reference: the reference instrument's reading, one for "
                   "all (--reference 23.4) or one per station (--reference 11=23.4,12=23.6).";
        // The result is either one reading for the whole list (all) or readings by station
        // (byStation); the checks below apply only to the second form.
        const commission::References refs = commission::parseReferences(*referenceText);
        if (!refs.error.empty())
            return refs.error;
        o.referenceAll = refs.all;
        for (const auto& [station, tenths] : refs.byStation)
            o.referenceByStation.emplace_back(static_cast<std::uint8_t>(station), tenths);
        // The references can name the stations by themselves: --reference 11=23.4,12=23.6 without
        // --stations gives the list 11, 12. With --station the list stays empty for now, and the
        // two loops below compare against o.station instead.
        if (!refs.all && o.stationList.empty() && !stationGiven)
            for (const auto& [station, tenths] : refs.byStation)
                o.stationList.push_back(static_cast<std::uint8_t>(station));
        // Stations and readings must match in both directions. With --stations 11,12 and
        // --reference 11=23.4 the first loop stops at 12, which has no reading; with --stations 11
        // and --reference 11=23.4,12=23.6 the second stops at 12, which is not to be calibrated.
        if (!refs.all) {
            // An empty list stands for the one station of --station. Both arms give a vector by
            // value, and the range-for keeps that temporary alive until the loop ends.
            for (std::uint8_t s : o.stationList.empty() ? std::vector{o.station} : o.stationList)
                if (!refs.byStation.contains(s))
                    return "--reference names no reading for station " + std::to_string(s) + ".";
            // The last part of the condition covers --station: the list is empty then, so the
            // search finds nothing and the reading's station is compared with o.station.
            for (const auto& [station, tenths] : refs.byStation)
                if (std::find(o.stationList.begin(), o.stationList.end(), station) ==
                        o.stationList.end() &&
                    !(o.stationList.empty() && station == o.station))
                    return "--reference names station " + std::to_string(station) +
                           ", which is not among the stations to calibrate.";
        }
    }
    // With neither --stations nor stations taken from the references, the single station is used,
    // be it from --station or the default. After this the list has at least one entry, so apply
    // and calibrate can work from stationList alone.
    if (o.stationList.empty())
        o.stationList.push_back(o.station);
    return {};
}

} // namespace

// Puts together the reason, the field's name and what it takes: "300" for a field of 1 to 247
// gives the quoted text, "is out of range", then the name with "must be 1–247". The message ends
// by saying that nothing was sent, so it is only true for a value refused before any request goes
// out.
std::string valueRefusal(const Field& field, std::string_view text, ValueProblem problem) {
    const std::string quoted = "\"" + std::string(text) + "\"";
    std::string why;
    switch (problem) {
    case ValueProblem::Empty:
        why = "no value";
        break;
    case ValueProblem::NotANumber:
        // Fields in tenths get their wording from notANumberWords, which sees the text itself; "is
        // not a whole number" would be wrong advice for a field that takes 0.3.
        why = quoted + (field.kind == ValueKind::Tenths ? " " + notANumberWords(field, text)
                                                        : " is not a whole number");
        break;
    case ValueProblem::NotAChoice:
        why = quoted + " is no choice";
        break;
    // None is no refusal and has no wording of its own; it shares this case so that each listed
    // problem leaves a reason in why.
    case ValueProblem::None:
    case ValueProblem::OutOfRange:
        why = quoted + " is out of range";
        break;
    }
    // The decimal point's advice has its colon already.
    const bool advised = problem == ValueProblem::NotANumber && hasDecimalComma(field, text);
    return why + (advised ? "; " : ": ") + std::string(field.name) + " must be " + takes(field) +
           ". Nothing was sent.";
}

// Gives milliseconds, or nothing when the text is no time. It counts in whole numbers throughout,
// so no rounding of floating point comes in: 2.5s is 2 units and 500 thousandths at a scale of
// 1000, (2000 + 500) * 1000 / 1000 = 2500; 1.5m is 1500 * 60000 / 1000 = 90000. The upper limit is
// the caller's to check.
std::optional<std::int64_t> parseDuration(const std::string& text) {
    std::string number = text;
    std::int64_t scale = 0; // no unit
    // The text must be longer than the suffix, so a unit with no number before it is not cut down
    // to an empty text. On a match it changes both number and scale.
    auto strip = [&](std::string_view suffix, std::int64_t factor) {
        if (number.size() > suffix.size() && number.ends_with(suffix)) {
            number.resize(number.size() - suffix.size());
            scale = factor;
            return true;
        }
        return false;
    };
    // "ms" has to be tried before "s": 500ms ends in s too and would be left as 500m, which is no
    // number. The || stops at the first match, so one unit at most is removed.
    strip("ms", 1) || strip("s", 1000) || strip("m", 60000);
    if (scale == 0) {
        // A bare number is a mistake waiting to happen (100 what?); only 0
        // means the same in every unit.
        if (number.find_first_not_of("0.") != std::string::npos || number.empty())
            return std::nullopt;
        // What gets here consists of zeros and points, so the factor does not affect the result;
        // it only has to differ from the 0 that means no unit.
        scale = 1;
    }
    // The split is at the first point. A second one stays in the fraction and fails the digit test
    // below, so 1.2.3s is refused.
    const auto dot = number.find('.');
    std::string whole = number.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : number.substr(dot + 1);
    // One side may be missing, as in .5s or 5.s, but not both: a lone point ends here.
    if (whole.empty() && fraction.empty())
        return std::nullopt;
    // With digits alone left, signs and spaces are refused, and std::stoll below has no text it
    // could fail to convert.
    for (char c : whole + fraction)
        if (c < '0' || c > '9')
            return std::nullopt;
    // Nine digits keep the arithmetic in 64 bits: just under 10^12 thousandths times 60000 is
    // about 6 * 10^16. It also keeps std::stoll within range.
    if (whole.size() > 9)
        return std::nullopt;
    // Pads or cuts to three digits: "5" becomes "500", and 1.2345s counts as 1.234s. Without the
    // padding .5 would be read as 5 thousandths.
    fraction.resize(3, '0'); // milliseconds are the finest step
    // The whole part is empty for .5s, and std::stoll throws on an empty text.
    const std::int64_t units = whole.empty() ? 0 : std::stoll(whole);
    const std::int64_t thousand = std::stoll(fraction.substr(0, 3));
    // Multiplying before dividing keeps the thousandths in the result; what is left below a
    // millisecond is dropped, so 2.7ms gives 2.
    return (units * 1000 + thousand) * scale / 1000;
}

// Works in two stages, because options may stand in any order, before or after the command: the
// loop collects them, and what depends on several of them is checked afterwards. On a problem it
// returns at once with error set and the options only partly filled, so a caller must look at
// error before using them. An option given twice keeps its last value.
ParsedOptions parseOptions(const std::vector<std::string>& args) {
    ParsedOptions parsed;
    Options& o = parsed.options;
    // Kept as text and optional: whether one was given matters as much as what it says, and the
    // checks that need them come after the loop.
    std::optional<std::string> stationText, firstText, referenceText;
    // The fields in Options may hold defaults, so their values cannot tell whether the user gave
    // the option; these flags can.
    bool everyGiven = false, countGiven = false, stationsGiven = false, recordGiven = false;
    const char* delayGiven = nullptr; // the delay option given, if any

    for (std::size_t i = 0; i < args.size(); ++i) {
        // A copy, since the part from '=' on may be cut off below; args[i] keeps the text as typed
        // for the messages.
        std::string arg = args[i];
        std::optional<std::string> inlineValue;
        if (arg.starts_with("--")) {
            // The split is at the first '=', so --reference=11=23.4 gives --reference the value
            // 11=23.4. Words and short options are not split.
            if (const auto eq = arg.find('='); eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg.resize(eq);
            }
        }
        // An inline value wins, even an empty one as in --port=. Otherwise the next argument is
        // taken whatever it looks like, so a value may begin with a minus; ++i moves the outer
        // loop past it, or it would be read again as a word. On failure the error is already set
        // and the caller just returns.
        auto value = [&](std::string& into) {
            if (inlineValue) {
                into = *inlineValue;
                return true;
            }
            if (i + 1 < args.size()) {
                into = args[++i];
                return true;
            }
            parsed.error = arg + " needs a value.";
            return false;
        };
        // A switch refuses an inline value, so that --yes=no is reported and not taken as a yes.
        auto flag = [&](bool& into) {
            if (inlineValue) {
                parsed.error = arg + " takes no value.";
                return false;
            }
            into = true;
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            if (!flag(o.help))
                return parsed;
        } else if (arg == "--version" || arg == "-V") {
            if (!flag(o.version))
                return parsed;
        } else if (arg == "--verbose" || arg == "-v") {
            if (!flag(o.verbose))
                return parsed;
        } else if (arg == "--yes") {
            if (!flag(o.yes))
                return parsed;
        } else if (arg == "--force") {
            if (!flag(o.force))
                return parsed;
        } else if (arg == "--broadcast") {
            if (!flag(o.broadcast))
                return parsed;
        } else if (arg == "--health") {
            if (!flag(o.health))
                return parsed;
        } else if (arg == "--port") {
            if (!value(o.port))
                return parsed;
            // An empty port can be given as --port= or as an empty argument; value() accepts both,
            // so it is refused here.
            if (o.port.empty()) {
                parsed.error = std::string("--port needs a port: ") + kPortKinds + ".";
                return parsed;
            }
        } else if (arg == "--rate") {
            if (!value(v))
                return parsed;
            // The bounds only keep the number positive and small enough for the cast to 32 bits;
            // whether it is a rate of the sensor is decided by the loop over kSensorRates.
            const auto rate = wholeNumber(v, 1, 4000000);
            bool known = false;
            // known can only become true when rate holds a number, which is why *rate may be read
            // after the check without another test.
            for (std::uint32_t r : kSensorRates)
                known = known || (rate && static_cast<std::uint32_t>(*rate) == r);
            if (!known) {
                parsed.error = "--rate \"" + v + "\" is not a rate of the sensor. Enter one of " +
                               ratesText() + ".";
                return parsed;
            }
            o.rate = static_cast<std::uint32_t>(*rate);
            o.rateGiven = true;
        } else if (arg == "--station") {
            if (!value(v))
                return parsed;
            // Not judged yet: whether 0 is allowed depends on --broadcast, which may still follow.
            stationText = v;
        } else if (arg == "--timeout") {
            if (!value(v))
                return parsed;
            const auto ms = wholeNumber(v, 1, 600000);
            if (!ms) {
                parsed.error = "--timeout \"" + v +
                               "\" is not a time-out. Enter the milliseconds to wait for each "
                               "answer, from 1 to 600000.";
                return parsed;
            }
            o.timeoutMs = *ms;
        } else if (arg == "--frame-gap") {
            if (!value(v))
                return parsed;
            // The limits are in tenths of a character like the result: 35 is 3.5 and 1000 is 100.
            // A gap of 4.5 is kept as 45.
            const Parsed<std::uint16_t> tenths = parseTenths(v, 35, 1000);
            if (!tenths.value) {
                parsed.error = "--frame-gap \"" + v +
                               "\" is not a silence between frames. Enter characters from 3.5 "
                               "to 100, in steps of 0.1: Modbus keeps 3.5 at the least.";
                return parsed;
            }
            o.frameGapTenths = *tenths.value;
        } else if (arg == "--rs485") {
            if (!value(v))
                return parsed;
            const std::optional<serial::DirectionMode> mode = serial::directionOfWord(v);
            if (!mode) {
                parsed.error = "--rs485 \"" + v +
                               "\" is not a direction control. Enter auto (the adapter switches "
                               "by itself), rts, rts-inverted or kernel.";
                return parsed;
            }
            o.direction.mode = *mode;
        } else if (arg == "--rs485-delay-before" || arg == "--rs485-delay-after") {
            if (!value(v))
                return parsed;
            const auto ms = wholeNumber(v, 0, serial::kMaxDirectionDelayMs);
            if (!ms) {
                parsed.error = arg + " \"" + v +
                               "\" is not a delay. Enter the milliseconds, from 0 to " +
                               std::to_string(serial::kMaxDirectionDelayMs) + ".";
                return parsed;
            }
            // The two delays share this branch up to here; only the name tells which field the
            // number goes to.
            const bool before = arg == "--rs485-delay-before";
            (before ? o.direction.delayBeforeMs : o.direction.delayAfterMs) = static_cast<int>(*ms);
            // Points at a literal and not into arg, which is gone at the end of this turn of the
            // loop while the name is needed after it. When both delays are given, the later one is
            // named.
            delayGiven = before ? "--rs485-delay-before" : "--rs485-delay-after";
        } else if (arg == "--format") {
            if (!value(v))
                return parsed;
            if (v == "text")
                o.format = Format::Text;
            else if (v == "csv")
                o.format = Format::Csv;
            else if (v == "json")
                o.format = Format::Json;
            else {
                parsed.error = "--format \"" + v + "\" is not a format. Enter text, csv or json.";
                return parsed;
            }
        } else if (arg == "--stations") {
            if (!value(v))
                return parsed;
            const auto stations = parseStationList(v);
            if (!stations) {
                parsed.error = "--stations \"" + v + "\" is not a list of stations. " +
                               commission::stationListHint();
                return parsed;
            }
            // The list is kept in several forms: the stations, the text as typed, the lowest and
            // highest, and stationList, which checkCommissioning reads and may fill by itself. The
            // ends are searched for because the list need not be in order, and dereferencing them
            // needs a list with at least one station.
            o.stations = *stations;
            o.stationsText = v;
            o.firstStation = *std::min_element(stations->begin(), stations->end());
            o.lastStation = *std::max_element(stations->begin(), stations->end());
            o.stationList = *stations;
            stationsGiven = true;
        } else if (arg == "--first") {
            if (!value(v))
                return parsed;
            firstText = v;
        } else if (arg == "--reference") {
            if (!value(v))
                return parsed;
            referenceText = v;
        } else if (arg == "--record") {
            if (!value(v))
                return parsed;
            // Only the file's name is judged here, since its ending selects the format; the file
            // is not opened.
            if (!commission::recordFormatOf(v)) {
                parsed.error = "--record \"" + v +
                               "\": name the file .csv for CSV or .jsonl for JSON Lines (one "
                               "object a line).";
                return parsed;
            }
            o.recordPath = v;
            recordGiven = true;
        } else if (arg == "--every") {
            if (!value(v))
                return parsed;
            const auto ms = parseDuration(v);
            // The limit is 86400000 ms, and 0 passes. A time beyond it has a unit, so it gets the
            // second message below, which names the 24 hours.
            if (!ms || *ms > 24 * 3600 * 1000) {
                // Digits and points without a unit get a message that offers the same number with
                // each unit: for 5 it suggests 5ms, 5s or 5m.
                const bool bare =
                    !v.empty() && v.find_first_not_of("0123456789.") == std::string::npos;
                parsed.error =
                    bare ? "--every \"" + v + "\" needs a unit: " + v + "ms, " + v + "s or " + v +
                               "m (0 polls as fast as the line allows)."
                         : "--every \"" + v +
                               "\" is not a time. Enter e.g. 1s, 500ms, 2.5s or 1m, up to 24 "
                               "hours (0 polls as fast as the line allows).";
                return parsed;
            }
            o.everyMs = *ms;
            // Noted twice: the local flag for the check of the command below, the one in Options
            // for the code that runs the command.
            o.everyGiven = everyGiven = true;
        } else if (arg == "--count") {
            if (!value(v))
                return parsed;
            const auto n = wholeNumber(v, 1, 1000000000);
            if (!n) {
                parsed.error = "--count \"" + v + "\" is not a count. Enter a whole number from 1.";
                return parsed;
            }
            o.count = *n;
            countGiven = true;
        } else if (arg.starts_with("-") && arg != "-" && !negativeNumber(arg)) {
            // Reached when no known option matched. A lone "-" and negative numbers go on as
            // words, so set temp-offset -0.3 works. Short options cannot be joined: -hv ends here.
            // The message uses args[i] to show the argument with its "=value".
            parsed.error = "unknown option " + args[i] + ".";
            return parsed;
        } else if (o.command.empty()) {
            // The first word is the command and the later ones are its words, wherever options
            // stand between them.
            o.command = arg;
        } else {
            o.words.push_back(args[i]);
        }
    }
    // Help and version need no command and skip the checks between options, so velmor scan --help
    // --first 3 still shows the help. A fault met inside the loop has already returned.
    if (o.help || o.version)
        return parsed;

    constexpr const char* kCommands = "read, set, find, scan, watch, assign, apply or calibrate";
    if (o.command.empty()) {
        parsed.error = std::string("no command given: ") + kCommands + ".";
        return parsed;
    }
    // These three share the record and the checks in checkCommissioning, so they are tested as a
    // group from here on.
    const bool commissioning =
        o.command == "assign" || o.command == "apply" || o.command == "calibrate";
    if (o.command != "read" && o.command != "set" && o.command != "find" && o.command != "scan" &&
        o.command != "watch" && o.command != "ports" && !commissioning) {
        // The sensor's commands; ports, which lists the machine's, is in --help.
        parsed.error = "unknown command \"" + o.command + "\": " + kCommands + ".";
        return parsed;
    }
    // Checked after the loop, so the delay may stand before --rs485 on the line.
    if (delayGiven && o.direction.mode == serial::DirectionMode::Auto) {
        parsed.error = std::string(delayGiven) +
                       " belongs to --rs485 rts, rts-inverted or kernel: with auto the adapter "
                       "switches by itself.";
        return parsed;
    }
    if (stationsGiven && o.command != "scan" && o.command != "read" && o.command != "watch" &&
        o.command != "apply" && o.command != "calibrate") {
        parsed.error = "--stations belongs to read, watch, scan, apply and calibrate.";
        return parsed;
    }
    if (o.health && o.command != "scan") {
        parsed.error = "--health belongs to scan.";
        return parsed;
    }
    if (everyGiven && o.command != "watch" && o.command != "calibrate") {
        parsed.error = "--every belongs to watch and calibrate.";
        return parsed;
    }
    // For scan the count is the number of health polls, so it means something only together with
    // --health.
    if (countGiven && o.command != "watch" && o.command != "assign" &&
        !(o.command == "scan" && o.health)) {
        parsed.error = "--count belongs to watch, assign and scan --health.";
        return parsed;
    }
    // Only read and watch are handled here. scan refuses --station and --broadcast further down,
    // and apply and calibrate get their own wording from checkCommissioning.
    if (stationsGiven && (stationText || o.broadcast) &&
        (o.command == "read" || o.command == "watch")) {
        parsed.error = std::string("--stations and ") +
                       (o.broadcast ? "--broadcast" : "--station") +
                       " ask different stations: give one of them.";
        return parsed;
    }
    if (firstText && o.command != "assign") {
        parsed.error = "--first belongs to assign.";
        return parsed;
    }
    if (referenceText && o.command != "calibrate") {
        parsed.error = "--reference belongs to calibrate.";
        return parsed;
    }
    if (recordGiven && !commissioning) {
        parsed.error = "--record belongs to assign, apply and calibrate.";
        return parsed;
    }

    if (stationText) {
        // The field for requests is used here, which has room for 0 and for stations above 247;
        // addresses to be given to a sensor are held to 1-247 elsewhere.
        const Checked station = checkValue(requestStationField(), *stationText);
        if (!station.value) {
            parsed.error =
                "--station " +
                (station.problem == ValueProblem::Empty
                     ? std::string("needs a station")
                     : "\"" + *stationText + "\" is " +
                           (station.problem == ValueProblem::NotANumber ? "not a number"
                                                                        : "out of range")) +
                ": a station is 1\u2013255, or 0 with --broadcast.";
            return parsed;
        }
        // This check and the next make --station 0 and --broadcast agree in both directions: 0
        // needs the option, and the option allows no other station.
        if (*station.value == 0 && !o.broadcast) {
            parsed.error = "--station 0 is broadcast: every sensor on the line answers and "
                           "obeys. Add --broadcast to mean it.";
            return parsed;
        }
        if (*station.value != 0 && o.broadcast) {
            parsed.error = "--broadcast goes to station 0, not to --station " + *stationText + ".";
            return parsed;
        }
        o.station = static_cast<std::uint8_t>(*station.value);
    }
    // --broadcast alone also means station 0. This must be done before the checks below, since the
    // one for set looks at o.station and not at the option.
    if (o.broadcast)
        o.station = 0;
    if ((o.command == "find" || o.command == "scan") && (stationText || o.broadcast)) {
        parsed.error = o.command == "find"
                           ? "find always asks by broadcast; it takes no --station."
                           : "scan asks each station of --stations in turn; it takes no "
                             "--station or --broadcast.";
        return parsed;
    }
    // rateGiven is needed because o.rate alone cannot tell a rate the user asked for from the
    // default.
    if (o.command == "find" && o.rateGiven) {
        parsed.error = "find tries every rate; it takes no --rate.";
        return parsed;
    }
    if (o.force && o.command != "set") {
        parsed.error = "--force belongs to set address.";
        return parsed;
    }
    // By now station 0 can only come from --broadcast, so this asks for a second, separate consent
    // before a write that reaches the whole line.
    if (o.command == "set" && o.station == 0 && !o.yes) {
        parsed.error = "set to station 0 changes every sensor on the line at once. Add --yes to "
                       "mean it.";
        return parsed;
    }
    // Has to follow the handling of --station and --broadcast, as checkCommissioning falls back on
    // o.station. It does more than check: it writes the first address, the references and the
    // station list into o.
    if (commissioning) {
        if (const std::string problem =
                checkCommissioning(o, stationText.has_value(), firstText, referenceText);
            !problem.empty()) {
            parsed.error = problem;
            return parsed;
        }
    }
    // Words are refused for find and scan here, and for ports and watch below. Those of read and
    // set pass through unchecked, to be judged by the command itself.
    if ((o.command == "find" || o.command == "scan") && !o.words.empty()) {
        parsed.error = o.command + " takes no words: \"" + o.words.front() + "\".";
        return parsed;
    }
    if (o.command == "ports" && !o.words.empty()) {
        parsed.error = "ports takes no words: \"" + o.words.front() + "\".";
        return parsed;
    }
    if (o.command == "watch" && !o.words.empty()) {
        parsed.error = "watch takes no words: \"" + o.words.front() + "\".";
        return parsed;
    }
    return parsed;
}

// The text is joined from raw literals, with the help for --port and a line for builds without RFC
// 2217 put in between. Line breaks and spaces inside the literals are printed as they stand. The
// numbers are typed by hand: a changed limit in parseOptions, such as 3.5-100 for --frame-gap or
// 0-100 for the RS-485 delays, has to be changed here as well.
std::string helpText() {
    return R"(Usage: velmor [OPTION]... COMMAND [WORD]...
Commissions and checks VELMOR temperature and humidity sensors over Modbus RTU
(8 data bits, no parity, 1 stop bit) from the command line.

Commands:
  read [WHAT]...        read values (default all): temperature, humidity,
                        address, update-time, baud, temp-offset,
                        humidity-offset, led, blink, auto-send,
                        auto-send-time, protocol, id, all; each is
                        asked, one that gets no answer is named and the
                        others are read all the same (exit 1)
  set WHAT VALUE        write one value, read it back and say whether it took:
                        address 1-247, update-time 0-65535 (s), temp-offset
                        and humidity-offset -12.8 to 12.7, baud 300 600 1200
                        2400 4800 9600 19200 38400 56000 57600 115200, led
                        on|off, blink off|mode1|mode2, auto-send on|off,
                        auto-send-time 0-255 (s), protocol 1|2|3. set address
                        first checks that no sensor answers at the new
                        address (else it sends nothing, see --force) and
                        afterwards that the sensor answering there has the ID
                        of the one told
  find                  find the one sensor on the line: a broadcast probe at
                        each of the 11 rates, waiting out every answer;
                        prints rate, station and ID (all stations that
                        answered, when more than one did)
  scan                  ask every station of --stations in turn at --rate
                        (never broadcast) for its ID; one row per sensor
                        found. Each station is given an answer window: until
                        a sensor has answered, the wire time of request and
                        answer + 100 ms; then three times the slowest answer
                        heard on the line, never under the wire time + 20
                        ms (--timeout sets it outright). An answer after its
                        window still counts: the sensor is listed as slow
                        and the window grows to fit it. A station answering
                        with damaged bytes is listed and named (exit 1).
                        With --health, the sensors found are then polled
                        --count times [10] and each one's counts (requests,
                        answers, no answers, damaged, refusals, late) and
                        response times (median, slowest) are printed
  watch                 read temperature and humidity every --every, one row
                        with the time per station and poll, until Ctrl-C or
                        --count rounds. The stations of --stations are polled
                        in turn; one that missed 3 polls in a row is asked
                        once every 10 rounds, so that the others keep their
                        pace, until it answers again. The row's note names
                        this, a sensor answering for another station, two
                        sensors at one address (damaged answers at one
                        station while others answer cleanly) and a sensor
                        talking on its own between polls (auto-send)
  ports                 list the serial ports present, one a line: the COM
                        number that names it, its device, and its name, maker,
                        product and serial number where the system says them
  assign --first N      give each sensor plugged in alone its address: N, then
                        N+1, ... (see Commissioning below), until Ctrl-C or
                        --count sensors; with --rate, the rate too
  apply PROFILE         write every setting of the profile file to each station
                        of --stations and read each back
  calibrate temperature|humidity
                        read each station of --stations until stable, set the
                        offset that makes it read --reference, read it again

Options:
)" + std::string(kPortOptionHelp) +
           (serial::hasRfc2217() ? ""
                                 : "                        (this build has no RFC 2217: "
                                   "rfc2217:// is refused)\n") +
           R"(  --rate RATE           line rate, one of the baud rates above [9600]
  --station N           station address 1-255 [1]
  --broadcast           send to station 0: every sensor answers and obeys;
                        every answer is waited for and told
  --yes                 let set go to station 0 (every sensor changes)
  --force               let set address go ahead although another sensor
                        answers at the new address
  --timeout MS          wait this long for each answer, through a network
                        too [500, longer at low rates: the wire time of
                        request and answer + 100, and 200 more through a
                        network; scan: its answer window, learnt from the
                        line]
  --frame-gap CHARS     silence kept between frames, in characters on the
                        wire, 3.5-100 [3.5; 1.75 ms above 19200 baud]
  --rs485 MODE          how the RS-485 transceiver is switched: auto (the
                        adapter does it), rts (RTS raised while sending),
                        rts-inverted (RTS lowered while sending), kernel (the
                        Linux driver's RS-485 mode) [auto]
  --rs485-delay-before MS
                        rts, rts-inverted, kernel: milliseconds between RTS
                        set and the first byte, 0-100 [0]
  --rs485-delay-after MS
                        rts, rts-inverted, kernel: milliseconds between the
                        last byte on the wire and RTS released, 0-100 [0]
  --format FORMAT       text (for people), csv, or json (one object a line)
  -v, --verbose         every frame in hex on standard error, also bytes that
                        came late or formed no frame (through a Modbus TCP
                        gateway every byte received, and what was not taken
                        as a frame, with why), and the adapter's latency
                        timer when the open lowered it
  --stations LIST       read, watch, scan, apply, calibrate: the stations to
                        ask, in turn: stations and ranges 1-247, each once,
                        e.g. 3,7,11-20 [scan: 1-247; the others: --station]
  --health              scan: poll the sensors found and print their health
  --every TIME          watch: time between rounds with its unit: 500ms, 5s,
                        2m; 0 polls as fast as the line allows [1s];
                        calibrate: time between two readings of a sensor [its
                        update time, at least 1s]
  --count N             watch: stop after N rounds (a row per station
                        asked); scan --health: polls of each sensor [10];
                        assign: stop after N sensors
  --first N             assign: the address the first sensor gets, 1-247
  --rate RATE           assign: the rate each sensor is given (without it,
                        each keeps its own)
  --reference VALUE     calibrate: the reference instrument's reading, one for
                        all (23.4) or one per station (11=23.4,12=23.6; then
                        --stations may be left out)
  --record FILE         assign, apply, calibrate: append one record per sensor
                        to FILE: CSV when it ends in .csv, JSON Lines when in
                        .jsonl or .ndjson
  -h, --help            show this help and exit
  -V, --version         show the version and exit

A value that begins with a minus is a value: set temp-offset -.3.

After a request that got no answer, the next one to the same station with
the same function waits until the line has been quiet for half that
request's time-out (at least 100 ms), at most one more time-out; one to
another station goes out at once. A late answer is never taken for another
request's answer.

Commissioning: assign probes the line as find does (9600 baud first, then
every rate) until one sensor alone answers. More than one answering is
refused: nothing is written until one is alone. It checks that no sensor
answers at the address to give (at the new rate too), writes the address,
reads the ID back there hearing every answer, and with --rate writes the
rate, reopens the port at it and reads the ID again; then it says "Station 11
(ID 20260417) done: unplug it and plug in the next". A sensor found at an
address of the plan (--first to --first+--count-1, or to 247) is named and
never written, and its address is not given to another; the sensor just done
is passed over until it is unplugged, and so is one that failed (it is tried
once more when plugged in again). Two sensors that took one address at once
(one plugged in during the write) are named; plugged in again one at a time,
each is given an address.

A profile is a text file, one setting a line in the words of set
(update-time 10, temp-offset -0.3, led on, auto-send off, blink mode1,
protocol 2, auto-send-time 30, humidity-offset 1.5); "#" starts a comment.
address and baud are refused (they are assign's), as is a setting given twice;
every bad line is named with its number and nothing is sent. apply goes on to
the next station past one that does not answer or refuses a value.

calibrate reads each sensor in turn; a reading is stable when the last 5
readings are within 0.1 of each other, and then is their median. Not stable
after 60 readings: that sensor fails. The new offset is the offset in the
sensor + reference - reading; outside -12.8 to 12.7 it is refused and not
written. After the write the sensor is read until stable again and passes
when it reads within 0.1 of the reference.

Commands write only to the stations they name or find, never to station 0.
A record holds the time, velmor's version, the command, port, rate, station,
ID, result (done, failed, not written), what failed, every value as found and
as left, and for calibrate the quantity, reference and readings before and
after (as text separated by spaces in CSV, arrays in JSON). With --format csv
or json the same records go to standard output too.

CSV: UTF-8 without byte order mark, ',' between fields, '.' decimal point,
times in local ISO 8601 with UTC offset, an empty cell for a value that is
not there and a note column (watch) saying why.

A USB adapter whose latency timer holds answers back (FTDI: 16 ms) is set to
1 ms on open where the system lets velmor; where not, a note on standard error
says what it costs and how to lower it.

Exit status:
  0  done; with --stations: every station asked answered (scan: a sensor
     was found, none answered damaged, and with --health every poll was
     answered)
  1  no valid answer (none, damaged or cut short), the sensor refused (the
     exception in words on standard error), or a value did not take; with
     --stations: a station did not answer (each named on standard error)
  2  bad usage or a bad value: nothing was sent (the message says what is
     accepted)
  3  the port could not be opened
  4  find: more than one sensor answered
  5  set address: another sensor answers at that address (nothing was sent),
     or after the write a sensor with another ID answers there
  assign, apply, calibrate: 0 when every sensor was done; 1 when one failed,
     was left alone at an address of the plan, or (apply) did not take every
     value; 2 for a bad profile or a record file that cannot be used
     (nothing was sent)
)";
}

} // namespace velmor::cli
