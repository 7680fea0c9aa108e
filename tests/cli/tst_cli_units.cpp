// The parts of velmor that need no line: what its options accept and
// refuse, how register values are shown, and how rows are written.
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/readings.h"
#include "cli/rows.h"
#include "sensor/csv.h"
#include "sensor/value_checks.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <cstdio>
#include <cstdlib>

using namespace velmor::cli;

namespace {

// Calls velmor's parsing, formatting and row-writing functions directly, in one process and
// without a serial port. Most tests are tables: a _data slot lists inputs with the exact result,
// and its partner runs one row at a time. The option tests go through parse, which turns Qt
// strings into the plain words parseOptions takes; a refused command line comes back as a sentence
// in error, an accepted one leaves it empty. The last tests build word lists from the sensor's own
// tables and look for them in the completion script and the help text, so a change to a table
// shows up there.
ParsedOptions parse(const QStringList& args) {
    std::vector<std::string> words;
    for (const QString& a : args)
        words.push_back(a.toStdString());
    return parseOptions(words);
}

// Passes the length along because a string_view need not end in a null character.
QString text(std::string_view words) {
    return QString::fromUtf8(words.data(), qsizetype(words.size()));
}

// What the sensor's table offers, as velmor takes it.
QStringList sensorRates() {
    QStringList rates;
    for (std::uint32_t rate : velmor::kSensorRates)
        rates << QString::number(rate);
    return rates;
}
// Keeps the order of readings(), which matters: the lists are later compared word by word, not as
// sets.
QStringList readableNames() {
    QStringList names;
    for (const Reading& r : readings())
        names << text(r.name);
    return names;
}
// The name must be one that writableField knows, since the result is used at once. Choices not
// marked settable are left out, because completion and help may offer only what can be written.
QStringList settableWords(const char* name) {
    QStringList words;
    for (const velmor::Choice& c : velmor::writableField(name)->choices)
        if (c.settable)
            words << text(c.word);
    return words;
}

} // namespace

// Qt Test runs the slots in the order declared here and takes the rows for a slot from the one
// with the same name plus _data. The order has an effect: isoTimeHasOffset changes the process's
// time zone for the slots after it.
class CliUnitsTest : public QObject {
    Q_OBJECT

private slots:
    void optionsAnywhere();
    void refusedOptions_data();
    void refusedOptions();
    void stationLists_data();
    void stationLists();
    void durations_data();
    void durations();
    void valuesAsShown_data();
    void valuesAsShown();
    void csvAndJsonEscaping();
    void isoTimeHasOffset();
    void completionOffersTheTable_data();
    void completionOffersTheTable();
    void helpOffersTheTable();
};

