// velmor run as a process against velmor-sim on a pseudo-terminal, with
// mbpoll as an independent master where a value must be seen from outside.
#include "tests/sim/sim_fixture.h"
#include "tests/support/program_run.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>
#include <csignal>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace simtest;

namespace {

// Has to be a macro: a failing QVERIFY2 returns from the function around it, which must be the
// test itself. The reason the simulator did not start becomes the failure message.
#define REQUIRE_SIM(sim) QVERIFY2((sim).started(), qPrintable((sim).startError()))
// Skips the test when mbpoll is missing, by returning from it, so it stands at the top before a
// simulator is started. The do-while makes it one statement that takes a semicolon and cannot
// capture a following else.
#define REQUIRE_MBPOLL()                                                                           \
    do {                                                                                           \
        if (!mbpollAvailable())                                                                    \
            QSKIP("mbpoll is not installed");                                                      \
    } while (0)

using velmor::test::Run;

// Adds no port of its own. The tests of COM names call it directly, as they need to leave --port
// out or give a name that the environment maps to a device.
Run runVelmor(const QStringList& args, const QProcessEnvironment& env = {}) {
    return velmor::test::runProgram(QStringLiteral(VELMOR_CLI_PATH), args, env);
}

// velmor on the simulator's line, with the options before the command.
Run velmorOn(const Sim& sim, QStringList args) {
    // A test may name another --port in args: it then comes second, and the rows for a missing
    // device and for /dev/null count on the later one winning.
    return runVelmor(QStringList{"--port", sim.path()} + args);
}

// Empty pieces are dropped, so the line end after the last row does not count as a row. Blank
// lines in the output go unnoticed for the same reason.
QStringList lines(const QString& text) {
    return text.split('\n', Qt::SkipEmptyParts);
}

// For tests that compare exact values or use short timeouts. Those about answer times pass
// --steady alone, so that a reply still takes its time on the wire.
const QStringList kQuiet{"--steady", "--no-delay"};

} // namespace

// Each test, and each row of a _data function, starts its own simulator and runs velmor one or
// more times against it. The simulator keeps the sensor's state between those runs, and its log
// shows what really reached the line. Exit codes are part of what is tested: 0 done, 1 the sensor
// did not answer or refused, 2 a wrong command line, 3 the port cannot be used, 4 find met several
// sensors, 5 the address is taken.
class CliLineTest : public QObject {
    Q_OBJECT

private slots:
    void readsEachValue_data();
    void readsEachValue();
    void readAllInEveryFormat();
    void setsAndReadsBack_data();
    void setsAndReadsBack();
    void setAddressAndBaudMoveTheSensor();
    void badValuesSendNothing_data();
    void badValuesSendNothing();
    void exitStatuses_data();
    void exitStatuses();
    void portInUse();
    void comPortsMapAsInTheWindow();
    void findsAtEachRate_data();
    void findsAtEachRate();
    void findReportsNotFound();
    void scanFindsTwoSensors();
    void scanOfTheWholeLine();
    void slowSensorIsFound();
    void watchSeveralStations();
    void severalStations_data();
    void severalStations();
    void watchCounts();
    void noAddressTakenTwice();
    void everyAnswerOfABroadcastIsTold();
    void watchEndsCleanlyOnInterrupt();
    void scanEndsAtOnceOnInterrupt();
    void verboseShowsFrames();
};

// The text column leaves out the value's name. The json column is the bare token as it must be
// printed, with quotes where it is a string, since the test compares characters and not parsed
// values.
void CliLineTest::readsEachValue_data() {
    QTest::addColumn<QStringList>("simFlags");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("json");
    QTest::newRow("temperature") << QStringList{"--temperature", "23.5"} << QStringList{}
                                 << "temperature"
                                 << "23.5 °C"
                                 << "23.5";
    QTest::newRow("negative temperature")
        << QStringList{"--temperature", "-1.2"} << QStringList{} << "temperature"
        << "-1.2 °C"
        << "-1.2";
    // A sensor without a reading still answers, so the run succeeds: text says so in words and
    // JSON has null, not a number that could pass for a temperature.
    QTest::newRow("temperature no reading")
        << QStringList{"--temperature", "error"} << QStringList{} << "temperature"
        << "no reading"
        << "null";
    QTest::newRow("humidity") << QStringList{"--humidity", "40"} << QStringList{} << "humidity"
                              << "40.0 %RH"
                              << "40.0";
    QTest::newRow("humidity no reading")
        << QStringList{"--humidity", "error"} << QStringList{} << "humidity"
        << "no reading"
        << "null";
    // The simulator flag moves the sensor and the velmor option asks it there; both must agree or
    // there is no answer. The baud row pairs --baud with --rate in the same way.
    QTest::newRow("address") << QStringList{"--station", "200"} << QStringList{"--station", "200"}
                             << "address"
                             << "200"
                             << "200";
    // More than 255, so both bytes of the register count.
    QTest::newRow("update-time") << QStringList{"--update-time", "600"} << QStringList{}
                                 << "update-time"
                                 << "600 s"
                                 << "600";
    QTest::newRow("baud") << QStringList{"--baud", "19200"} << QStringList{"--rate", "19200"}
                          << "baud"
                          << "19200"
                          << "19200";
    QTest::newRow("temp-offset") << QStringList{"--temp-offset", "-1.2"} << QStringList{}
                                 << "temp-offset"
                                 << "-1.2 °C"
                                 << "-1.2";
    QTest::newRow("humidity-offset")
        << QStringList{"--humidity-offset", "12.7"} << QStringList{} << "humidity-offset"
        << "12.7 %RH"
        << "12.7";
    // Choices are JSON strings, quotes included, while measured values and times are bare numbers.
    QTest::newRow("led off") << QStringList{"--led", "0"} << QStringList{} << "led"
                             << "off"
                             << "\"off\"";
    QTest::newRow("led on") << QStringList{"--led", "1"} << QStringList{} << "led"
                            << "on"
                            << "\"on\"";
    QTest::newRow("blink") << QStringList{"--blink-mode", "2"} << QStringList{} << "blink"
                           << "mode2"
                           << "\"mode2\"";
    QTest::newRow("auto-send") << QStringList{"--auto-send", "1"} << QStringList{} << "auto-send"
                               << "on"
                               << "\"on\"";
    QTest::newRow("auto-send-time")
        << QStringList{"--auto-send-time", "30"} << QStringList{} << "auto-send-time"
        << "30 s"
        << "30";
    // The sensor stores the protocol counted from 0 and velmor names it counted from 1, so a
    // stored 2 reads as 3. It is a choice and so a string in JSON.
    QTest::newRow("protocol index 2 is protocol 3")
        << QStringList{"--protocol", "2"} << QStringList{} << "protocol"
        << "3"
        << "\"3\"";
    // The largest value of 32 bits, 2^32 - 1. Read as a signed number it would come out as -1.
    QTest::newRow("id, all 32 bits") << QStringList{"--id", "4294967295"} << QStringList{} << "id"
                                     << "4294967295"
                                     << "4294967295";
}

