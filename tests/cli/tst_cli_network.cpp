// velmor through the network transports, as a process, on 127.0.0.1: ser2net
// raw and telnet with RFC 2217 in front of velmor-sim's pseudo-terminal,
// velmor-sim as its own Modbus TCP gateway, pymodbus as an independent Modbus
// TCP server, and scripted peers for a server that closes mid-request.
#include "tests/serial/network_peers.h"
#include "tests/sim/sim_fixture.h"
#include "tests/support/program_run.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <memory>

using namespace simtest;
using nettest::Ser2net;

namespace {

// A macro and not a function, because QVERIFY2 leaves a failed test by returning from the function
// it stands in; inside a helper it would leave only the helper and the test would go on without
// its peer. The argument is expanded twice, so it should be a named object, not an expression that
// creates one.
#define REQUIRE(fixture) QVERIFY2((fixture).started(), qPrintable((fixture).startError()))

using velmor::test::Run;

Run runVelmor(const QStringList& args, const QProcessEnvironment& env = {}) {
    return velmor::test::runProgram(QStringLiteral(VELMOR_CLI_PATH), args, env);
}

using nettest::ModbusTcp;
using nettest::RawTcp;
using nettest::Rfc2217;
using Behind = nettest::SensorBehind;

// One row per transport. The column holds an int, a type Qt's test tables know without
// registration, so a test casts it back to nettest::Transport where it needs the enum.
void addTransports() {
    QTest::addColumn<int>("transport");
    QTest::newRow("tcp") << int(RawTcp);
    QTest::newRow("rfc2217") << int(Rfc2217);
    QTest::newRow("modbus-tcp") << int(ModbusTcp);
}

// Both sensors of readsEveryValue get these same values. The temperature is negative and the ID
// 305419896 is 0x12345678, four different bytes, so a sign lost or bytes swapped on one path would
// make the two readings differ.
const QStringList kSensor{"--temperature", "-3.4", "--humidity", "61.5", "--id", "305419896"};

} // namespace

// Qt Test runs each private slot as a test, once for each row of the matching _data slot. A test
// that needs a peer starts its own, so an address or rate changed in one test does not reach the
// next.
class CliNetworkTest : public QObject {
    Q_OBJECT

private slots:
    // Every value reads as it does on the pseudo-terminal.
    void readsEveryValue_data() { addTransports(); }
    void readsEveryValue() {
        QFETCH(int, transport);
        Sim onPty(QStringList{"--steady", "--no-delay"} + kSensor);
        REQUIRE(onPty);
        // The reading over the pseudo-terminal is the reference, so the expected values are not
        // written out here; the test claims only that a network transport changes nothing.
        const Run direct = runVelmor({"--port", onPty.path(), "--format", "json", "read", "all"});
        QVERIFY2(direct.exitCode == 0, qPrintable(direct.describe()));
        Behind behind(nettest::Transport(transport), kSensor);
        REQUIRE(behind);
        const Run through =
            runVelmor({"--port", behind.address(), "--format", "json", "read", "all"});
        QVERIFY2(through.exitCode == 0, qPrintable(through.describe()));
        // Parsed objects are compared instead of text, so key order and spacing do not count,
        // while a missing key or a different value does.
        QCOMPARE(QJsonDocument::fromJson(through.out.toUtf8()).object(),
                 QJsonDocument::fromJson(direct.out.toUtf8()).object());
    }