void CliUnitsTest::optionsAnywhere() {
    // Mixes both spellings, --port=X and --rate X, and puts options before, between and after the
    // words. The first plain word becomes the command, and the others keep their order although
    // options stand between them.
    const ParsedOptions p = parse({"read", "--port=/dev/ttyUSB3", "temperature", "--rate", "115200",
                                   "id", "--station", "7", "--format", "json", "-v"});
    QVERIFY2(p.error.empty(), p.error.c_str());
    QCOMPARE(p.options.command, std::string("read"));
    QCOMPARE(p.options.words, (std::vector<std::string>{"temperature", "id"}));
    QCOMPARE(p.options.port, std::string("/dev/ttyUSB3"));
    QCOMPARE(p.options.rate, 115200u);
    // The station is held in a byte, which would otherwise be compared and printed as a character.
    QCOMPARE(int(p.options.station), 7);
    QCOMPARE(p.options.format, Format::Json);
    QVERIFY(p.options.verbose);

    // Only a command is given, so these are the defaults every other option test starts from. An
    // absent --count stays unset instead of becoming some number.
    const ParsedOptions defaults = parse({"watch"});
    QCOMPARE(defaults.options.port, std::string("COM1"));
    QCOMPARE(defaults.options.rate, 9600u);
    QCOMPARE(int(defaults.options.station), 1);
    QCOMPARE(defaults.options.everyMs, 1000);
    QVERIFY(!defaults.options.count);

    // A negative value is a value, not an option, also without its 0.
    for (const char* value : {"-1.2", "-.3", "-1.5", "-0"}) {
        // A dash followed by a digit or a dot starts a value. A dash followed by a letter is an
        // option, as the refused row with -x shows.
        const ParsedOptions negative = parse({"set", "temp-offset", value});
        QVERIFY2(negative.error.empty(), negative.error.c_str());
        QCOMPARE(negative.options.words.back(), std::string(value));
    }
    // -V is the version, -v verbose.
    QVERIFY(parse({"-V"}).options.version);
    QVERIFY(parse({"read", "-v"}).options.verbose && !parse({"read", "-v"}).options.version);

    // --broadcast alone sets the station to 0. The --yes is needed for set to get through; a row
    // among the refused options leaves it out.
    const ParsedOptions broadcast = parse({"--broadcast", "--yes", "set", "led", "on"});
    QVERIFY2(broadcast.error.empty(), broadcast.error.c_str());
    QCOMPARE(int(broadcast.options.station), 0);
    const ParsedOptions scan = parse({"scan", "--stations", "5-9"});
    QCOMPARE(scan.options.firstStation, 5);
    QCOMPARE(scan.options.lastStation, 9);
    // A single number is a range of one station, so its last station is the number itself.
    QCOMPARE(parse({"scan", "--stations", "12"}).options.lastStation, 12);

    // Without any --rs485 option the direction control equals a default-constructed one.
    QCOMPARE(defaults.options.direction, velmor::serial::DirectionControl{});
    // The delays stand in reverse order and on both sides of the command, to show that position
    // does not matter. The expected value lists the delay before first and the delay after second:
    // 0, then 4.
    const ParsedOptions rs485 = parse(
        {"--rs485-delay-after", "4", "read", "--rs485=rts-inverted", "--rs485-delay-before", "0"});
    QVERIFY2(rs485.error.empty(), rs485.error.c_str());
    QCOMPARE(rs485.options.direction,
             (velmor::serial::DirectionControl{velmor::serial::DirectionMode::RtsInverted, 0, 4}));
    // apply and calibrate take lists; per-station references name the stations.
    const ParsedOptions list = parse({"apply", "p", "--stations", "3,7,11-13"});
    QCOMPARE(list.options.stationList, (std::vector<std::uint8_t>{3, 7, 11, 12, 13}));
    // A single --station ends up in the same list, so apply has one list to go through whichever
    // option was used.
    QCOMPARE(parse({"--station", "9", "apply", "p"}).options.stationList,
             std::vector<std::uint8_t>{9});
    // Without --stations the references decide which stations are calibrated. They are given as
    // 12, 11 but come out as 11, 12: this list is sorted, while one from --stations keeps its
    // given order. referenceAll stays false because no single reading was given for all.
    const ParsedOptions byStation =
        parse({"calibrate", "humidity", "--reference", "12=40.5,11=41"});
    QVERIFY2(byStation.error.empty(), byStation.error.c_str());
    QCOMPARE(byStation.options.stationList, (std::vector<std::uint8_t>{11, 12}));
    QVERIFY(!byStation.options.referenceAll);
}