void CliLineTest::readsEachValue() {
    QFETCH(QStringList, simFlags);
    QFETCH(QStringList, options);
    QFETCH(QString, what);
    QFETCH(QString, text);
    QFETCH(QString, json);
    Sim sim(kQuiet + simFlags);
    REQUIRE_SIM(sim);

    const Run plain = velmorOn(sim, options + QStringList{"read", what});
    QVERIFY2(plain.exitCode == 0, qPrintable(plain.describe()));
    // simplified() folds runs of spaces on both sides, so the padding between name and value is
    // not tested here.
    QCOMPARE(plain.out.simplified(), (what + " " + text).simplified());

    const Run asJson = velmorOn(sim, options + QStringList{"--format", "json", "read", what});
    QVERIFY2(asJson.exitCode == 0, qPrintable(asJson.describe()));
    // Looks at the printed characters: 40.0 must keep its decimal, which a parser would drop. The
    // value asked for is the last member, hence the closing brace.
    QVERIFY2(asJson.out.trimmed().endsWith("\"" + what + "\":" + json + "}"),
             qPrintable(asJson.out));
    QJsonParseError error;
    // The ending alone does not prove the line well-formed, so it is parsed as well.
    const QJsonDocument doc = QJsonDocument::fromJson(asJson.out.toUtf8(), &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(asJson.out));
    QVERIFY(doc.object().contains(what));
}

void CliLineTest::readAllInEveryFormat() {
    REQUIRE_MBPOLL();
    // A negative temperature shows that the sign survives in each format. The ID is 12345678 in
    // hexadecimal, so its two registers differ and swapping them would give another number.
    Sim sim(kQuiet + QStringList{"--station", "17", "--temperature", "-3.5", "--id", "305419896"});
    REQUIRE_SIM(sim);
    // A value written by another master is what velmor reads.
    QCOMPARE(mbpoll(sim.path(), 9600, 17, {"-t", "4", "-r", "2"}, {"42"}).exitCode, 0);

    const Run text = velmorOn(sim, {"--station", "17", "read"});
    QVERIFY2(text.exitCode == 0, qPrintable(text.describe()));
    const QStringList textLines = lines(text.out);
    // One line for each of the 13 readable values. CSV and JSON count 14, because they carry the
    // station as well.
    QCOMPARE(textLines.size(), 13);

    const Run csv = velmorOn(sim, {"--station", "17", "--format", "csv", "read", "all"});
    QVERIFY2(csv.exitCode == 0, qPrintable(csv.describe()));
    const QStringList csvLines = lines(csv.out);
    QCOMPARE(csvLines.size(), 2);
    const QStringList header = csvLines[0].split(',');
    const QStringList row = csvLines[1].split(',');
    // Both sizes are checked before the loop below indexes the row by the header's positions.
    QCOMPARE(header.size(), 14);
    QCOMPARE(row.size(), 14);
    QCOMPARE(header[0], QString("station"));

    const Run json = velmorOn(sim, {"--station", "17", "--format", "json", "read"});
    QVERIFY2(json.exitCode == 0, qPrintable(json.describe()));
    QCOMPARE(lines(json.out).size(), 1);
    const QJsonObject object = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QCOMPARE(object.size(), 14);

    // The three say the same, value by value.
    QCOMPARE(row[0], QString("17"));
    QCOMPARE(object["station"].toInt(), 17);
    // Starts at 1 to pass over the station, which has no line in the text. Column i therefore
    // belongs to text line i - 1.
    for (int i = 1; i < header.size(); ++i) {
        const QString name = header[i];
        QVERIFY2(textLines[i - 1].startsWith(name + " "), qPrintable(textLines[i - 1]));
        QVERIFY2(textLines[i - 1].contains(" " + row[i]), qPrintable(textLines[i - 1]));
        const QJsonValue v = object[name];
        // A JSON number has lost its printed form, so it is written again with as many decimals as
        // the CSV cell has: one when there is a point, as in -3.5, otherwise none. The 'f' format
        // keeps a long ID such as 305419896 from turning into an exponent.
        const QString fromJson =
            v.isString() ? v.toString()
                         : QString::number(v.toDouble(), 'f', row[i].contains('.') ? 1 : 0);
        QCOMPARE(fromJson, row[i]);
    }
    QCOMPARE(object["temperature"].toDouble(), -3.5);
    QCOMPARE(object["update-time"].toInt(), 42);
    // Compared as a double, which holds any 32-bit integer exactly.
    QCOMPARE(object["id"].toDouble(), 305419896.0);
}

// The shown column is the value as velmor prints it back, which can differ from the value typed.
// reg is the register's number as it stands in the frames: baud is 3 here and 00 03 on the wire.
void CliLineTest::setsAndReadsBack_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("raw"); // as mbpoll reads it, signed
    // All 16 bits are set, which mbpoll, reading signed numbers, shows as -1.
    QTest::newRow("update-time") << "update-time"
                                 << "65535"
                                 << "65535 s" << 2 << -1;
    // Offsets are stored in tenths. 1.25 is 12.5 tenths, halfway between 12 and 13, and goes to
    // the even 12, so the sensor reads back 1.2.
    QTest::newRow("temp-offset, half to even") << "temp-offset"
                                               << "1.25"
                                               << "1.2 °C" << 4 << 12;
    // The lowest offset, -128 tenths. The sign has to fill the whole register, FF80: with 0080
    // mbpoll would read 128.
    QTest::newRow("temp-offset lowest") << "temp-offset"
                                        << "-12.8"
                                        << "-12.8 °C" << 4 << -128;
    QTest::newRow("humidity-offset") << "humidity-offset"
                                     << "12.7"
                                     << "12.7 %RH" << 5 << 127;
    QTest::newRow("led off") << "led"
                             << "off"
                             << "off" << 6 << 0;
    QTest::newRow("blink mode1") << "blink"
                                 << "mode1"
                                 << "mode1" << 7 << 1;
    QTest::newRow("auto-send on") << "auto-send"
                                  << "on"
                                  << "on" << 14 << 1;
    QTest::newRow("auto-send-time") << "auto-send-time"
                                    << "255"
                                    << "255 s" << 15 << 255;
    // Sent as 1, one less than the name, the reverse of the reading in readsEachValue.
    QTest::newRow("protocol 2") << "protocol"
                                << "2"
                                << "2" << 16 << 1;
}

