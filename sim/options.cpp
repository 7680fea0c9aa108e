/*
 * Turns the command line into Options and prints the help, both driven by the one table in
 * flags(). parseArguments splits each argument into name and value, finds the table row and calls
 * its handler, which checks the text and then stores it in Options or writes it to the simulated
 * sensor. Handlers report through a string that is empty on success. Arguments take effect in
 * order, so a later flag overrides an earlier one that sets the same thing. helpText walks the
 * same rows, so a flag added to the table is parsed and documented at once.
 */
#include "sim/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string_view>

namespace velmor::sim {

namespace {

// Accepts decimal or 0x hex with an optional leading minus, and nothing else around it. The sign
// comes off before the prefix, so -0x10 gives -16. A plus sign, a second minus, spaces or trailing
// characters give nullopt.
std::optional<long long> parseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    int base = 10;
    // A bare 0x is too short for this branch; it is then read as decimal, stops at the x and is
    // refused. A leading zero alone does not change the base, so 010 is ten.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return std::nullopt;
    unsigned long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The cap of 2^40 is well above the 32-bit values the flags need and small enough that the
    // negation below cannot overflow. Callers apply their own narrower ranges.
    if (ec != std::errc() || end != text.data() + text.size() || value > (1ull << 40))
        return std::nullopt;
    return negative ? -static_cast<long long>(value) : static_cast<long long>(value);
}

// Decimal number in tenths (e.g. "23.5" -> 235), rounded to the nearest tenth.
std::optional<long> parseTenths(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    double value = 0;
    // The fixed format does not take exponents: 1e3 is read up to the e, so the end test refuses
    // it. The words inf and nan do parse, which is why isfinite is tested as well.
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        std::fabs(value) > 1e6)
        return std::nullopt;
    // Halves round away from zero. The limit of 1e6 above keeps the product far inside the range
    // of long.
    return std::lround(value * 10);
}

std::string quoted(std::string_view text) {
    std::string out = "'";
    out += text;
    out += '\'';
    return out;
}

// The sign is written separately because integer division would lose it between -0.9 and -0.1: -5
// / 10 is 0, yet the text must be -0.5.
std::string formatTenths(long tenths) {
    const long magnitude = std::labs(tenths);
    std::string out = tenths < 0 ? "-" : "";
    out += std::to_string(magnitude / 10);
    out += '.';
    out += std::to_string(magnitude % 10);
    return out;
}

using Handler = std::function<std::string(Options&, std::string_view)>;

// One row of the option table. The views point at string literals, so rows own no text.
struct Flag {
    std::string_view name;
    std::string_view metavar; // empty: takes no value
    std::string_view help;
    // Returns an empty string when the value was taken, else a message that parseArguments puts
    // after the flag's name.
    Handler handle;
};

// Handler storing an integer in min..max through `store`.
Handler integer(long long min, long long max, std::function<void(Options&, long long)> store) {
    // Captures by copy, because the handler runs long after this factory's parameters are gone.
    // Both bounds are inclusive.
    return [=](Options& o, std::string_view value) -> std::string {
        const auto n = parseInteger(value);
        if (!n || *n < min || *n > max)
            return "expected an integer " + std::to_string(min) + ".." + std::to_string(max) +
                   ", got " + quoted(value);
        store(o, *n);
        return {};
    };
}

// The bounds have to fit in 16 bits, because the checked number is cast to a register value
// without a further test.
Handler registerValue(std::uint16_t address, long long min, long long max) {
    return integer(min, max, [address](Options& o, long long n) {
        o.sensor.write(address, static_cast<std::uint16_t>(n));
    });
}

// Handler for a reading in tenths, or "error" when allowError.
Handler tenths(long min, long max, bool allowError, std::function<void(Options&, long)> store) {
    return [=](Options& o, std::string_view value) -> std::string {
        // The word is tested before the number is parsed and skips the range check, so the error
        // reading need not lie within min..max.
        if (allowError && value == "error") {
            store(o, kErrorReading);
            return {};
        }
        const auto t = parseTenths(value);
        // The range is checked after rounding, so 100.04 becomes 1000 and still passes a maximum
        // of 100.0.
        if (!t || *t < min || *t > max) {
            const std::string range = formatTenths(min) + ".." + formatTenths(max);
            return "expected a number " + range + (allowError ? " or 'error'" : "") + ", got " +
                   quoted(value);
        }
        store(o, *t);
        return {};
    };
}