// Each row holds the whole sentence the user sees, so changing the wording of a message means
// changing its row here.
void CliUnitsTest::refusedOptions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    QTest::newRow("nothing") << QStringList{}
                             << "no command given: read, set, find, scan, watch, assign, apply "
                                "or calibrate.";
    QTest::newRow("unknown option")
        << QStringList{"read", "--baud", "9600"} << "unknown option --baud.";
    QTest::newRow("value missing") << QStringList{"read", "--port"} << "--port needs a value.";
    QTest::newRow("flag with value")
        << QStringList{"read", "--verbose=1"} << "--verbose takes no value.";
    // The sensor's baud register can show 43000, at index 8, yet it is not among the rates velmor
    // will use on the line.
    QTest::newRow("43000 is no rate") << QStringList{"read", "--rate", "43000"}
                                      << "--rate \"43000\" is not a rate of the sensor. Enter one "
                                         "of 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, "
                                         "56000, 57600, 115200.";
    // The number is rounded before it is checked, so 0.4 is treated just like a typed 0 and needs
    // --broadcast too.
    QTest::newRow("station 0.4 rounds to broadcast")
        << QStringList{"read", "--station", "0.4"}
        << "--station 0 is broadcast: every sensor on the line answers and obeys. Add --broadcast "
           "to mean it.";
    QTest::newRow("station and broadcast") << QStringList{"read", "--station", "3", "--broadcast"}
                                           << "--broadcast goes to station 0, not to --station 3.";
    // --station 0 and --broadcast agree, so unlike station 3 in the row above they pass together.
    // What stops this line is the missing --yes.
    QTest::newRow("broadcast set")
        << QStringList{"set", "--station", "0", "--broadcast", "led", "on"}
        << "set to station 0 changes every sensor on the line at once. "
           "Add --yes to mean it.";
    QTest::newRow("find with a rate")
        << QStringList{"find", "--rate", "9600"} << "find tries every rate; it takes no --rate.";
    QTest::newRow("find with a station") << QStringList{"find", "--station", "2"}
                                         << "find always asks by broadcast; it takes no --station.";
    QTest::newRow("scan with broadcast")
        << QStringList{"scan", "--broadcast"}
        << "scan asks each station of --stations in turn; it takes no --station or --broadcast.";
    QTest::newRow("stations upside down")
        << QStringList{"scan", "--stations", "9-5"}
        << "--stations \"9-5\" is not a list of stations. Enter stations and ranges from 1 to "
           "247, each station once, e.g. 3,7,11-20 or 1-247.";
    QTest::newRow("stations outside the commands that ask stations")
        << QStringList{"set", "--stations", "1-5", "led", "on"}
        << "--stations belongs to read, watch, scan, apply and calibrate.";
    // Refused although station 3 is in the list: the two options are never merged, even when they
    // overlap.
    QTest::newRow("stations and a station")
        << QStringList{"watch", "--stations", "3,7", "--station", "3"}
        << "--stations and --station ask different stations: give one of them.";
    QTest::newRow("stations and broadcast")
        << QStringList{"read", "--stations", "3,7", "--broadcast"}
        << "--stations and --broadcast ask different stations: give one of them.";
    QTest::newRow("count outside watch, assign and scan --health")
        << QStringList{"read", "--count", "5"}
        << "--count belongs to watch, assign and scan --health.";
    QTest::newRow("count with a scan that polls nothing")
        << QStringList{"scan", "--count", "5"}
        << "--count belongs to watch, assign and scan --health.";
    QTest::newRow("health outside scan")
        << QStringList{"watch", "--health"} << "--health belongs to scan.";
    QTest::newRow("station list with 0")
        << QStringList{"apply", "p", "--stations", "0-3"}
        << "--stations \"0-3\" is not a list of stations. Enter stations and ranges from 1 to "
           "247, each station once, e.g. 3,7,11-20 or 1-247.";
    // The repeat is hidden in a range: 1-5 brings in 3 a second time.
    QTest::newRow("station listed twice")
        << QStringList{"apply", "p", "--stations", "3,1-5"}
        << "--stations \"3,1-5\" is not a list of stations. Enter stations and ranges from 1 to "
           "247, each station once, e.g. 3,7,11-20 or 1-247.";
    QTest::newRow("apply by broadcast")
        << QStringList{"--broadcast", "--yes", "apply", "p"}
        << "apply never broadcasts: it talks to each sensor by its own station. To change every "
           "sensor on the line at once, use velmor --broadcast --yes set WHAT VALUE.";
    QTest::newRow("assign without its first address")
        << QStringList{"assign"}
        << "assign needs --first N: the address the first sensor gets (1-247); the next gets "
           "N+1, and so on.";
    // The count includes the first address, so the last one is 240 + 9 - 1 = 248, one past the
    // limit. A count of 8 would end exactly at 247.
    QTest::newRow("assign past 247") << QStringList{"assign", "--first", "240", "--count", "9"}
                                     << "--first 240 --count 9 runs past address 247.";
    QTest::newRow("assign at a station")
        << QStringList{"assign", "--first", "11", "--station", "1"}
        << "assign finds the sensor on the line at any station; it takes no --station.";
    // The file name's ending chooses the format, so an ending that is neither .csv nor .jsonl
    // leaves nothing to choose.
    QTest::newRow("record of no known kind")
        << QStringList{"apply", "p", "--record", "box.txt"}
        << "--record \"box.txt\": name the file .csv for CSV or .jsonl for JSON Lines (one object "
           "a line).";
    QTest::newRow("record outside commissioning")
        << QStringList{"read", "--record", "r.csv"}
        << "--record belongs to assign, apply and calibrate.";
    QTest::newRow("calibrate what") << QStringList{"calibrate", "pressure", "--reference", "1"}
                                    << "calibrate \"pressure\": calibrate temperature or humidity.";
    QTest::newRow("calibrate without a reference")
        << QStringList{"calibrate", "humidity", "--stations", "3"}
        << "calibrate needs --reference: the reference instrument's reading, one for all "
           "(--reference 23.4) or one per station (--reference 11=23.4,12=23.6).";
    // 11-13 means 11, 12 and 13, and 13 has no reading. With the next row this shows that
    // per-station references must match the stations exactly, with none missing and none left
    // over.
    QTest::newRow("a station without its reference")
        << QStringList{"calibrate", "temperature", "--stations",
                       "11-13",     "--reference", "11=23.4,12=23.5"}
        << "--reference names no reading for station 13.";
    QTest::newRow("a reference for no station asked")
        << QStringList{"calibrate", "temperature", "--stations",
                       "11",        "--reference", "11=23.4,14=23.5"}
        << "--reference names station 14, which is not among the stations to calibrate.";
    QTest::newRow("count 0") << QStringList{"watch", "--count", "0"}
                             << "--count \"0\" is not a count. Enter a whole number from 1.";
    // Hours are no unit, although the limit is stated in hours; longer times are given in minutes.
    QTest::newRow("every in hours") << QStringList{"watch", "--every", "1h"}
                                    << "--every \"1h\" is not a time. Enter e.g. 1s, 500ms, 2.5s "
                                       "or 1m, up to 24 hours (0 polls as fast as the line "
                                       "allows).";
    // A bare 100 could mean milliseconds, seconds or minutes, a factor of up to 60000 apart, so it
    // is refused and not guessed at.
    QTest::newRow("every without its unit")
        << QStringList{"watch", "--every", "100"}
        << "--every \"100\" needs a unit: 100ms, 100s or 100m (0 polls as fast as the line "
           "allows).";
    // The limit here is 255, where --stations stops at 247, so a sensor with an address between
    // them can still be reached by --station.
    QTest::newRow("station beyond 255")
        << QStringList{"read", "--station", "256"}
        << "--station \"256\" is out of range: a station is 1\u2013255, or 0 with --broadcast.";
    QTest::newRow("station no number")
        << QStringList{"read", "--station", "x"}
        << "--station \"x\" is not a number: a station is 1\u2013255, or 0 with --broadcast.";
    QTest::newRow("force outside set")
        << QStringList{"read", "--force"} << "--force belongs to set address.";
    // The counterpart of the negative values accepted in optionsAnywhere: the letter after the
    // dash makes it an option.
    QTest::newRow("a dash and a letter is an option")
        << QStringList{"set", "temp-offset", "-x"} << "unknown option -x.";
    QTest::newRow("timeout 0") << QStringList{"read", "--timeout", "0"}
                               << "--timeout \"0\" is not a time-out. Enter the milliseconds to "
                                  "wait for each answer, from 1 to 600000.";
    QTest::newRow("frame gap under 3.5 characters")
        << QStringList{"read", "--frame-gap", "3"}
        << "--frame-gap \"3\" is not a silence between frames. Enter characters from 3.5 to 100, "
           "in steps of 0.1: Modbus keeps 3.5 at the least.";
    QTest::newRow("format") << QStringList{"read", "--format", "xml"}
                            << "--format \"xml\" is not a format. Enter text, csv or json.";
    QTest::newRow("find with words")
        << QStringList{"find", "now"} << "find takes no words: \"now\".";
    // The mode words are matched by case, so RTS is not taken for rts.
    QTest::newRow("rs485 mode unknown")
        << QStringList{"read", "--rs485", "RTS"}
        << "--rs485 \"RTS\" is not a direction control. Enter auto (the adapter switches by "
           "itself), rts, rts-inverted or kernel.";
    QTest::newRow("rs485 delay beyond 100 ms")
        << QStringList{"read", "--rs485", "rts", "--rs485-delay-after", "101"}
        << "--rs485-delay-after \"101\" is not a delay. Enter the milliseconds, from 0 to 100.";
    // No --rs485 is given, so the mode is the default auto, and a delay has nothing to apply to.
    QTest::newRow("rs485 delay with auto")
        << QStringList{"read", "--rs485-delay-before=2"}
        << "--rs485-delay-before belongs to --rs485 rts, rts-inverted or kernel: with auto the "
           "adapter switches by itself.";
    QTest::newRow("ports with words")
        << QStringList{"ports", "all"} << "ports takes no words: \"all\".";
}