// Checks a write from three sides: velmor's own read-back, the raw register as mbpoll sees it, and
// a new velmor process. If velmor scaled a value wrongly in both directions, its own two answers
// would agree and mbpoll's would not.
void CliLineTest::setsAndReadsBack() {
    REQUIRE_MBPOLL();
    QFETCH(QString, what);
    QFETCH(QString, value);
    QFETCH(QString, shown);
    QFETCH(int, reg);
    QFETCH(int, raw);
    Sim sim(kQuiet);
    REQUIRE_SIM(sim);

    const Run set = velmorOn(sim, {"set", what, value});
    QVERIFY2(set.exitCode == 0, qPrintable(set.describe()));
    // %2 stands twice and both are filled. The two-argument arg() replaces in one pass, so the %
    // of an inserted "%RH" is not taken for a marker.
    QCOMPARE(set.out.trimmed(),
             QString("%1 set to %2: the sensor reads back %2.").arg(what, shown));
    QCOMPARE(mbpoll(sim.path(), 9600, 1, {"-t", "4", "-r", QString::number(reg)}).values,
             QList<int>{raw});
    const Run read = velmorOn(sim, {"read", what});
    QCOMPARE(read.out.simplified(), (what + " " + shown).simplified());

    // Sends the same value once more: a register that already holds it must still be reported as
    // taken.
    const Run json = velmorOn(sim, {"--format", "json", "set", what, value});
    QVERIFY2(json.exitCode == 0, qPrintable(json.describe()));
    const QJsonObject row = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QCOMPARE(row["what"].toString(), what);
    QCOMPARE(row["took"].toBool(), true);
    QCOMPARE(row["station"].toInt(), 1);
}

// Both settings change how the sensor is reached, so each step has to use the station and rate
// left by the one before: 1 at 9600, 9 at 9600, 9 at 56000, 9 at 57600, and back to 9600. The
// order of the runs cannot be changed.
void CliLineTest::setAddressAndBaudMoveTheSensor() {
    REQUIRE_MBPOLL();
    Sim sim(kQuiet);
    REQUIRE_SIM(sim);

    const Run address = velmorOn(sim, {"set", "address", "9"});
    QVERIFY2(address.exitCode == 0, qPrintable(address.describe()));
    // The ID shows that the answer at the new address comes from the same sensor and not from
    // another one there.
    QVERIFY2(address.out.contains("the sensor with ID 20260417 now answers as station 9"),
             qPrintable(address.out));
    // Register 1 holds the address, and it is read here by asking the new station.
    QCOMPARE(mbpoll(sim.path(), 9600, 9, {"-t", "4", "-r", "1"}).values, QList<int>{9});

    const Run baud = velmorOn(sim, {"--station", "9", "set", "baud", "56000"});
    QVERIFY2(baud.exitCode == 0, qPrintable(baud.describe()));
    QCOMPARE(baud.out.trimmed(), QString("baud set to 56000: the sensor now talks at 56000 baud "
                                         "(read back at that rate). Use --rate 56000 from now "
                                         "on."));
    // The read-back really went over the line at the new rate: station 9, function 03, register 3,
    // one register. The echo of the write alone would not prove the change.
    QVERIFY(sim.log().contains("rx 56000 09 03 00 03 00 01"));
    QCOMPARE(velmorOn(sim, {"--station", "9", "--rate", "56000", "read", "baud"}).out.simplified(),
             QString("baud 56000"));
    // At the old rate the sensor must be silent now. The short timeout keeps this expected failure
    // from slowing the test.
    const Run old = velmorOn(sim, {"--station", "9", "--timeout", "100", "read", "baud"});
    QCOMPARE(old.exitCode, 1);

    // mbpoll has no 56000 baud; at 57600 it sees the sensor too.
    const Run faster = velmorOn(sim, {"--station", "9", "--rate", "56000", "set", "baud", "57600"});
    QVERIFY2(faster.exitCode == 0, qPrintable(faster.describe()));
    // The register holds a position and not a rate: counted from 1, 57600 is the tenth of the
    // eleven rates that velmor lists.
    QCOMPARE(mbpoll(sim.path(), 57600, 9, {"-t", "4", "-r", "3"}).values, QList<int>{10});

    // The sensor's new rate and station are where velmor finds it again.
    const Run back = velmorOn(
        sim, {"--station", "9", "--rate", "57600", "--format", "csv", "set", "baud", "9600"});
    QVERIFY2(back.exitCode == 0, qPrintable(back.describe()));
    // sent and read_back are both rates, not register values, and the station is the one that
    // still answers after the change.
    QCOMPARE(lines(back.out),
             QStringList({"station,what,sent,read_back,took", "9,baud,9600,9600,yes"}));
}

// Values just past a limit stand beside plainly wrong ones, and each message is compared whole, so
// a change of wording in velmor has to be made here too.
void CliLineTest::badValuesSendNothing_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    // The command line's own words: its names and ranges, never a caption
    // of the window or its full-width brackets.
    const QString nothing = " Nothing was sent.\n";
    QTest::newRow("address not a number")
        << QStringList{"set", "address", "300x"}
        << "velmor: \"300x\" is not a whole number: address must be 1\u2013247." + nothing;
    QTest::newRow("address 300") << QStringList{"set", "address", "300"}
                                 << "velmor: \"300\" is out of range: address must be 1\u2013247." +
                                        nothing;
    // One past the highest address. It would still fit in a byte, so the range has to be checked
    // by itself.
    QTest::newRow("address 248") << QStringList{"set", "address", "248"}
                                 << "velmor: \"248\" is out of range: address must be 1\u2013247." +
                                        nothing;
    QTest::newRow("update-time 10s")
        << QStringList{"set", "update-time", "10s"}
        << "velmor: \"10s\" is not a whole number: update-time must be 0\u201365535." + nothing;
    // One past the highest value of a 16-bit register. Cut to 16 bits it would be sent as 0.
    QTest::newRow("update-time")
        << QStringList{"set", "update-time", "65536"}
        << "velmor: \"65536\" is out of range: update-time must be 0\u201365535." + nothing;
    // 12.75 is 127.5 tenths, which rounds to the even 128, one above the highest 127. It is
    // refused and not lowered to 12.7.
    QTest::newRow("temp-offset 12.75")
        << QStringList{"set", "temp-offset", "12.75"}
        << "velmor: \"12.75\" is out of range: temp-offset must be -12.8 to 12.7." + nothing;
    QTest::newRow("temp-offset -13")
        << QStringList{"set", "temp-offset", "-13"}
        << "velmor: \"-13\" is out of range: temp-offset must be -12.8 to 12.7." + nothing;
    QTest::newRow("humidity-offset")
        << QStringList{"set", "humidity-offset", "abc"}
        << "velmor: \"abc\" is not a number: humidity-offset must be -12.8 to 12.7." + nothing;
    // The comma gets its own advice. Reading just the part before it would set 1 where 1.5 was
    // meant.
    QTest::newRow("temp-offset with a decimal comma")
        << QStringList{"set", "temp-offset", "1,5"}
        << "velmor: \"1,5\" is not a number: use \".\" as the decimal point; temp-offset must be "
           "-12.8 to 12.7." +
               nothing;
    QTest::newRow("baud 43000")
        << QStringList{"set", "baud", "43000"}
        << "velmor: \"43000\" is no choice: baud must be one of 300, 600, 1200, 2400, 4800, "
           "9600, 19200, 38400, 56000, 57600 or 115200." +
               nothing;
    QTest::newRow("led") << QStringList{"set", "led", "bright"}
                         << "velmor: \"bright\" is no choice: led must be on or off." + nothing;
    QTest::newRow("blink") << QStringList{"set", "blink", "3"}
                           << "velmor: \"3\" is no choice: blink must be off, mode1 or mode2." +
                                  nothing;
    // An empty argument is still an argument: it has its own message and must not count as off.
    QTest::newRow("auto-send") << QStringList{"set", "auto-send", ""}
                               << "velmor: no value: auto-send must be on or off." + nothing;
    // A value that starts with a minus sign must reach the range check and not be taken for an
    // option.
    QTest::newRow("auto-send-time")
        << QStringList{"set", "auto-send-time", "-1"}
        << "velmor: \"-1\" is out of range: auto-send-time must be 0\u2013255." + nothing;
    QTest::newRow("protocol") << QStringList{"set", "protocol", "4"}
                              << "velmor: \"4\" is no choice: protocol must be 1, 2 or 3." +
                                     nothing;
    // The station to ask may go up to 255, although set address ends at 247. This one is an error
    // in an option, so the message ends with the hint at --help and not with the words that
    // nothing was sent.
    QTest::newRow("request station")
        << QStringList{"--station", "256", "set", "led", "on"}
        << "velmor: --station \"256\" is out of range: a station is 1\u2013255, or 0 with "
           "--broadcast.\nTry 'velmor --help'.\n";
}