// Ignores its value; parseArguments has already refused one for flags whose metavar is empty.
Handler flagOn(std::function<void(Options&)> set) {
    return [=](Options& o, std::string_view) -> std::string {
        set(o);
        return {};
    };
}

// Built once, on the first call, and then shared by parser and help. The order of rows is the
// order of the help text, and a new row must go inside the group it belongs to, because helpText
// starts a section at certain names.
const std::vector<Flag>& flags() {
    static const std::vector<Flag> table{
        // Sensor registers
        {"--station", "N[,N...]",
         "station address 1..255 (register 0x0001) [1]; a list such as 3,7\n"
         "puts one more sensor on the line for each further station, alike\n"
         "but for its ID (one more each time) and without drift",
         [](Options& o, std::string_view value) -> std::string {
             // Collected here first, so a list with a bad item changes neither the sensor nor
             // moreStations.
             std::vector<std::uint16_t> stations;
             // The test is <= so that an empty value or a trailing comma still yields one empty
             // item, which fails to parse. For 3,7 the items start at 0 and 2, and the last step
             // sets at to 4, past the size of 3.
             for (std::size_t at = 0; at <= value.size();) {
                 const std::size_t comma = std::min(value.find(',', at), value.size());
                 const auto n = parseInteger(value.substr(at, comma - at));
                 bool again = false;
                 // Compares numbers and not text, so 3,0x3 is refused as a repeat.
                 for (std::uint16_t s : stations)
                     again = again || (n && s == *n);
                 if (!n || *n < 1 || *n > 255 || again)
                     return value.find(',') == std::string_view::npos
                                ? "expected an integer 1..255, got " + quoted(value)
                                : "expected station addresses 1..255, each once, separated "
                                  "by ',', got " +
                                      quoted(value);
                 stations.push_back(static_cast<std::uint16_t>(*n));
                 at = comma + 1;
             }
             // The loop runs at least once and returns on a bad item, so stations has a front
             // here. Assigning the rest replaces the list of an earlier --station instead of
             // adding to it.
             o.sensor.write(reg::StationAddress, stations.front());
             o.moreStations.assign(stations.begin() + 1, stations.end());
             return {};
         }},
        {"--baud-index", "N",
         "baud-rate index 0..11 (register 0x0003): 0=300 1=600 2=1200 3=2400\n"
         "4=4800 5=9600 6=19200 7=38400 8=43000 9=56000 10=57600 11=115200 [5]",
         registerValue(reg::BaudIndex, 0, 11)},
        {"--baud", "RATE", "the same by rate, one of the rates above [9600]",
         [](Options& o, std::string_view value) -> std::string {
             // The range test comes before the cast to 32 bits; without it 4294976896, which is
             // 2^32 + 9600, would be taken for 9600.
             const auto n = parseInteger(value);
             const auto index = n && *n >= 0 && *n <= 0xFFFFFFFF
                                    ? baudIndexForRate(static_cast<std::uint32_t>(*n))
                                    : std::nullopt;
             if (!index)
                 return "expected one of 300 600 1200 2400 4800 9600 19200 38400 43000 56000 "
                        "57600 115200, got " +
                        quoted(value);
             // Writes the same register as --baud-index, so whichever of the two comes last wins.
             o.sensor.write(reg::BaudIndex, *index);
             return {};
         }},
        {"--temperature", "DEG|error",
         "temperature in degrees, -204.7..3276.7, before the offset, or 'error'\n"
         "(reads -2048) [25.0]",
         tenths(
             -2047, 32767, true,
             [](Options& o, long t) { o.sensor.setRawTemperature(static_cast<std::int16_t>(t)); })},
        {"--humidity", "PCT|error",
         "relative humidity in %, 0..100, before the offset, or 'error' [55.0]",
         tenths(0, 1000, true,
                [](Options& o, long t) { o.sensor.setRawHumidity(static_cast<std::int16_t>(t)); })},
        {"--temp-offset", "DEG", "temperature offset, -12.8..12.7 (register 0x0004) [0]",
         tenths(-128, 127, false,
                [](Options& o, long t) {
                    // A negative offset is stored as two's complement: -0.5 is -5 tenths and
                    // becomes 0xFFFB.
                    o.sensor.write(reg::TemperatureOffset, static_cast<std::uint16_t>(t));
                })},
        {"--humidity-offset", "PCT", "humidity offset, -12.8..12.7 (register 0x0005) [0]",
         tenths(-128, 127, false,
                [](Options& o, long t) {
                    o.sensor.write(reg::HumidityOffset, static_cast<std::uint16_t>(t));
                })},
        {"--update-time", "S", "update time in seconds, 0..65535 (register 0x0002) [1]",
         registerValue(reg::UpdateTime, 0, 65535)},
        {"--led", "0|1", "LED backlight off/on (register 0x0006) [1]",
         registerValue(reg::LedBacklight, 0, 1)},
        {"--blink-mode", "N", "LED blinking mode 0..2 (register 0x0007) [0]",
         registerValue(reg::LedBlinkMode, 0, 2)},
        {"--auto-send", "0|1", "auto-send off/on (register 0x000E) [0]",
         registerValue(reg::AutoSendEnable, 0, 1)},
        {"--auto-send-time", "S", "auto-send period in seconds, 0..255 (register 0x000F) [0]",
         registerValue(reg::AutoSendTime, 0, 255)},
        {"--protocol", "N", "auto-send protocol 0..2 (register 0x0010) [0]",
         registerValue(reg::AutoSendProtocol, 0, 2)},
        {"--id", "N",
         "32-bit device ID, 0..4294967295 (registers 0x0011 high, 0x0012 low)\n[20260417]",
         integer(
             0, 0xFFFFFFFFll,
             [](Options& o, long long n) { o.sensor.setDeviceId(static_cast<std::uint32_t>(n)); })},
        {"--register", "ADDR=VALUE",
         "set a register 0..0x12 to a raw value -32768..65535 as it reads on the\n"
         "line, unchecked (decimal or 0x hex; may repeat; applied in order)",
         [](Options& o, std::string_view value) -> std::string {
             const std::string error =
                 "expected ADDR=VALUE with ADDR 0..0x12 and VALUE -32768..65535, got " +
                 quoted(value);
             // Splits at the first equals sign, as parseArguments does for the flag itself. From
             // --register=4=0x10 this handler gets 4=0x10 and writes 16 to register 4.
             const auto eq = value.find('=');
             if (eq == std::string_view::npos)
                 return error;
             // A half that does not parse becomes -1 or 1048576, each outside its range below, so
             // one test covers bad text and bad numbers alike.
             const long long address = parseInteger(value.substr(0, eq)).value_or(-1);
             const long long raw = parseInteger(value.substr(eq + 1)).value_or(1 << 20);
             // Takes signed and unsigned spellings of a 16-bit value: -1 and 65535 both end up as
             // 0xFFFF. Nothing here checks whether the value makes sense for that register.
             if (address < 0 || address >= reg::Count || raw < -32768 || raw > 65535)
                 return error;
             o.sensor.write(static_cast<std::uint16_t>(address), static_cast<std::uint16_t>(raw));
             return {};
         }},
        {"--steady", "",
         "readings do not drift (by default they move by 0.1 now and then,\n"
         "within +-1.0 degrees and +-2.0 % of where they started)",
         flagOn([](Options& o) { o.steady = true; })},
        {"--drift-interval", "MS", "time between drift steps, 10..3600000 ms [15000]",
         integer(10, 3600000,
                 [](Options& o, long long n) { o.driftIntervalMs = static_cast<int>(n); })},
        {"--seed", "N", "seed of the random drift and noise, 0..4294967295 [from the clock]",
         integer(0, 0xFFFFFFFFll,
                 [](Options& o, long long n) { o.seed = static_cast<std::uint32_t>(n); })},
        // Line
        {"--no-delay", "", "answer at once instead of after the wire time of request and reply",
         flagOn([](Options& o) { o.delay = false; })},
        {"--turnaround", "MS", "pause before a reply on top of the wire time, 0..10000 [2]",
         integer(0, 10000, [](Options& o, long long n) { o.turnaroundMs = static_cast<int>(n); })},
        {"--link", "PATH",
         "make a symbolic link PATH to the slave device (an existing symlink\n"
         "is replaced, anything else is left alone and is an error); removed\n"
         "at exit",
         [](Options& o, std::string_view value) -> std::string {
             // An empty value can arrive as --link= or as an empty argument.
             if (value.empty())
                 return "expected a path";
             o.linkPath = value;
             return {};
         }},
        {"--listen", "modbus-tcp:[HOST:]PORT",
         "be a Modbus TCP gateway with the sensor (with --station 3,7, the\n"
         "sensors, each at its station) behind it, listening on HOST\n"
         "(default 127.0.0.1) and PORT (0: a free one), instead of a\n"
         "pseudo-terminal; prints modbus-tcp://HOST:PORT as the first line",
         [](Options& o, std::string_view value) -> std::string {
             const std::string error =
                 "expected modbus-tcp:PORT or modbus-tcp:HOST:PORT with PORT 0..65535, got " +
                 quoted(value);
             constexpr std::string_view kScheme = "modbus-tcp:";
             if (!value.starts_with(kScheme))
                 return error;
             value.remove_prefix(kScheme.size());
             // Filled separately and copied to o.listen at the end, so a refused value leaves the
             // option as it was. Without a colon in the rest, the host keeps its default.
             ListenAddress address;
             // Searches from the right, so an IPv6 host keeps its own colons: modbus-tcp:::1:1502
             // gives host ::1 and port 1502.
             if (const auto colon = value.rfind(':'); colon != std::string_view::npos) {
                 address.host = std::string(value.substr(0, colon));
                 value.remove_prefix(colon + 1);
                 // A colon with nothing before it is refused instead of meaning every interface.
                 if (address.host.empty())
                     return error;
             }
             // An empty port fails to parse and is refused. Port 0 passes, and listenOn then finds
             // out which port the kernel chose.
             const auto port = parseInteger(value);
             if (!port || *port < 0 || *port > 65535)
                 return error;
             address.port = static_cast<std::uint16_t>(*port);
             o.listen = address;
             return {};
         }},
        {"--log", "FILE", "write the log to FILE (truncated) instead of standard error",
         [](Options& o, std::string_view value) -> std::string {
             if (value.empty())
                 return "expected a file name";
             o.logPath = value;
             return {};
         }},
        // Faults
        {"--noise", "N", "send N random non-zero bytes before each reply, 0..255 [0]",
         integer(0, 255, [](Options& o, long long n) { o.faults.noise = static_cast<int>(n); })},
        {"--split", "N", "send each reply (with its noise) in N pieces, 1..64 [1]",
         integer(1, 64, [](Options& o, long long n) { o.faults.split = static_cast<int>(n); })},
        {"--split-pause", "MS", "pause between the pieces, 0..10000 ms [10]",
         integer(0, 10000,
                 [](Options& o, long long n) { o.faults.splitPauseMs = static_cast<int>(n); })},
        {"--bad-crc", "", "replies carry a wrong checksum (high byte inverted)",
         flagOn([](Options& o) { o.faults.badCrc = true; })},
        {"--silent", "", "never answer; requests are logged and not acted on",
         flagOn([](Options& o) { o.faults.silent = true; })},
        {"--silent-while", "FILE",
         "as --silent while FILE exists (tests make and remove it to cut the\n"
         "line for a while)",
         [](Options& o, std::string_view value) -> std::string {
             if (value.empty())
                 return "expected a path";
             // Stores the path alone; whether the file exists is not looked at here, since it may
             // come and go while the simulator runs.
             o.faults.silentWhile = value;
             return {};
         }},
        {"--exception", "CODE",
         "answer every request for this sensor with exception CODE, 1..255;\n"
         "writes are not applied",
         integer(
             1, 255,
             [](Options& o, long long n) { o.faults.exception = static_cast<std::uint8_t>(n); })},
        {"--unsolicited", "MS",
         "send the auto-send frame every MS ms, 10..3600000, whatever the\n"
         "auto-send registers say [off]",
         integer(10, 3600000,
                 [](Options& o, long long n) { o.faults.unsolicitedMs = static_cast<int>(n); })},
        {"--hangup-after", "N",
         "after N answered requests close the line like an unplugged\n"
         "adapter, then exit 0 (see below), 1..1000000 [off]",
         integer(1, 1000000,
                 [](Options& o, long long n) { o.faults.hangupAfter = static_cast<int>(n); })},
        {"--echo", "",
         "hand back every byte the client sends, at once, before any answer:\n"
         "an RS-485 adapter whose receiver stays on while it sends",
         flagOn([](Options& o) { o.faults.echo = true; })},
        {"--help", "", "show this help and exit (also -h)",
         flagOn([](Options& o) { o.help = true; })},
        {"--version", "", "show the version and exit (also -V)",
         flagOn([](Options& o) { o.version = true; })},
    };
    return table;
}