void CliUnitsTest::refusedOptions() {
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    // An accepted command line has an empty error, so a row that is no longer refused fails here
    // as well.
    QCOMPARE(QString::fromStdString(parse(args).error), error);
}

void CliUnitsTest::stationLists_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("stations"); // empty: refused
    QTest::newRow("one") << "7" << QList<int>{7};
    QTest::newRow("a range") << "1-4" << QList<int>{1, 2, 3, 4};
    // The list keeps the order given, which is the order the test expects back, and is not sorted.
    QTest::newRow("list and range, in the order given")
        << "11-13,3,7" << QList<int>{11, 12, 13, 3, 7};
    // The empty list does not mean refused in this row: the test handles 1-247 by itself, so that
    // 247 numbers need not be written out.
    QTest::newRow("the whole line") << "1-247" << QList<int>{};
    QTest::newRow("a range of one") << "5-5" << QList<int>{5};
    QTest::newRow("a station twice") << "3,7,3" << QList<int>{};
    // Stations 4 and 5 lie in both ranges, which counts as listing them twice.
    QTest::newRow("ranges that overlap") << "1-5,4-8" << QList<int>{};
    QTest::newRow("upside down") << "9-5" << QList<int>{};
    QTest::newRow("0 is broadcast, no station") << "0,3" << QList<int>{};
    // One station too many refuses the whole range; it is not cut off at 247.
    QTest::newRow("beyond 247") << "240-248" << QList<int>{};
    QTest::newRow("an empty item") << "3,,7" << QList<int>{};
    QTest::newRow("a trailing comma") << "3,7," << QList<int>{};
    QTest::newRow("an open range") << "3-" << QList<int>{};
    QTest::newRow("not a number") << "3,x" << QList<int>{};
    // Nothing is rounded in a list, unlike the single --station, where 0.4 becomes 0.
    QTest::newRow("a fraction") << "3.5" << QList<int>{};
}