    // Every value that can be set is set and read back through the
    // transport; the station address moves the sensor, and the rate over
    // RFC 2217 too, while a server that keeps its own rate says so.
    void setsEveryValue_data() { addTransports(); }
    // The order of the steps matters. The plain values come first, while the sensor still has its
    // starting address. The address comes next, and from then on each command needs --station 9.
    // The rate comes last, because a server that keeps its own rate can no longer reach the sensor
    // afterwards.
    void setsEveryValue() {
        QFETCH(int, transport);
        Behind behind(nettest::Transport(transport), {});
        REQUIRE(behind);
        const QString at = behind.address();
        const QList<QPair<QString, QString>> values{
            {"update-time", "7"}, {"temp-offset", "-0.1"}, {"humidity-offset", "1.5"},
            {"led", "off"},       {"blink", "mode1"},      {"auto-send-time", "5"},
            {"protocol", "2"},    {"auto-send", "off"},
        };
        for (const auto& [what, value] : values) {
            const Run set = runVelmor({"--port", at, "--format", "csv", "set", what, value});
            QVERIFY2(set.exitCode == 0, qPrintable(what + ": " + set.describe()));
            // The exit status alone is not enough: the last CSV column must be yes as well. For
            // auto-send this is the only check of the value, since the read further down does not
            // ask for it.
            QVERIFY2(set.out.trimmed().endsWith(",yes"), qPrintable(set.describe()));
        }
        // A separate process reads the values back in one go, so they must have been kept by the
        // sensor and not merely remembered by the run that set them.
        const Run all =
            runVelmor({"--port", at, "read", "update-time", "temp-offset", "humidity-offset", "led",
                       "blink", "auto-send-time", "protocol"});
        QVERIFY2(all.exitCode == 0, qPrintable(all.describe()));
        // simplified() turns line breaks and column padding into single spaces, so the test
        // depends on the values, units and order but not on the alignment.
        QCOMPARE(all.out.simplified(),
                 QString("update-time 7 s temp-offset -0.1 °C humidity-offset 1.5 %RH led off "
                         "blink mode1 auto-send-time 5 s protocol 2"));

        const Run address = runVelmor({"--port", at, "set", "address", "9"});
        QVERIFY2(address.exitCode == 0, qPrintable(address.describe()));
        // The new address must work at once: the read goes to station 9 and the address it returns
        // is 9 too.
        QCOMPARE(runVelmor({"--port", at, "--station", "9", "read", "address"}).out.simplified(),
                 QString("address 9"));

        const Run baud = runVelmor({"--port", at, "--station", "9", "set", "baud", "19200"});
        QVERIFY2(baud.exitCode == 0, qPrintable(baud.describe()));
        // Over RFC 2217 the client can change the server's serial rate, so velmor can follow the
        // sensor to 19200 and read the setting back there.
        if (transport == Rfc2217) {
            QVERIFY2(baud.out.contains("the sensor now talks at 19200 baud (read back at that "
                                       "rate)"),
                     qPrintable(baud.describe()));
            // Proof from the sensor's side that the read-back arrived at the new rate: station 09,
            // function 03, one register (00 01) starting at register 00 03, received at 19200.
            QVERIFY(behind.sim().log().contains("rx 19200 09 03 00 03 00 01"));
            QCOMPARE(runVelmor({"--port", at, "--station", "9", "--rate", "19200", "read", "baud"})
                         .out.simplified(),
                     QString("baud 19200"));
        } else {
            // Here the sensor has moved to 19200 while the server's line has not, so no read-back
            // is possible and none is tried by the test. The command still exits with 0, and the
            // advice goes to standard error.
            QVERIFY2(baud.err.contains("the sensor was told 19200 baud and talks at that rate "
                                       "from now on; set the port of " +
                                       at + " to 19200 baud to reach it again."),
                     qPrintable(baud.describe()));
        }
    }

    // AUTO Find goes through the rates over RFC 2217 as on a local port.
    void findsOverRfc2217_data() {
        QTest::addColumn<QString>("rate");
        QTest::newRow("4800") << "4800";
        QTest::newRow("57600") << "57600";
    }
    void findsOverRfc2217() {
        QFETCH(QString, rate);
        Behind behind(Rfc2217, {"--baud", rate, "--station", "23"});
        REQUIRE(behind);
        // Neither --rate nor --station is given, so find has to discover both the row's rate and
        // station 23 by itself.
        const Run find = runVelmor({"--port", behind.address(), "find"});
        QVERIFY2(find.exitCode == 0, qPrintable(find.describe()));
        QCOMPARE(find.out.trimmed(), "found: " + rate + " baud, station 23, ID 20260417");
    }