// Text before the option list. Its last newline and the one that starts a section together make
// the blank line between them.
constexpr std::string_view kHelpHead =
    R"(Usage: velmor-sim [OPTION]...
A simulated VELMOR temperature and humidity sensor answering Modbus RTU on a
pseudo-terminal, for trying velmor-debug and for tests without hardware.

Prints the path of the pseudo-terminal's slave device (e.g. /dev/pts/7) as the
first line on standard output, then serves until SIGTERM, SIGINT or SIGHUP
(exit 0). Clients open that path like a serial port; the simulator keeps the
slave open itself, so clients may close and reopen it at will. Options take
their value as the next argument or after '='.
)";

// Text after the option list, written by hand and not derived from the code. A change to register
// limits, exception rules, timing or exit codes has to be repeated here. The newline right after
// the opening bracket gives the blank line above it.
constexpr std::string_view kHelpTail = R"(
Registers: holding registers 0x0000..0x0012; 0x0008-0x000A, 0x000C, 0x000D
  read 0. The temperature (0x0000) and humidity (0x000B) registers read the
  sensing element's value plus the matching offset register (an error reading
  stays -2048); a write to them sets the value that reads back. The offset
  keeps the reading within its range: the temperature reads at least -2047
  and the humidity 0 to 1000 whatever the offset.