void CliUnitsTest::stationLists() {
    QFETCH(QString, text);
    QFETCH(QList<int>, stations);
    const auto parsed = parseStationList(text.toStdString());
    // Has to return before the comparison below, which would take this row's empty list for a
    // refusal. With repeats refused, 247 entries ending in 247 are enough to check.
    if (text == "1-247") {
        QVERIFY(parsed);
        QCOMPARE(parsed->size(), std::size_t(247));
        QCOMPARE(int(parsed->back()), 247);
        return;
    }
    // The result is empty when the text is refused, and that must match the row's empty list
    // exactly.
    QCOMPARE(bool(parsed), !stations.isEmpty());
    if (parsed)
        QCOMPARE(QList<int>(parsed->begin(), parsed->end()), stations);

    // As --stations of each command that takes it.
    for (const char* command : {"read", "watch", "scan"}) {
        const ParsedOptions p = parse({command, "--stations", text});
        QCOMPARE(p.error.empty(), !stations.isEmpty());
        if (parsed)
            QCOMPARE(p.options.stations, *parsed);
    }
}

void CliUnitsTest::durations_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("ms"); // -1: refused
    QTest::newRow("seconds") << "1s" << qint64(1000);
    QTest::newRow("bare number needs its unit") << "2" << qint64(-1);
    // Zero is the same length in every unit, so it is the one number that needs none.
    QTest::newRow("bare zero") << "0" << qint64(0);
    QTest::newRow("fraction") << "2.5s" << qint64(2500);
    QTest::newRow("milliseconds") << "250ms" << qint64(250);
    QTest::newRow("minutes") << "1m" << qint64(60000);
    QTest::newRow("zero with a unit") << "0s" << qint64(0);
    // The digit before the dot may be left out: 0.2 × 1000 = 200 ms.
    QTest::newRow("leading dot") << ".2s" << qint64(200);
    // A negative time is refused; the -1 here is the table's mark for that, not a length of -1 ms.
    QTest::newRow("negative") << "-1s" << qint64(-1);
    QTest::newRow("unit only") << "ms" << qint64(-1);
    QTest::newRow("empty") << "" << qint64(-1);
    QTest::newRow("letters") << "1x" << qint64(-1);
}