    // Where the server keeps its rate, find says so and asks once.
    void findAsksOnceWhereTheServerSetsTheRate() {
        Behind behind(RawTcp, {"--station", "5"});
        REQUIRE(behind);
        const Run find = runVelmor({"--port", behind.address(), "find"});
        QVERIFY2(find.exitCode == 0, qPrintable(find.describe()));
        QCOMPARE(find.out.trimmed(), QString("found: the server's rate, station 5, ID 20260417"));
        QVERIFY2(find.err.contains("sets its rate itself, so find cannot try the sensor's 11 "
                                   "rates; it asks once at the server's rate."),
                 qPrintable(find.err));
        // Each request find waits on shows up as "waiting" in its progress output, so a count of 1
        // shows that it did not go through the rates.
        QCOMPARE(find.err.count("waiting"), 1);
        const Run rate = runVelmor(
            {"--port", behind.address(), "--rate", "19200", "--station", "5", "read", "id"});
        // A useless --rate is a warning and not an error: the read still succeeds, because the
        // line already runs at the right rate.
        QVERIFY2(rate.exitCode == 0, qPrintable(rate.describe()));
        QVERIFY2(rate.err.contains("--rate has no effect on " + behind.address() +
                                   ": the line runs at the rate set on the server."),
                 qPrintable(rate.err));
        // No rate is named where the server sets it, nor in -v's trace.
        const Run none =
            runVelmor({"--port", behind.address(), "--timeout", "100", "-v", "read", "id"});
        // Without --station the request goes to station 1, but the sensor is station 5, so the run
        // ends in a time-out with status 1. That failure is wanted, as it brings out both the
        // trace and the time-out message.
        QCOMPARE(none.exitCode, 1);
        // The request reads two registers (00 02) starting at 00 11, the pair that holds the ID.
        QVERIFY2(none.err.startsWith("send at the server's rate: 01 03 00 11 00 02 "),
                 qPrintable(none.err));
        QVERIFY2(!none.err.contains("baud"), qPrintable(none.err));
        QVERIFY2(
            none.err.contains("station 1 did not answer within 100 ms at the server's rate on " +
                              behind.address() + "."),
            qPrintable(none.err));
    }

    // pymodbus holds the sensor's registers: velmor reads and sets them as
    // a Modbus TCP master.
    void pymodbusAsTheSensor() {
        // A machine without a usable pymodbus skips this test with the reason instead of failing
        // it. QSKIP returns from the test, so nothing below runs.
        if (const QString problem = nettest::pymodbusProblem(); !problem.isEmpty())
            QSKIP(qPrintable(problem));
        // 0x13 registers make 0x12 the highest index, just enough for the second half of the ID.
        // Registers that are not set below stay 0.
        QList<int> registers(0x13, 0);
        registers[0x00] = 215; // 21.5 degrees
        registers[0x01] = 4;
        registers[0x03] = 5;
        // Humidity is held in tenths like the temperature, so 480 reads as 48.0 %RH.
        registers[0x0B] = 480;
        // The ID takes two registers, high half first: 0x0135 and 0x5F31 make 0x01355F31, which is
        // the 20274993 expected below.
        registers[0x11] = 0x0135;
        registers[0x12] = 0x5F31;
        nettest::PymodbusServer server(4, registers);
        REQUIRE(server);
        const Run read = runVelmor({"--port", server.address(), "--station", "4", "read",
                                    "temperature", "humidity", "address", "id"});
        QVERIFY2(read.exitCode == 0, qPrintable(read.describe()));
        QCOMPARE(read.out.simplified(),
                 QString("temperature 21.5 °C humidity 48.0 %RH address 4 id 20274993"));
        const Run set =
            runVelmor({"--port", server.address(), "--station", "4", "set", "temp-offset", "-0.1"});
        QVERIFY2(set.exitCode == 0, qPrintable(set.describe()));
    }