void CliLineTest::badValuesSendNothing() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    Sim sim(kQuiet);
    REQUIRE_SIM(sim);
    const Run run = velmorOn(sim, args);
    // 2 means the command line was wrong, whatever the sensor would have said.
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.err, message);
    QVERIFY(run.out.isEmpty());
    // Stronger than the message's own words: no frame reached the simulator, and as the next check
    // shows the port was not even opened. Values must therefore be checked before the port is
    // touched.
    QVERIFY2(!sim.log().contains("rx "), qPrintable(sim.log()));
    QVERIFY2(!sim.log().contains("client opened"), qPrintable(sim.log()));
}

// The message is the whole of standard error, so an empty one demands silence there. %DEV% stands
// for the simulator's device, whose name is not known until it runs.
void CliLineTest::exitStatuses_data() {
    QTest::addColumn<QStringList>("simFlags");
    QTest::addColumn<QStringList>("args"); // %PORT% is the simulator's device
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("done") << QStringList{} << QStringList{"read", "temperature"} << 0 << "";
    QTest::newRow("no answer") << QStringList{"--silent"}
                               << QStringList{"--timeout", "200", "read", "temperature"} << 1
                               << "velmor: temperature: station 1 did not answer within 200 ms "
                                  "at 9600 baud on %DEV%.\n";
    // The sensor is there and answers as station 1, so asking station 2 must look the same as a
    // dead line.
    QTest::newRow("another station")
        << QStringList{} << QStringList{"--station", "2", "--timeout", "200", "read", "id"} << 1
        << "velmor: id: station 2 did not answer within 200 ms at 9600 baud on %DEV%.\n";
    // A refusal is an answer: it comes without waiting for the timeout and names the Modbus
    // exception in words.
    QTest::newRow("refused") << QStringList{"--exception", "2"} << QStringList{"read", "humidity"}
                             << 1
                             << "velmor: humidity: station 1 refused: exception 02: illegal data "
                                "address.\n";
    QTest::newRow("set refused") << QStringList{"--exception", "4"}
                                 << QStringList{"set", "led", "off"} << 1
                                 << "velmor: led: station 1 refused: exception 04: device "
                                    "failure.\n";
    // Damaged answers are told apart from silence, as they point to the wiring or to several
    // sensors talking at once. The next row does the same for the echo of a write.
    QTest::newRow("damaged answer")
        << QStringList{"--bad-crc"} << QStringList{"--timeout", "200", "read", "temperature"} << 1
        << "velmor: temperature: an answer came with a wrong checksum: check wiring and "
           "termination, or several sensors answering address 0.\n";
    QTest::newRow("damaged echo")
        << QStringList{"--bad-crc"} << QStringList{"--timeout", "200", "set", "led", "off"} << 1
        << "velmor: led: an answer came with a wrong checksum: check wiring and termination, or "
           "several sensors answering address 0.\n";
    // The sensor at 7 is the second one, so its ID is one above that of station 3. velmor asks the
    // new address before it writes; exit code 5 is kept apart from the other failures.
    QTest::newRow("address taken")
        << QStringList{"--station", "3,7"} << QStringList{"--station", "3", "set", "address", "7"}
        << 5
        << "velmor: address 7 is taken: the sensor with ID 20260418 answers there. Nothing was "
           "sent. Pick a free address (velmor scan lists those in use), or add --force to send "
           "it anyway.\n";
    QTest::newRow("unknown command") << QStringList{} << QStringList{"get", "temperature"} << 2
                                     << "velmor: unknown command \"get\": read, set, find, scan, "
                                        "watch, assign, apply or calibrate.\nTry 'velmor "
                                        "--help'.\n";
    QTest::newRow("unknown value to read")
        << QStringList{} << QStringList{"read", "pressure"} << 2
        << "velmor: \"pressure\" is nothing velmor can read. Enter any of temperature, humidity, "
           "address, update-time, baud, temp-offset, humidity-offset, led, blink, auto-send, "
           "auto-send-time, protocol, id, or all.\n";
    // The ID can be read but not written, so this list is shorter than the one for read: it also
    // lacks temperature and humidity.
    QTest::newRow("read-only value") << QStringList{} << QStringList{"set", "id", "5"} << 2
                                     << "velmor: \"id\" cannot be set. Enter one of address, "
                                        "update-time, temp-offset, humidity-offset, baud, led, "
                                        "blink, auto-send, protocol, auto-send-time.\n";
    // Address 0 reaches every sensor on the line, so the number by itself is not enough.
    QTest::newRow("station 0 without --broadcast")
        << QStringList{} << QStringList{"--station", "0", "read"} << 2
        << "velmor: --station 0 is broadcast: every sensor on the line answers and obeys. Add "
           "--broadcast to mean it.\nTry 'velmor --help'.\n";
    // Reading by broadcast needs one confirmation and writing needs two. The next row adds --yes
    // and passes without a word on standard error.
    QTest::newRow("broadcast set without --yes")
        << QStringList{} << QStringList{"--broadcast", "set", "led", "off"} << 2
        << "velmor: set to station 0 changes every sensor on the line at once. Add --yes to mean "
           "it.\nTry 'velmor --help'.\n";
    QTest::newRow("broadcast set with --yes")
        << QStringList{} << QStringList{"--broadcast", "--yes", "set", "led", "off"} << 0 << "";
    QTest::newRow("rate no sensor has")
        << QStringList{} << QStringList{"--rate", "14400", "read"} << 2
        << "velmor: --rate \"14400\" is not a rate of the sensor. "
           "Enter one of 300, 600, 1200, 2400, 4800, 9600, 19200, "
           "38400, 56000, 57600, 115200.\nTry 'velmor --help'.\n";
    // This --port comes after the simulator's and takes its place. The reason in brackets is the
    // system's own text for the failed open.
    QTest::newRow("missing device")
        << QStringList{} << QStringList{"--port", "/dev/velmor-none", "read"} << 3
        << "velmor: /dev/velmor-none does not exist: is the adapter "
           "unplugged? (No such file or directory)\n";
    // /dev/null opens without trouble and fails later, at the terminal calls that set the baud
    // rate.
    QTest::newRow("no serial device")
        << QStringList{} << QStringList{"--port", "/dev/null", "read"} << 3
        << "velmor: /dev/null is not a serial device: it takes no "
           "baud rate. (Inappropriate ioctl for device)\n";
}