void CliUnitsTest::durations() {
    QFETCH(QString, text);
    QFETCH(qint64, ms);
    const auto parsed = parseDuration(text.toStdString());
    // A refusal becomes -1 so that one comparison serves both kinds of row. A parsed 0 stays 0 and
    // so is kept apart from a refusal.
    QCOMPARE(parsed ? qint64(*parsed) : qint64(-1), ms);
}

// The words column holds raw 16-bit registers as the sensor sends them; the other two columns are
// what a person and a JSON reader get. Tenths, numbers and rates are bare in JSON, while words
// stand in quotes.
void CliUnitsTest::valuesAsShown_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QList<int>>("words");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("json");
    QTest::newRow("temperature") << "temperature" << QList<int>{250} << "25.0"
                                 << "25.0";
    // Registers are signed tenths: 0xFFF4 is 65524 - 65536 = -12, shown as -1.2.
    QTest::newRow("small negative") << "temperature" << QList<int>{0xFFF4} << "-1.2"
                                    << "-1.2";
    // 0xFFFB is -5. Dividing by 10 leaves a whole part of 0, which has no sign of its own, so the
    // minus must be carried separately or this would show as 0.5.
    QTest::newRow("minus a half") << "temp-offset" << QList<int>{0xFFFB} << "-0.5"
                                  << "-0.5";
    // For a measured value, 0xF800 (-2048) marks that there is no reading. JSON then gets null, so
    // a program does not take -204.8 for a humidity.
    QTest::newRow("no reading") << "humidity" << QList<int>{0xF800} << "no reading"
                                << "null";
    // The same word as in the row above, but an offset is a setting and not a measurement, so the
    // mark does not apply and -2048 is shown as tenths.
    QTest::newRow("an offset of -2048 is a number")
        << "temp-offset" << QList<int>{0xF800} << "-204.8"
        << "-204.8";
    // 0x8000 is -32768, the one 16-bit value whose positive counterpart does not fit in 16 bits,
    // so a sign change made in that width would go wrong.
    QTest::newRow("lowest register") << "temperature" << QList<int>{0x8000} << "-3276.8"
                                     << "-3276.8";
    // 300 does not fit in one byte; reading only the low byte would show 44.
    QTest::newRow("address whole word") << "address" << QList<int>{300} << "300"
                                        << "300";
    // Only the low byte counts for this field: 0x0105 is 261 as a whole word, but 5 is shown.
    QTest::newRow("auto-send-time low byte") << "auto-send-time" << QList<int>{0x0105} << "5"
                                             << "5";
    // The low byte, 5, is an index counted from 0: 300, 600, 1200, 2400, 4800, 9600.
    QTest::newRow("baud low byte") << "baud" << QList<int>{0x0105} << "9600"
                                   << "9600";
    QTest::newRow("baud 43000 as the list has it") << "baud" << QList<int>{8} << "43000"
                                                   << "43000";
    // The list ends at index 11, 115200. An index past it is shown as it came and not as an error,
    // and it is quoted in JSON because it is no longer a rate.
    QTest::newRow("baud beyond the list") << "baud" << QList<int>{12} << "index 12"
                                          << "\"index 12\"";
    QTest::newRow("led other value") << "led" << QList<int>{2} << "value 2"
                                     << "\"value 2\"";
    QTest::newRow("blink off") << "blink" << QList<int>{0} << "off"
                               << "\"off\"";
    // The register's value and its name differ: 0 is shown as 1. It is a word of the table, not a
    // number, hence the quotes in JSON.
    QTest::newRow("protocol 1") << "protocol" << QList<int>{0} << "1"
                                << "\"1\"";
    // The first register is the high half: 0x0135 × 65536 + 0x2641 = 20250624 + 9793 = 20260417.
    // Swapping the halves would give a quite different id.
    QTest::newRow("id high word first") << "id" << QList<int>{0x0135, 0x2641} << "20260417"
                                        << "20260417";
    // The top bit belongs to the number, so the two halves must be joined as unsigned 32-bit; a
    // signed result would be negative.
    QTest::newRow("id top bit") << "id" << QList<int>{0x8000, 0} << "2147483648"
                                << "2147483648";
}