    // The failures: each its own words, exit status 3 for a port that does
    // not open, 1 for a connection closed with the request unanswered.
    void failures_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("words");
        // The port has to stay unused until the rows run, since the refusal of the connection is
        // what they test. section(':', 1) further down cuts the port number out of this HOST:PORT
        // text.
        const QString closed = QStringLiteral("127.0.0.1:%1").arg(nettest::freePort());
        QTest::newRow("nobody listens")
            << "tcp://" + closed << 3 << "nothing listens on port " + closed.section(':', 1);
        QTest::newRow("nobody listens, modbus-tcp")
            << "modbus-tcp://" + closed << 3 << "(connection refused)";
        // The top-level domain .invalid is reserved and never resolves, so this row does not
        // depend on the network the test runs in.
        QTest::newRow("unknown name") << "rfc2217://no-such-gateway.invalid:2217" << 3
                                      << "the name no-such-gateway.invalid is not known";
        QTest::newRow("no port") << "tcp://127.0.0.1" << 3
                                 << "velmor: tcp://127.0.0.1 needs a port: write tcp://HOST:PORT.";
    }
    void failures() {
        QFETCH(QString, address);
        QFETCH(int, status);
        QFETCH(QString, words);
        const Run run = runVelmor({"--port", address, "read", "temperature"});
        QCOMPARE(run.exitCode, status);
        // The comparison is case-sensitive. The modbus-tcp row expects "(connection refused)" in
        // lower case, while the check that follows rules out only the capitalised system text.
        QVERIFY2(run.err.contains(words), qPrintable(run.describe()));
        // Said once: the system's words do not repeat ours.
        QVERIFY2(!run.err.contains("(Connection refused)"), qPrintable(run.describe()));
        // Failures belong on standard error, so a script that reads standard output gets nothing
        // it could take for a value.
        QVERIFY2(run.out.isEmpty(), qPrintable(run.describe()));
    }

    void serverClosesMidRequest_data() {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("tcp") << "tcp";
        QTest::newRow("modbus-tcp") << "modbus-tcp";
    }
    void serverClosesMidRequest() {
        QFETCH(QString, scheme);
        // The peer ignores what it received and closes on the first request. As it never has to
        // form an answer, the same peer serves both schemes.
        nettest::ScriptedPeer peer([](const QByteArray&) { return nettest::ScriptedPeer::kClose; });
        const QString address = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(peer.port());
        const Run run = runVelmor({"--port", address, "read", "temperature"});
        // The port did open, so the status is 1 and not the 3 of a port that cannot be opened.
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("the server of " + address +
                                  " closed the connection (or the network failed)."),
                 qPrintable(run.describe()));
    }

    // A Modbus TCP gateway's bad answers: -v shows every byte that came
    // with what it was, and the message names what came instead of an
    // answer. In the replies, TT is the request's transaction identifier
    // (1, the first) and XX another one (7).
    void badModbusTcpAnswers_data() {
        // A good reply is TT 00 00 00 05 01 03 02 00 FA: transaction identifier (TT stands for two
        // bytes), protocol 0, length 5, unit 1, function 3, two data bytes, and 0x00FA = 250,
        // which is 25.0 degrees. Each row spoils or adds to this pattern.
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("verbose"); // a line of standard error, up to the bytes
        QTest::addColumn<QString>("message"); // after "velmor: temperature: "; "": none
        QTest::addColumn<int>("status");
        const QString otherId = "an answer with another transaction identifier";
        QTest::newRow("another transaction identifier")
            << "XX 00 00 00 05 01 03 02 00 FA"
            << "recv (not taken: " + otherId + " (7; the request's is 1)):"
            << otherId + " came (7; the request's is 1): a late answer to an earlier request, or "
                         "the gateway mixes up the answers of its clients."
            << 1;
        QTest::newRow("protocol 1")
            << "TT 00 01 00 05 01 03 02 00 FA"
            << "recv (not taken: a Modbus TCP header with protocol 1 (Modbus TCP's is 0)):"
            << "a Modbus TCP header with protocol 1 came (Modbus TCP's is 0): this port does "
               "not speak Modbus TCP (a serial server passing RTU frames through is tcp://)."
            << 1;
        // The text is read as if it were a header: "HT" falls on the transaction identifier and
        // "TP", 0x54 0x50, on the protocol, which gives 0x5450 = 21584. The protocol is named
        // rather than the identifier, although both are wrong.
        QTest::newRow("a web server's answer")
            << QString(QByteArray("HTTP/1.1 400 Bad Request\r\n\r\n").toHex(' '))
            << "recv (not taken: a Modbus TCP header with protocol 21584 (Modbus TCP's is 0)):"
            << "a Modbus TCP header with protocol 21584 came (Modbus TCP's is 0): this port "
               "does not speak Modbus TCP (a serial server passing RTU frames through is tcp://)."
            << 1;
        // 1 and 255 lie just outside the allowed 2 to 254, while 0 and 65535 are the ends of what
        // the two-byte field can hold. The bytes after the length are those of a good answer, so
        // only the length can cause the refusal.
        for (const auto& [length, hex] :
             {std::pair{0, "00 00"}, {1, "00 01"}, {255, "00 FF"}, {65535, "FF FF"}}) {
            const QString words = QStringLiteral("a length of %1").arg(length);
            QTest::addRow("length %d", length)
                << QStringLiteral("TT 00 00 %1 01 03 02 00 FA").arg(hex)
                << "recv (not taken: " + words + " in a Modbus TCP header (2 to 254 can be)):"
                << words + " came in a Modbus TCP header (2 to 254 can be): the gateway's "
                           "answer is damaged."
                << 1;
        }
        // The length counts from the unit identifier on, so the bytes that came are 01 03 02 00
        // FA, 5 of the 15 announced.
        QTest::newRow("length 15, 5 bytes came")
            << "TT 00 00 00 0F 01 03 02 00 FA"
            << "recv (not taken: a length of 15 in a Modbus TCP header, followed by only 5 of "
               "those bytes):"
            << "a length of 15 came in a Modbus TCP header, followed by only 5 of those bytes: "
               "the gateway's answer came cut short, or later than the time-out."
            << 1;
        // TT becomes two bytes, which with 00 00 makes 4. A full header has 7, as the unit
        // identifier counts as part of it.
        QTest::newRow("header cut short")
            << "TT 00 00"
            << "recv (not taken: a Modbus TCP header cut short (4 of 7 bytes)):"
            << "a Modbus TCP header cut short came (4 of 7 bytes): the gateway's answer came cut "
               "short."
            << 1;
        // The header is valid and the transaction identifier matches; only the unit identifier,
        // 02, is wrong. It is therefore reported as another station's answer and not as a damaged
        // frame.
        QTest::newRow("another station's unit identifier")
            << "TT 00 00 00 05 02 03 02 00 FA"
            << "recv (another station, passed over):"
            << "an answer from station 2 came (station 1 was asked): a sensor answers for "
               "another station."
            << 1;
        // The stale answer carries 0x0B AD = 2989, which would read as 298.9 degrees. Taking the
        // wrong one of the two answers would thus show up against the expected 25.0.
        QTest::newRow("a stale answer, then the answer")
            << "XX 00 00 00 05 01 03 02 0B AD TT 00 00 00 05 01 03 02 00 FA"
            << "recv (not taken: " + otherId + " (7; the request's is 1)):"
            << "" << 0;
        // The order is reversed here: the first answer is the right one, and the later 0x0B AD
        // must not replace it.
        QTest::newRow("the answer twice")
            << "TT 00 00 00 05 01 03 02 00 FA TT 00 00 00 05 01 03 02 0B AD"
            << "recv (not taken: a second answer under the request's transaction identifier "
               "(1)):"
            << "" << 0;
    }
    void badModbusTcpAnswers() {
        QFETCH(QString, reply);
        QFETCH(QString, verbose);
        QFETCH(QString, message);
        QFETCH(int, status);
        nettest::ScriptedPeer peer([reply](const QByteArray& got) -> QByteArray {
            // The transaction identifier fills the first two bytes of a request, so with fewer
            // there is nothing to echo and the peer stays silent.
            if (got.size() < 2)
                return {};
            QString hex = reply;
            // TT takes the identifier from the actual request, so the reply belongs to it; XX is
            // fixed at 7, which differs from the first request's 1.
            hex.replace("TT", got.left(2).toHex(' ')).replace("XX", "00 07");
            return QByteArray::fromHex(hex.toLatin1());
        });
        const QString address = QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(peer.port());
        const Run run =
            runVelmor({"--port", address, "-v", "--timeout", "300", "read", "temperature"});
        QCOMPARE(run.exitCode, status);
        QString wire = reply;
        // The expected bytes use a fixed 00 01 instead of what the peer echoed, so this also
        // checks that velmor's first transaction identifier is 1.
        wire.replace("TT", "00 01").replace("XX", "00 07");
        // Every byte that came, as it came, and the frame it failed to be.
        QVERIFY2(run.err.contains("  received on the wire: " + wire.toUpper()),
                 qPrintable(run.describe()));
        // The leading line break requires the words to start a line, and the trailing space
        // requires the bytes to follow on that same line.
        QVERIFY2(run.err.contains("\n" + verbose + " "), qPrintable(run.describe()));
        // An empty message marks the rows where the good answer was still found: the value is
        // printed, and the bad frame appears in the trace without becoming an error.
        if (message.isEmpty()) {
            QCOMPARE(run.out.simplified(), QString("temperature 25.0 °C"));
            QVERIFY2(!run.err.contains("velmor:"), qPrintable(run.describe()));
        } else {
            // endsWith makes the message the last thing said, after the whole trace.
            QVERIFY2(run.err.endsWith("\nvelmor: temperature: " + message + "\n"),
                     qPrintable(run.describe()));
            QVERIFY(run.out.isEmpty());
        }
    }

    // A gateway that sends nothing: the network's 200 ms are added to the
    // usual time-out, while --timeout is used as it is.
    void timeOutThroughAGateway() {
        // An empty reply sends nothing but leaves the connection open, so velmor has to run into
        // its time-out instead of seeing a close.
        nettest::ScriptedPeer peer([](const QByteArray&) { return QByteArray(); });
        const QString address = QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(peer.port());
        const Run usual = runVelmor({"--port", address, "read", "temperature"});
        QCOMPARE(usual.exitCode, 1);
        // The usual 500 ms and the network's 200 ms make 700. Without -v this message is all of
        // standard error, so it is compared as a whole.
        QCOMPARE(usual.err, "velmor: temperature: station 1 did not answer within 700 ms at the "
                            "server's rate on " +
                                address + ".\n");
        // An explicit 250 stays 250; with the network's share added, the message would name 450
        // ms.
        const Run set = runVelmor({"--port", address, "--timeout", "250", "read", "temperature"});
        QCOMPARE(set.exitCode, 1);
        QVERIFY2(set.err.contains("station 1 did not answer within 250 ms"),
                 qPrintable(set.describe()));
    }

    // Sensors at two stations behind the simulator's gateway answer each
    // its own, as on a line; the scan names no rate of its own.
    void twoSensorsBehindAGateway() {
        Behind behind(ModbusTcp, {"--station", "3,7"});
        REQUIRE(behind);
        const Run scan = runVelmor({"--port", behind.address(), "scan", "--stations", "1-8"});
        QVERIFY2(scan.exitCode == 0, qPrintable(scan.describe()));
        // Each station has its own ID, one apart, so an answer credited to the wrong station would
        // show.
        QCOMPARE(scan.out, QString("station   3  ID 20260417\nstation   7  ID 20260418\n"));
        // The text is cut after "in " because the time the scan took follows and changes from run
        // to run.
        QVERIFY2(
            scan.err.contains("scan: 2 sensors found on stations 1-8 at the server's rate in "),
            qPrintable(scan.err));
        // 4-6 lies between the two sensors, so no station in the range answers, and an empty scan
        // counts as a failure with status 1.
        const Run none = runVelmor({"--port", behind.address(), "scan", "--stations", "4-6"});
        QCOMPARE(none.exitCode, 1);
        QVERIFY2(none.err.endsWith("velmor: no sensor answered on stations 4-6 at the server's "
                                   "rate.\n"),
                 qPrintable(none.err));
    }

    // COMn may stand for a gateway.
    void comPortMappedToAGateway() {
        Behind behind(ModbusTcp, {"--station", "3"});
        REQUIRE(behind);
        // Starting from the system environment keeps the variables the process already relies on;
        // an environment built from nothing would hold only the mapping.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELMOR_COM4", behind.address());
        // The port name COM4 is looked up through VELMOR_COM4, so the address of the gateway
        // appears nowhere on the command line.
        const Run run = runVelmor({"--port", "COM4", "--station", "3", "read", "address"}, env);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(run.out.simplified(), QString("address 3"));
    }
};

// The guiless main creates a QCoreApplication, so the test needs no display. The .moc file is
// included below because a Q_OBJECT class defined in a .cpp file needs its generated code in the
// same translation unit.
QTEST_GUILESS_MAIN(CliNetworkTest)
#include "tst_cli_network.moc"