void CliLineTest::exitStatuses() {
    QFETCH(QStringList, simFlags);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, message);
    Sim sim(kQuiet + simFlags);
    REQUIRE_SIM(sim);
    const Run run = velmorOn(sim, args);
    QCOMPARE(run.exitCode, status);
    // replace() changes the string it is called on, so it works on a copy of the expected message.
    QCOMPARE(run.err, QString(message).replace("%DEV%", sim.path()));
    // With status 1 something may already have been printed before the failure. The other errors
    // stop velmor before it has a result, so standard output must be empty.
    if (status != 0)
        QVERIFY2(status == 1 || run.out.isEmpty(), qPrintable(run.out));
}

void CliLineTest::portInUse() {
    // TIOCEXCL does not hold back a process with root's rights, so the second open would succeed
    // and there would be nothing to test.
    if (geteuid() == 0)
        QSKIP("root opens a device held for exclusive use anyway");
    Sim sim(kQuiet);
    REQUIRE_SIM(sim);
    RawPort holder;
    QVERIFY(holder.open(sim.path(), 9600));
    // From here on other opens of this terminal fail as busy. The holder has to stay open until
    // velmor has run, or no process could be named as the one using it.
    QVERIFY(ioctl(holder.fd(), TIOCEXCL) == 0);
    const Run run = velmorOn(sim, {"read", "temperature"});
    QCOMPARE(run.exitCode, 3);
    // The window's words: who holds it, and no dialout advice.
    QVERIFY2(run.err.contains(" is in use by "), qPrintable(run.err));
    // Advice about group rights would mislead here, since the user may open the device and it is
    // merely taken.
    QVERIFY2(!run.err.contains("dialout"), qPrintable(run.err));
    // The mark sits on the terminal itself and not on one descriptor, so it is taken off again
    // before the simulator ends.
    ioctl(holder.fd(), TIOCNXCL);
}

void CliLineTest::comPortsMapAsInTheWindow() {
    Sim sim(kQuiet);
    REQUIRE_SIM(sim);
    // Built on the system's environment, so that velmor runs as usual and just the COM mappings
    // differ.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VELMOR_COM5", sim.path());
    const Run mapped = runVelmor({"--port", "COM5", "read", "temperature"}, env);
    QVERIFY2(mapped.exitCode == 0, qPrintable(mapped.describe()));
    QVERIFY(mapped.out.startsWith("temperature"));
    // The default port is COM1, as in the window.
    env.insert("VELMOR_COM1", sim.path());
    // With no --port at all, the answer can come only through the mapping of COM1.
    QCOMPARE(runVelmor({"read", "address"}, env).out.simplified(), QString("address 1"));

    // A COM number with no device: the advice is --port, not the window's
    // environment variable.
    env.remove("VELMOR_COM20");
    const Run none = runVelmor({"--port", "COM20", "read"}, env);
    // No device can be found for the name, which counts as a port error (3) and not as a wrong
    // command line (2).
    QCOMPARE(none.exitCode, 3);
    QVERIFY2(none.err.contains("COM20 stands for no device: "), qPrintable(none.err));
    QVERIFY2(none.err.contains("Name the device with --port, e.g. --port /dev/ttyUSB0."),
             qPrintable(none.err));
    // The equals sign matters: it would appear in the advice to set the variable, while the bare
    // name might be used elsewhere.
    QVERIFY2(!none.err.contains("VELMOR_COM20="), qPrintable(none.err));

    env.insert("VELMOR_COM5", "/dev/velmor-none");
    // Typed in small letters, the name still finds its mapping, and the message gives it in
    // capitals with the device behind it.
    const Run missing = runVelmor({"--port", "com5", "read"}, env);
    QCOMPARE(missing.exitCode, 3);
    QCOMPARE(missing.err, QString("velmor: COM5 (/dev/velmor-none) does "
                                  "not exist: is the adapter unplugged? (No such file or "
                                  "directory)\n"));
}

void CliLineTest::findsAtEachRate_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("station");
    // 300 and 600 baud answers take longer on the wire than the window's
    // 300 ms steps; the simulator delays each reply by its wire time.
    QTest::newRow("300") << 300 << 1;
    // Station 12 is 0C in the frames and 247 is F7, so the rows also test the hexadecimal letters
    // looked for in the log. 247 is the highest address a sensor can be given.
    QTest::newRow("600") << 600 << 12;
    QTest::newRow("56000") << 56000 << 247;
    QTest::newRow("115200") << 115200 << 5;
}