Frames: function 3 (read holding registers) and 6 (write single register,
  answered with its echo) addressed to the station address or to 0. Broadcasts
  (address 0) are answered too, and every frame the sensor sends carries its
  own station address (low byte of register 0x0001), never 0. A write of the
  station address or baud index takes effect after its echo has been sent; a
  baud index outside 0..11 and a station address outside 1..255 are refused
  with exception 03. Other function codes
  get exception 01; a read count outside 1..125 exception 03; registers beyond
  0x0012 exception 02. Frames for another station or with a wrong checksum get
  no answer. Frames are found by checksum in the byte stream, junk before them
  is skipped, and a partial frame is dropped after 3.5 character times (at
  least 2 ms) without a byte.

Line speed: the sensor listens and answers only when the rate set on the line
  (by the client on the slave side, any rate, read through termios2) equals
  the rate of its baud index; anything else is logged as ignored. Parity and
  data bits cannot be checked: the Linux pseudo-terminal driver forces 8 bits
  without parity whatever the client sets. At start the line is set raw to the
  sensor's rate. Each reply waits the wire time of request and reply (10 bits
  a byte, 11 with two stop bits) plus the turnaround, unless --no-delay.

Unsolicited frames (--unsolicited, or auto-send on with auto-send time > 0,
  every auto-send-time seconds; the protocol register does not change it):
  [station][03][04][temperature hi][lo][humidity hi][lo][crc lo][crc hi], the
  reply a read of two registers would give, sent only while a client has the
  slave open and the line is at the sensor's rate. Fault flags do not touch
  them.