void CliUnitsTest::valuesAsShown() {
    QFETCH(QString, what);
    QFETCH(QList<int>, words);
    QFETCH(QString, text);
    QFETCH(QString, json);
    const Reading* r = reading(what.toStdString());
    // An unknown name gives a null pointer, so a misspelt row fails here before the pointer is
    // used.
    QVERIFY(r);
    // Through a reply frame, as the line delivers it.
    velmor::Frame reply{1, 3, static_cast<std::uint8_t>(2 * words.size())};
    // The header before this holds station 1, function 3 and the byte count, two for each
    // register. Modbus sends the high byte of a register first, so 0xFFF4 goes in as FF, F4.
    for (int w : words) {
        reply.push_back(static_cast<std::uint8_t>(w >> 8));
        reply.push_back(static_cast<std::uint8_t>(w & 0xFF));
    }
    // Two zero bytes take the place of the CRC that ends a Modbus RTU frame. The CRC is not worked
    // out here, so valueOf has to read the data without checking it.
    reply.push_back(0);
    reply.push_back(0);
    const Value v = valueOf(*r, reply);
    QCOMPARE(QString::fromStdString(v.text), text);
    QCOMPARE(QString::fromStdString(v.json), json);
}

void CliUnitsTest::csvAndJsonEscaping() {
    QCOMPARE(QString::fromStdString(velmor::csvField("a,b")), QString("\"a,b\""));
    // A quote inside a field is doubled and the field is put in quotes, as CSV readers expect. A
    // field with nothing special in it, as in the next check, stays bare.
    QCOMPARE(QString::fromStdString(velmor::csvField("say \"hi\"")), QString("\"say \"\"hi\"\"\""));
    QCOMPARE(QString::fromStdString(velmor::csvField("plain")), QString("plain"));
    QCOMPARE(QString::fromStdString(jsonString("a\"b\\c\n\x01")),
             QString("\"a\\\"b\\\\c\\n\\u0001\""));

    char* buffer = nullptr;
    std::size_t size = 0;
    // Gives RowWriter a real FILE to write to while the text collects in memory. The buffer
    // belongs to the test, which frees it at the end.
    std::FILE* out = open_memstream(&buffer, &size);
    RowWriter rows(Format::Csv, out);
    // A cell with no text still gives its column a name in the header and leaves its place empty,
    // so the row reads "3,". The header comes from the first row and is written only once,
    // although two rows follow.
    rows.write({numberCell("station", "3"), Cell{"id", {}, {}, false}});
    rows.write({numberCell("station", "7"), wordCell("id", "x,y")});
    // The buffer and its size are only certain to be up to date after a flush or close, so closing
    // must come before the comparison.
    std::fclose(out);
    QCOMPARE(QString::fromUtf8(buffer, qsizetype(size)), QString("station,id\n3,\n7,\"x,y\"\n"));
    std::free(buffer);
}