void CliLineTest::findsAtEachRate() {
    QFETCH(int, rate);
    QFETCH(int, station);
    // --no-delay is left out on purpose: at 300 baud the reply must really take its time, or a
    // window that is too short would go unnoticed.
    Sim sim({"--steady", "--baud", QString::number(rate), "--station", QString::number(station),
             "--id", "123456"});
    REQUIRE_SIM(sim);
    // Neither rate nor station is given; velmor has to find out both.
    const Run run = velmorOn(sim, {"find"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
    QCOMPARE(run.out, QString("found: %1 baud, station %2, ID 123456\n").arg(rate).arg(station));
    // Progress: every rate up to the one that answered, slowest first.
    const QStringList progress = lines(run.err);
    // The search stops at the rate that answered, so that rate must be in the last line of
    // progress. In the row for 300 the first line is also the last.
    QVERIFY2(progress.last().startsWith(QString("find: %1 baud").arg(rate)), qPrintable(run.err));
    QVERIFY(progress.last().endsWith(QString("answered by station %1").arg(station)));
    // The window is the wire time plus 100 ms. The request has 8 bytes and the reply with five
    // registers 15: 23 bytes of 10 bits at 300 baud take 766.7 ms, which gives 867 rounded up.
    QVERIFY(progress.first().startsWith("find: 300 baud, waiting 867 ms for every answer"));
    // Only the probe is broadcast; the ID is asked of the station found.
    QVERIFY(sim.log().contains(QString("rx %1 00 03 00 00 00 05 84 18").arg(rate)));
    // The station is written as two hexadecimal digits, 12 as 0C. toUpper() also raises the log's
    // own "rx", which is then put back.
    QVERIFY(sim.log().contains(QString("rx %1 %2 03 00 11 00 02")
                                   .arg(rate)
                                   .arg(station, 2, 16, QChar('0'))
                                   .toUpper()
                                   .replace("RX", "rx")));

    // Options are accepted after the command as well. This is a second full search, as nothing is
    // remembered from the first.
    const Run csv = velmorOn(sim, {"find", "--format", "csv"});
    QCOMPARE(lines(csv.out),
             QStringList({"rate,station,id", QString("%1,%2,123456").arg(rate).arg(station)}));
}

void CliLineTest::findReportsNotFound() {
    Sim sim(kQuiet + QStringList{"--silent"});
    REQUIRE_SIM(sim);
    // The timeout applies to each rate, so a short one keeps eleven silent rates quick.
    const Run run = velmorOn(sim, {"--timeout", "30", "find"});
    QCOMPARE(run.exitCode, 1);
    // One line of progress for each of the eleven rates and the final message.
    QCOMPARE(lines(run.err).size(), 11 + 1);
    QVERIFY2(run.err.endsWith("velmor: not found: no sensor answered at any of the 11 rates on " +
                              sim.path() +
                              ". Check the power, the A/B wiring (try A and B swapped), the common "
                              "ground and the termination; --verbose shows every byte.\n"),
             qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
}

void CliLineTest::scanFindsTwoSensors() {
    Sim sim({"--steady", "--baud", "115200", "--station", "3,7"});
    REQUIRE_SIM(sim);
    // Here --rate, --timeout and --format follow the command. Sixty milliseconds are ample at
    // 115200 baud and keep the ten unused addresses quick.
    const Run run = velmorOn(sim, {"scan", "--rate", "115200", "--stations", "1-12", "--timeout",
                                   "60", "--format", "csv"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
    QCOMPARE(lines(run.out), QStringList({"station,id", "3,20260417", "7,20260418"}));
    // In the range 1-12 station 11 is also the eleventh asked, and both sensors have been found by
    // then. The time left varies, so it is not compared.
    QVERIFY2(run.err.contains("scan: station 11 (11 of 12), 2 found, about "), qPrintable(run.err));
    QVERIFY(run.err.contains(" left\n"));
    QVERIFY(run.err.contains("scan: 2 sensors found on stations 1-12 at 115200 baud"));
    // Each station in turn, never a broadcast.
    const QString log = sim.log();
    QVERIFY(!log.contains("rx 115200 00 "));
    // Stations after 7 must be asked too: finding a sensor does not end the scan. 00 11 is the
    // first of the two registers that hold the ID.
    for (int s = 1; s <= 12; ++s)
        QVERIFY(log.contains(QString("rx 115200 %1 03 00 11 00 02")
                                 .arg(s, 2, 16, QChar('0'))
                                 .toUpper()
                                 .replace("RX", "rx")));

    // No rate is given, so this scan runs at 9600 and says so. Finding nothing is a failure with
    // exit code 1.
    const Run none = velmorOn(sim, {"scan", "--stations", "1-2", "--timeout", "30"});
    QCOMPARE(none.exitCode, 1);
    QVERIFY(none.err.endsWith("velmor: no sensor answered on stations 1-2 at 9600 baud.\n"));
}

// Stations 1-247 with three sensors, at the default options but the rate:
// every one found, none twice. (Its time against the listening floor is
// bench/run's cli-scan goal.)
void CliLineTest::scanOfTheWholeLine() {
    Sim sim({"--steady", "--baud", "115200", "--station", "3,7,11"});
    REQUIRE_SIM(sim);
    // Without --stations the scan covers 1-247, and without --timeout velmor sets its own window.
    // An ID request of 8 bytes and its reply of 9 take 1.5 ms at 115200 baud; with 20 ms added and
    // rounded up, that is the 22 ms expected below.
    const Run run = velmorOn(sim, {"--rate", "115200", "--format", "csv", "scan"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
    // The whole output is compared, so a sensor listed twice or out of order fails as well.
    QCOMPARE(lines(run.out),
             QStringList({"station,id", "3,20260417", "7,20260418", "11,20260419"}));
    QVERIFY2(run.err.contains("scan: 3 sensors found on stations 1-247 at 115200 baud in "),
             qPrintable(run.err));
    // Learnt from the first answer: the floor of the wire time + 20 ms.
    QVERIFY2(run.err.contains("(answer window 22 ms; the slowest answer "), qPrintable(run.err));
    // F7 is 247: the scan went on to the last address.
    QVERIFY(sim.log().contains("rx 115200 F7 03 00 11 00 02"));
}

// A sensor that answers in 150 ms misses the first window (the wire time
// + 100 ms): its answer comes while the next station is asked, is told
// late, and the window grows so that the next sensor answers in it.
void CliLineTest::slowSensorIsFound() {
    // Station 3 must come before 7, so that the late answer of the first can widen the window for
    // the second.
    Sim sim({"--steady", "--station", "3,7", "--turnaround", "150"});
    REQUIRE_SIM(sim);
    const Run run = velmorOn(sim, {"scan", "--stations", "1-8"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
    const QStringList found = lines(run.out);
    QCOMPARE(found.size(), 2);
    // The 118 ms are 17 bytes of 10 bits at 9600 baud, 17.7 ms, plus 100 ms, rounded up. The
    // answer time itself varies from run to run, so any number is accepted for it.
    QVERIFY2(
        QRegularExpression(
            R"(^station   3  ID 20260417  \(slow: answered in \d+ ms, after its 118 ms window\)$)")
            .match(found[0])
            .hasMatch(),
        qPrintable(found[0]));
    // An ordinary line without the note in brackets: by now the window was long enough.
    QCOMPARE(found[1], QString("station   7  ID 20260418"));
    QVERIFY2(run.err.contains("velmor: station 3 answered after its answer window ("),
             qPrintable(run.err));
    QVERIFY2(!run.err.contains("station 7 answered after"), qPrintable(run.err));

    // Set outright, the window does not grow: the second is slow too.
    const Run fixed = velmorOn(sim, {"scan", "--stations", "2-8", "--timeout", "100"});
    // Late answers still count as found, so the scan succeeds although both sensors missed their
    // window.
    QVERIFY2(fixed.exitCode == 0, qPrintable(fixed.describe()));
    QCOMPARE(lines(fixed.out).size(), 2);
    QVERIFY2(fixed.err.contains("station 7 answered after its answer window ("),
             qPrintable(fixed.err));
    // The word "set" tells a window given by the user from one that velmor has learnt.
    QVERIFY2(fixed.err.contains("(answer window 100 ms, set)"), qPrintable(fixed.err));
}

// Several stations in turn: a row per station and poll, each naming its
// station, alike in JSON and CSV.
void CliLineTest::watchSeveralStations() {
    Sim sim(kQuiet + QStringList{"--station", "3,7,11", "--temperature", "21.5"});
    REQUIRE_SIM(sim);
    // An interval of 0 polls without a pause, so the nine rows come quickly.
    const Run json = velmorOn(
        sim, {"watch", "--stations", "3,7,11", "--count", "3", "--every", "0", "--format", "json"});
    QVERIFY2(json.exitCode == 0, qPrintable(json.describe()));
    const QStringList rows = lines(json.out);
    QCOMPARE(rows.size(), 9);
    for (int i = 0; i < rows.size(); ++i) {
        const QJsonObject row = QJsonDocument::fromJson(rows[i].toUtf8()).object();
        // QJsonObject returns its keys sorted, so this list is alphabetical and says nothing about
        // the order in which they are printed.
        QCOMPARE(row.keys(), QStringList({"humidity", "note", "station", "temperature", "time"}));
        // The stations are polled in turn, not three times each in a row: row 4 is station 7
        // again, as 4 % 3 = 1.
        QCOMPARE(row["station"].toInt(), (QList<int>{3, 7, 11})[i % 3]);
        QCOMPARE(row["temperature"].toDouble(), 21.5);
        // Present but null when there is nothing to tell, so each row has the same members.
        QVERIFY(row["note"].isNull());
    }
    // Given as 11,3, the stations must be polled in that order and not sorted.
    const Run csv = velmorOn(
        sim, {"watch", "--stations", "11,3", "--count", "2", "--every", "0", "--format", "csv"});
    QCOMPARE(csv.exitCode, 0);
    QStringList stations;
    // mid(1) leaves out the heading row; the station is the second column.
    for (const QString& row : lines(csv.out).mid(1))
        stations << row.split(',').at(1);
    QCOMPARE(stations, QStringList({"11", "3", "11", "3"}));
    const Run text = velmorOn(sim, {"watch", "--stations", "3,7", "--count", "1"});
    QCOMPARE(lines(text.out).size(), 2);
    QVERIFY2(lines(text.out).at(1).contains("  station 7  21.5 °C  "), qPrintable(text.out));
}

// The rows column counts lines on standard output, a CSV heading included. An empty list of keys
// skips the look into the first JSON row.
void CliLineTest::severalStations_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("err");      // found on standard error ("": nothing there)
    QTest::addColumn<QStringList>("keys"); // of the first JSON row, when given
    QTest::newRow("read, all answer")
        << QStringList{"--format", "json", "read", "--stations", "3,7", "temperature"} << 0 << 2
        << "" << QStringList{"station", "temperature"};
    // A silent station makes read fail, but the values of the others are still printed: two rows
    // for three stations.
    QTest::newRow("read, one silent")
        << QStringList{"--timeout", "50", "read", "--stations", "3,5,7", "temperature"} << 1 << 2
        << "velmor: temperature: station 5 did not answer within 50 ms" << QStringList{};
    // Unlike read, watch gives the silent station a row as well, so that each poll is complete:
    // the heading and three rows.
    QTest::newRow("watch, one silent")
        << QStringList{"--timeout",  "50",  "--format", "csv", "watch",
                       "--stations", "3-5", "--count",  "1"}
        << 1 << 1 + 3 << "humidity: station 4 did not answer within 50 ms" << QStringList{};
    QTest::newRow("scan, none there")
        << QStringList{"scan", "--stations", "4-6,8"} << 1 << 0
        << "velmor: no sensor answered on stations 4-6,8 at 9600 baud." << QStringList{};
    // Progress goes to standard error even when all is well. Stations 1-8 leave out the sensor at
    // 11, so two are polled.
    QTest::newRow("scan --health")
        << QStringList{"--format", "json", "scan", "--stations", "1-8", "--health", "--count", "3"}
        << 0 << 2 << "scan: polling 2 sensors 3 times"
        << QStringList{"answers", "damaged",  "id",       "late",       "median_ms", "no_answers",
                       "note",    "refusals", "requests", "slowest_ms", "station"};
}

void CliLineTest::severalStations() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(int, rows);
    QFETCH(QString, err);
    QFETCH(QStringList, keys);
    Sim sim(kQuiet + QStringList{"--station", "3,7,11"});
    REQUIRE_SIM(sim);
    const Run run = velmorOn(sim, args);
    QCOMPARE(run.exitCode, status);
    QCOMPARE(lines(run.out).size(), rows);
    if (!err.isEmpty())
        QVERIFY2(run.err.contains(err), qPrintable(run.err));
    else
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    if (!keys.isEmpty()) {
        const QJsonObject first = QJsonDocument::fromJson(lines(run.out).at(0).toUtf8()).object();
        QCOMPARE(first.keys(), keys);
        QCOMPARE(first["station"].toInt(), 3);
        if (keys.contains("requests")) { // three polls of two requests, all answered
            QCOMPARE(first["requests"].toInt(), 6);
            QCOMPARE(first["answers"].toInt(), 6);
            QVERIFY(first["median_ms"].isDouble() && first["slowest_ms"].isDouble());
        }
    }
}

// Times differ from run to run, so they are checked for form and distance, and the other cells
// exactly.
void CliLineTest::watchCounts() {
    Sim sim(kQuiet + QStringList{"--temperature", "21.5", "--humidity", "48"});
    REQUIRE_SIM(sim);
    const Run csv = velmorOn(sim, {"watch", "--count", "3", "--every", "100ms", "--format", "csv"});
    QVERIFY2(csv.exitCode == 0, qPrintable(csv.describe()));
    const QStringList rows = lines(csv.out);
    // The heading and three polls. --count ends the run by itself, without a signal.
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[0], QString("time,station,temperature,humidity,note"));
    QList<QDateTime> times;
    for (int i = 1; i < rows.size(); ++i) {
        const QStringList cells = rows[i].split(',');
        // split() keeps the empty piece after the last comma, which is the note. The values have
        // one decimal, so 48 is printed as 48.0.
        QCOMPARE(cells.mid(1), QStringList({"1", "21.5", "48.0", ""}));
        const QDateTime t = QDateTime::fromString(cells[0], Qt::ISODateWithMs);
        QVERIFY2(t.isValid(), qPrintable(cells[0]));
        // The date parser also takes shorter forms. The pattern demands three digits of
        // milliseconds and an explicit offset from UTC, so that rows stay clear when clocks
        // change.
        QVERIFY2(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$)")
                     .match(cells[0])
                     .hasMatch(),
                 qPrintable(cells[0]));
        times << t;
    }
    // Polls keep their pace: about 100 ms apart, never sooner.
    for (int i = 1; i < times.size(); ++i)
        QVERIFY(times[i - 1].msecsTo(times[i]) >= 95);

    // 0 needs no unit, where the run above gave 100ms.
    const Run json = velmorOn(sim, {"watch", "--count", "2", "--every", "0", "--format", "json"});
    QCOMPARE(json.exitCode, 0);
    for (const QString& line : lines(json.out)) {
        const QJsonObject row = QJsonDocument::fromJson(line.toUtf8()).object();
        QCOMPARE(row["temperature"].toDouble(), 21.5);
        QCOMPARE(row["humidity"].toDouble(), 48.0);
    }
    QCOMPARE(lines(json.out).size(), 2);

    // Text rows carry the station as CSV and JSON do, one station or many.
    const Run text = velmorOn(sim, {"watch", "--count", "1"});
    QCOMPARE(text.exitCode, 0);
    // The whole line has to match, its end included, so a note or a second row would fail.
    QVERIFY2(
        QRegularExpression(R"(^\S+  station 1  21\.5 °C  48\.0 %RH\n$)").match(text.out).hasMatch(),
        qPrintable(text.out));
}

// Five sensors on one line: an address already in use is never given to a
// second one, and when --force does it the read-back says so.
void CliLineTest::noAddressTakenTwice() {
    // 14 is named first and so has the ID 20260417; the sensor at 3 has 20260418, the one the
    // refusal must name.
    Sim sim(kQuiet + QStringList{"--station", "14,3"});
    REQUIRE_SIM(sim);
    const Run taken = velmorOn(sim, {"--station", "14", "set", "address", "3"});
    QCOMPARE(taken.exitCode, 5);
    QVERIFY2(taken.err.contains("address 3 is taken: the sensor with ID 20260418 answers there"),
             qPrintable(taken.err));
    // 0E is 14 and 06 the function that writes one register, here register 1, the address. The
    // check for a sensor at 3 has to come before any such frame.
    QVERIFY2(!sim.log().contains(" 0E 06 00 01"), qPrintable(sim.log())); // no write went out

    const Run free = velmorOn(sim, {"--station", "14", "--format", "json", "set", "address", "9"});
    QVERIFY2(free.exitCode == 0, qPrintable(free.describe()));
    const QJsonObject row = QJsonDocument::fromJson(free.out.toUtf8()).object();
    // The row names the station that answers now, 9, and not the 14 that was asked.
    QCOMPARE(row["station"].toInt(), 9);
    QCOMPARE(row["took"].toBool(), true);

    // Continues from the step before: the sensor is at 9 and has to be asked there.
    const Run forced = velmorOn(sim, {"--station", "9", "--force", "set", "address", "3"});
    // The write was made this time, but the result is still the exit code for a taken address, so
    // a script sees that two sensors now share it.
    QCOMPARE(forced.exitCode, 5);
    QVERIFY2(forced.err.contains("address 3 is taken twice"), qPrintable(forced.err));
}

// A broadcast read must go on listening after the first answer, or the second sensor would stay
// unnoticed and its value would be lost.
void CliLineTest::everyAnswerOfABroadcastIsTold() {
    Sim sim(kQuiet + QStringList{"--station", "3,7", "--temperature", "21.5"});
    REQUIRE_SIM(sim);
    const Run read = velmorOn(sim, {"--broadcast", "--format", "json", "read", "temperature"});
    QVERIFY2(read.exitCode == 0, qPrintable(read.describe()));
    const QStringList rows = lines(read.out);
    // One row per sensor and not one per request.
    QCOMPARE(rows.size(), 2);
    QList<int> stations;
    for (const QString& line : rows) {
        const QJsonObject row = QJsonDocument::fromJson(line.toUtf8()).object();
        QCOMPARE(row["temperature"].toDouble(), 21.5);
        stations << row["station"].toInt();
    }
    // The order is that of the answers, with the station that sent each one and not the 0 that was
    // asked.
    QCOMPARE(stations, (QList<int>{3, 7}));
    QVERIFY2(read.err.contains("2 sensors answered the broadcast: stations 3 and 7."),
             qPrintable(read.err));

    // In text the station is added to each line, as otherwise the two equal values could not be
    // told apart.
    const Run text = velmorOn(sim, {"--broadcast", "read", "temperature"});
    QCOMPARE(lines(text.out), QStringList({"temperature      21.5 °C (station 3)",
                                           "temperature      21.5 °C (station 7)"}));

    const Run find = velmorOn(sim, {"find"});
    // Both sensors are printed, yet find fails with a code of its own, because its result is meant
    // to be a single sensor.
    QCOMPARE(find.exitCode, 4);
    QCOMPARE(lines(find.out), QStringList({"found: 9600 baud, station 3, ID 20260417",
                                           "found: 9600 baud, station 7, ID 20260418"}));
    QVERIFY2(find.err.contains("find needs one sensor on the line"), qPrintable(find.err));
}

void CliLineTest::watchEndsCleanlyOnInterrupt() {
    Sim sim(kQuiet);
    REQUIRE_SIM(sim);
    QProcess process;
    // Five seconds between polls are longer than the two allowed for ending below, so velmor
    // cannot pass by just waiting for the next poll.
    process.start(QStringLiteral(VELMOR_CLI_PATH),
                  {"--port", sim.path(), "watch", "--every", "5s"});
    QVERIFY(process.waitForStarted());
    // The first row shows that velmor has polled and is now in its pause, where the signal should
    // reach it.
    QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 5000);
    QVERIFY(process.readLine().contains("25.0 °C"));
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    // Ends at once, not at the next poll, with its port closed behind it.
    QVERIFY(process.waitForFinished(2000));
    // Tells a caught signal from a death by SIGINT. For watch the interrupt is the usual way to
    // end, so the exit code is 0.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // The simulator learns of the close a little later, so its log is waited for and not read at
    // once. The new run after it shows that the line can be used again.
    QVERIFY(sim.waitForLog("client closed the port (0 open)"));
    const Run again = velmorOn(sim, {"read", "temperature"});
    QCOMPARE(again.exitCode, 0);
}

// Ctrl-C ends a scan at once, with what it found.
void CliLineTest::scanEndsAtOnceOnInterrupt() {
    // --no-delay is left out, and 244 addresses remain after station 3. Even at 38 ms each (17.7
    // ms on the wire and 20 ms more) they would take about 9 seconds, so an end within two seconds
    // comes from the signal.
    Sim sim({"--steady", "--station", "3"});
    REQUIRE_SIM(sim);
    QProcess process;
    process.start(QStringLiteral(VELMOR_CLI_PATH), {"--port", sim.path(), "scan"});
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 5000);
    // The sensor is printed as soon as it is found and not with the summary, so the test knows
    // when to interrupt.
    QCOMPARE(process.readLine(), QByteArray("station   3  ID 20260417\n"));
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    QVERIFY(process.waitForFinished(2000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // Unlike watch, a scan that is broken off has not done its work, so it exits with 1 although
    // it found a sensor.
    QCOMPARE(process.exitCode(), 1);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // The summary still comes after the interrupt and names the whole range asked for.
    QVERIFY2(err.contains("velmor: interrupted.\nscan: 1 sensor found on stations 1-247"),
             qPrintable(err));
}

void CliLineTest::verboseShowsFrames() {
    Sim sim(kQuiet);
    REQUIRE_SIM(sim);
    const Run run = velmorOn(sim, {"--verbose", "read", "temperature"});
    QCOMPARE(run.exitCode, 0);
    // Station 01, function 03, from register 00 00, one register, then the checksum. The reply has
    // two data bytes, 00 FA, which is 250 tenths or 25.0 °C.
    QCOMPARE(run.err, QString("send 9600 baud: 01 03 00 00 00 01 84 0A\n"
                              "recv: 01 03 02 00 FA 38 07\n"));
    // -v is the short form of --verbose. Station 2 does not exist, and register 00 06 is the led.
    const Run silent = velmorOn(sim, {"-v", "--timeout", "50", "--station", "2", "read", "led"});
    // The whole text is compared, so the order counts: the frame sent, the wait that ended, then
    // the error message.
    QCOMPARE(silent.err, QString("send 9600 baud: 02 03 00 06 00 01 64 38\n"
                                 "no answer within 50 ms\n"
                                 "velmor: led: station 2 did not answer within 50 ms at 9600 "
                                 "baud on " +
                                 sim.path() + ".\n"));
    QCOMPARE(silent.exitCode, 1);
}

// Needs no display. The application object it creates provides the event loop for QProcess and for
// the waiting macros.
QTEST_GUILESS_MAIN(CliLineTest)
#include "tst_cli_line.moc"