Closed port: while no client has the slave open nothing is sent (a reply due
  then is dropped), and bytes that no client has read are discarded when the
  last client closes it, as a closed serial port drops what arrives.

Hang-up (--hangup-after N): once the N-th answer has been read by the client
  (or 1 s after it was sent), the master end is closed; the client sees a
  hang-up (poll POLLHUP, read returns 0, write fails with EIO). The simulator
  then removes its --link and exits 0.

Modbus TCP (--listen modbus-tcp:PORT): the simulator is a gateway on a TCP
  port instead of a pseudo-terminal, the sensor behind it: each MBAP frame
  (transaction identifier, protocol 0, length, unit identifier, PDU) is
  answered as the RTU frame of that station would be, with the same
  transaction identifier, the reply's station as unit identifier and no
  checksum; a request the sensor does not answer gets no answer. Several
  clients may be connected at once. Fault flags and the line speed do not
  apply there; --hangup-after N closes every connection after the N-th
  answer.

Log: one line per event, on standard error or --log FILE, each after the
  seconds since start, e.g.
    rx 9600 01 03 00 00 00 01 84 0A
    tx 01 03 02 00 FA 38 07
    ignored: rate 4800 != 9600: 01 03 00 00 00 01 84 0A
    junk 9600 FF 00
  and notes on clients opening/closing the slave, writes, exceptions and
  faults.

Exit status: 0 after SIGTERM/SIGINT/SIGHUP or a hang-up, 1 when the
  pseudo-terminal, the link or the log cannot be set up, 2 for a bad flag or
  value.
)";

} // namespace