void CliUnitsTest::isoTimeHasOffset() {
    qputenv("TZ", "Asia/Kolkata"); // +05:30, a zone with minutes
    // The C library keeps its own copy of the zone, so it has to be told to read TZ again after
    // each change.
    tzset();
    // Time 0 is midnight UTC, so a zone 5 hours 30 minutes ahead shows 05:30. The minutes matter:
    // an offset worked out in whole hours would pass in most zones but not in this one.
    QCOMPARE(QString::fromStdString(velmor::csvTime(0)), QString("1970-01-01T05:30:00.000+05:30"));
    // TZ is left at UTC from here on, for every slot that runs later.
    qputenv("TZ", "UTC");
    tzset();
    // The argument is in milliseconds: 1700000000 seconds give the date and time, and the last 123
    // become the fraction. UTC is written as +00:00, not as Z.
    QCOMPARE(QString::fromStdString(velmor::csvTime(1700000000123)),
             QString("2023-11-14T22:13:20.123+00:00"));
}

// The bash completion's and the help's word lists are written by hand;
// they offer what the sensor's table has, in its order.
void CliUnitsTest::completionOffersTheTable_data() {
    QTest::addColumn<QString>("after"); // the list is the first after this text
    QTest::addColumn<QStringList>("words");
    QStringList writable;
    for (const velmor::Field& f : velmor::writableFields())
        writable << text(f.name);
    QTest::newRow("--rate") << "--rate)" << sensorRates();
    // The word all is no reading of the table, so it is added by hand, in the first place, where
    // the script has it.
    QTest::newRow("read") << "read)" << QStringList{"all"} + readableNames();
    QTest::newRow("set") << "== set ]]" << writable;
    QTest::newRow("set baud") << "baud)" << settableWords("baud");
    // The script serves both fields from one branch with one list.
    QTest::newRow("set led, auto-send") << "led | auto-send)" << settableWords("led");
    QTest::newRow("set blink") << "blink)" << settableWords("blink");
    QTest::newRow("set protocol") << "protocol)" << settableWords("protocol");
    // One shared list is right only while both fields accept the same words; if the table ever
    // gives them different ones, this fails and the script needs two branches.
    QCOMPARE(settableWords("auto-send"), settableWords("led"));
}

void CliUnitsTest::completionOffersTheTable() {
    QFETCH(QString, after);
    QFETCH(QStringList, words);
    QFile file(QStringLiteral(VELMOR_COMPLETION));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString script = QString::fromUtf8(file.readAll());
    // Takes the first place where the text occurs, so each text in the table must not appear
    // earlier in the script in some other role.
    const qsizetype at = script.indexOf(after);
    QVERIFY2(at >= 0, qPrintable(after));
    // The search starts at the place found above and takes the nearest compgen word list after it.
    // If a branch lost its list, the next branch's would be taken, and the comparison below is
    // what shows it.
    const QRegularExpressionMatch list =
        QRegularExpression(QStringLiteral("compgen -W \"([^\"]*)\"")).match(script, at);
    QVERIFY(list.hasMatch());
    // Splits at every single space, so a doubled, leading or trailing space in the script gives an
    // empty word and fails, as does a different order.
    QCOMPARE(list.captured(1).split(QLatin1Char(' ')), words);
}

void CliUnitsTest::helpOffersTheTable() {
    // simplified() turns each run of spaces and line breaks into one space, so the help may be
    // wrapped and indented freely without breaking the search.
    const QString help = QString::fromStdString(helpText()).simplified();
    const QStringList rates = sensorRates();
    // Builds a field as the help writes it: the name, a space, then its settable words joined by
    // bars.
    auto choices = [](const char* name) {
        return QString::fromLatin1(name) + QLatin1Char(' ') +
               settableWords(name).join(QLatin1Char('|'));
    };
    // The closing parts matter: contains() would still succeed if the help had extra entries at
    // the end, but ", all" after the readings and the comma after the rates must follow the last
    // entry directly. The number of rates comes from the table too, so adding a rate also asks for
    // a new count in the help.
    for (const QString& part :
         {readableNames().join(QStringLiteral(", ")) + QStringLiteral(", all"),
          QStringLiteral("baud ") + rates.join(QLatin1Char(' ')) + QLatin1Char(','),
          QStringLiteral("each of the %1 rates").arg(rates.size()), choices("led"),
          choices("blink"), choices("auto-send"), choices("protocol")})
        QVERIFY2(help.contains(part), qPrintable(part));
}

// Runs without any application object, since nothing here needs an event loop.
QTEST_APPLESS_MAIN(CliUnitsTest)
#include "tst_cli_units.moc"