// Expects the arguments without the program name. Parsing stops at the first error, and options
// then hold whatever the earlier arguments had set, so error must be looked at before options are
// used. --help and --version merely set a flag, so a bad argument after them is still reported as
// an error.
ParsedArguments parseArguments(const std::vector<std::string>& args) {
    ParsedArguments parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::optional<std::string_view> inlineValue;
        // Cuts at the first equals sign and just for long names, so the value may contain more of
        // them, while -h=x stays whole and is unknown. The views point into args, which outlives
        // the loop.
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            inlineValue = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        // The short forms are rewritten to the long names here because the table has no rows for
        // them.
        if (arg == "-h")
            arg = "--help";
        if (arg == "-V")
            arg = "--version";
        // Can point into the table because flags() returns a reference to a static vector that
        // does not change after it is built.
        const Flag* flag = nullptr;
        for (const Flag& f : flags())
            if (f.name == arg)
                flag = &f;
        if (!flag) {
            parsed.error = "unknown option " + quoted(args[i]);
            return parsed;
        }
        std::string_view value;
        // An empty metavar marks a flag without a value, so --steady=1 is an error and not quietly
        // accepted.
        if (flag->metavar.empty()) {
            if (inlineValue) {
                parsed.error = std::string(flag->name) + " takes no value";
                return parsed;
            }
        } else if (inlineValue) {
            // An empty inline value still counts as given: --log= passes an empty string to the
            // handler and does not take the next argument.
            value = *inlineValue;
        } else if (i + 1 < args.size()) {
            // Takes the next argument even when it starts with a dash, which --temp-offset -1.5
            // needs. The increment keeps the loop from reading it again as an option.
            value = args[++i];
        } else {
            parsed.error =
                std::string(flag->name) + " needs a value (" + std::string(flag->metavar) + ")";
            return parsed;
        }
        if (std::string error = flag->handle(parsed.options, value); !error.empty()) {
            parsed.error = std::string(flag->name) + ": " + error;
            return parsed;
        }
    }
    return parsed;
}

// Puts the table between the two fixed texts, with name and metavar on the left and the wrapped
// help on the right.
std::string helpText() {
    std::string text(kHelpHead);
    auto section = [&](std::string_view title) {
        text += '\n';
        text += title;
        text += ":\n";
    };
    for (const Flag& f : flags()) {
        // Sections hang on the first flag of each group. Renaming one of these three flags, or
        // putting another row of its group before it, needs a matching change here.
        if (f.name == "--station")
            section("Sensor (defaults in brackets)");
        else if (f.name == "--no-delay")
            section("Line and program");
        else if (f.name == "--noise")
            section("Faults (all off by default)");
        std::string left = "  ";
        left += f.name;
        if (!f.metavar.empty())
            left += " " + std::string(f.metavar);
        constexpr std::size_t kColumn = 28;
        // Leaves at least two spaces before the help text. A left part of 26 characters is padded
        // to 28; one of 27 or more, such as the 33 of --listen with its metavar, gets a line of
        // its own and the help starts below it.
        if (left.size() + 1 >= kColumn)
            left += "\n" + std::string(kColumn, ' ');
        else
            left += std::string(kColumn - left.size(), ' ');
        // Word-wrap the help text into the right-hand column.
        constexpr std::size_t kWidth = 79 - kColumn;
        std::string help;
        std::size_t lineLength = 0;
        std::string_view rest = f.help;
        while (!rest.empty()) {
            // Newlines in the table's help count as spaces, so the text is wrapped afresh and the
            // breaks typed there do not show. Runs of separators give empty words, which are
            // skipped.
            const std::size_t end = rest.find_first_of(" \n");
            const std::string_view word = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (word.empty())
                continue;
            // The 1 is the space before the word. With kWidth 51 and 45 characters on the line, a
            // word of 5 just fits and one of 6 moves down. The test for a non-empty line lets a
            // word longer than the column stand alone without a blank line before it.
            if (lineLength > 0 && lineLength + 1 + word.size() > kWidth) {
                help += "\n" + std::string(kColumn, ' ');
                lineLength = 0;
            } else if (lineLength > 0) {
                help += ' ';
                ++lineLength;
            }
            help += word;
            lineLength += word.size();
        }
        text += left + help + "\n";
    }
    text += kHelpTail;
    return text;
}

} // namespace velmor::sim
