// What the operator reads when a network port does not open: each failure
// produced for real on loopback where it can be (nobody listening, a name
// under .invalid, an address without a port, a raw server asked for RFC
// 2217), the others from the error the device gives.
#include "link/port_diagnosis.h"
#include "serial/network_device.h"
#include "tests/serial/network_peers.h"

#include <QTest>
#include <cerrno>

using namespace velmor;

namespace {

// Turns the error of a failed open, real or made up, into the operator's text and compares the
// wording. openFailure builds the device for an address and opens it with default line settings;
// describeNetworkFailure then gets the port, the address, that error and the rate. An address that
// gives no device yields an empty error, and an open that succeeds yields "it opened", so neither
// passes unnoticed. The peers listen on loopback inside the test and must live until the open has
// returned.
serial::Error openFailure(const QString& address) {
    auto device = serial::makeNetworkDevice(address.toStdString());
    if (!device)
        return {};
    return device->open(address.toStdString(), serial::LineSettings{})
        .value_or(serial::Error{serial::ErrorKind::Other, 0, "it opened"});
}

} // namespace

class NetworkDiagnosisTest : public QObject {
    Q_OBJECT

private slots:
    void openFailures_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        // The port number is picked while the rows are built; the refusal depends on nothing
        // listening there by the time the row runs.
        const QString closed = QStringLiteral("tcp://127.0.0.1:%1").arg(nettest::freePort());
        QTest::newRow("nobody listens")
            << "COM2" << closed
            << QStringLiteral("COM2 (%1): 127.0.0.1 is there, but nothing listens on port %2 "
                              "(connection refused): is the serial server or gateway running, "
                              "and is that the port of this line?")
                   .arg(closed, closed.section(':', 2));
        // The top-level name .invalid is reserved and does not resolve. Port and address are the
        // same, so the address is not repeated in brackets.
        QTest::newRow("unknown name")
            << "modbus-tcp://gw.invalid"
            << "modbus-tcp://gw.invalid"
            << "modbus-tcp://gw.invalid: the name gw.invalid is not known (no name server has "
               "it): check its spelling, or give the gateway's IP address.";
        QTest::newRow("no port, named directly")
            << "tcp://gateway"
            << "tcp://gateway"
            << "tcp://gateway needs a port: write tcp://HOST:PORT.";
        // The address follows the COM name after a colon, not in brackets, and the advice keeps
        // the scheme that was given.
        QTest::newRow("no port, as COM3")
            << "COM3"
            << "rfc2217://gateway"
            << "COM3: rfc2217://gateway needs a port: write rfc2217://HOST:PORT.";
    }
    void openFailures() {
        QFETCH(QString, port);
        QFETCH(QString, address);
        QFETCH(QString, expected);
        const QString text = describeNetworkFailure(port, address, openFailure(address), 9600);
        // The resolver's own words for an unknown name differ by system.
        QCOMPARE(text.left(expected.size()), expected);
    }

    void rfc2217Refusals() {
        // A raw serial server never answers the option.
        nettest::ScriptedPeer raw([](const QByteArray&) { return QByteArray(); });
        // The peer picks its own port, so both the address and the expected text are built from
        // it.
        const QString address = QStringLiteral("rfc2217://127.0.0.1:%1").arg(raw.port());
        QCOMPARE(describeNetworkFailure(address, address, openFailure(address), 9600),
                 QStringLiteral("%1: the server at 127.0.0.1:%2 does not answer RFC 2217's COM "
                                "port option (is it a raw TCP port, or telnet without RFC "
                                "2217?), so this program cannot set the line's rate: set the "
                                "server's port to telnet with RFC 2217, or use "
                                "tcp://127.0.0.1:%2 and set the rate on the server.")
                     .arg(address)
                     .arg(raw.port()));
        // A server that speaks telnet garbles tcp:// (its commands among the
        // bytes): the advice sends there only once its port is raw.
        QCOMPARE(describeNetworkFailure("COM1", "rfc2217://h:1",
                                        {serial::ErrorKind::Unsupported, 0, "refuses"}, 9600),
                 QStringLiteral("COM1 (rfc2217://h:1): the server at h:1 refuses RFC 2217's COM "
                                "port option, so this program cannot set the line's rate: set "
                                "the server's port to telnet with RFC 2217, or to raw TCP and "
                                "use tcp://h:1 with the rate set on the server."));
        // The kind is Unsupported as in the case above, but the code and text differ: here the
        // program itself lacks the protocol, so changing the server to telnet is not offered.
        QCOMPARE(describeNetworkFailure(
                     "COM1", "rfc2217://h:1",
                     {serial::ErrorKind::Unsupported, ENOSYS, serial::kRfc2217NotBuilt}, 9600),
                 QStringLiteral("COM1 (rfc2217://h:1): this build has no RFC 2217: set the "
                                "server's port to raw TCP and use tcp://h:1 with the rate set on "
                                "the server, or use a COM port."));
    }

    // A telnet server that takes the COM port option or not, and what it
    // acknowledges of the settings: the message names exactly what it did
    // not acknowledge, or set otherwise than asked, and sends to raw TCP
    // only a server that did not take the option.
    void rfc2217Settings_data() {
        // Both answers are written as hex text, which rfc2217Settings turns into bytes. An empty
        // string means that the server stays silent.
        QTest::addColumn<QString>("toOption");   // the server's answer to WILL COM-PORT
        QTest::addColumn<QString>("toSettings"); // its answers to the four settings
        QTest::addColumn<QString>("expected");   // after "ADDRESS: the server at 127.0.0.1:PORT "
        // Four acknowledgements, each from FF FA 2C to FF F0: rate, data size, parity and stop
        // bits. The rate is a big-endian number: 00 00 25 80 is 0x2580 = 9600. The rows below cut
        // pieces out by exact text, spaces included; a piece that does not match would leave the
        // full answer in place.
        const QString ack = "FF FA 2C 65 00 00 25 80 FF F0 FF FA 2C 66 08 FF F0 "
                            "FF FA 2C 67 01 FF F0 FF FA 2C 68 01 FF F0";
        const QString unsure = " within 1 s, so this program cannot tell how the line is set: "
                               "check that the server lets its clients set the serial line "
                               "(some have a setting for it), or update its firmware.";
        // FF FE 2C declines the option, so the settings are not reached.
        QTest::newRow("refuses the option")
            << "FF FE 2C"
            << ""
            << "refuses RFC 2217's COM port option, so this program cannot set the line's rate: "
               "set the server's port to telnet with RFC 2217, or to raw TCP and use "
               "tcp://127.0.0.1:PORT with the rate set on the server.";
        // FF FD 2C accepts the option. The first missing setting is named with its value, the
        // others by name in brackets.
        QTest::newRow("takes it, acknowledges nothing")
            << "FF FD 2C"
            << ""
            << "took RFC 2217's COM port option but did not acknowledge the baud rate 9600 (nor "
               "data size, parity, stop bits)" +
                   unsure;
        QTest::newRow("all but parity")
            << "FF FD 2C" << QString(ack).remove("FF FA 2C 67 01 FF F0 ")
            << "took RFC 2217's COM port option but did not acknowledge the parity none" + unsure;
        // All four are acknowledged, but 00 00 12 C0 is 0x12C0 = 4800. That is a definite answer,
        // so the text says "refused" and leaves out the "cannot tell" ending.
        QTest::newRow("another rate")
            << "FF FD 2C" << QString(ack).replace("00 00 25 80", "00 00 12 C0")
            << "refused 9600 baud, 8 data bits, no parity, 1 stop bit: it set baud rate 4800 "
               "when asked for 9600. Its serial port may not make these settings, or keeps its "
               "own: check them on the server.";
        // With one answer missing and another different, the missing one leads, the different rate
        // is added after it, and the ending is the uncertain one.
        QTest::newRow("another rate, no stop bits")
            << "FF FD 2C"
            << QString(ack).replace("00 00 25 80", "00 00 12 C0").remove(" FF FA 2C 68 01 FF F0")
            << "took RFC 2217's COM port option but did not acknowledge the stop bits 1, and set "
               "baud rate 4800 when asked for 9600" +
                   unsure;
    }
    void rfc2217Settings() {
        QFETCH(QString, toOption);
        QFETCH(QString, toSettings);
        QFETCH(QString, expected);
        // The lambda refers to the fetched strings, which outlive the server because they are
        // declared before it.
        nettest::ScriptedPeer server([&](const QByteArray& got) {
            QByteArray answer;
            // FF FB 2C is the client's offer of the option. The two tests are separate ifs, so
            // data holding both requests gets both answers, the option first.
            if (got.contains(QByteArray::fromHex("FF FB 2C")))
                answer += QByteArray::fromHex(toOption.toLatin1());
            // The client's rate request triggers the whole prepared answer for all four settings
            // at once.
            if (got.contains(QByteArray::fromHex("FF FA 2C 01")))
                answer += QByteArray::fromHex(toSettings.toLatin1());
            return answer;
        });
        const QString port = QString::number(server.port());
        const QString address = "rfc2217://127.0.0.1:" + port;
        // PORT in the expected text is filled in now that the server has its number. The
        // replacement is case-sensitive, so "COM port" stays as it is.
        QCOMPARE(describeNetworkFailure(address, address, openFailure(address), 9600),
                 address + ": the server at 127.0.0.1:" + port + " " +
                     QString(expected).replace("PORT", port));
    }

    void noRouteAndNoAnswerAreToldApart() {
        // Both errors here have the kind TimedOut; what differs is the system's code and text. The
        // description must go by those, as the advice for a missing route is of no use for a
        // silent host.
        const QString noRoute = describeNetworkFailure(
            "COM1", "tcp://10.9.9.9:4001",
            {serial::ErrorKind::TimedOut, EHOSTUNREACH, "No route to host"}, 9600);
        QCOMPARE(noRoute, QStringLiteral("COM1 (tcp://10.9.9.9:4001): there is no route to "
                                         "10.9.9.9 from this computer: is it on this network, or "
                                         "does it need a VPN? (No route to host)"));
        const QString noAnswer = describeNetworkFailure(
            "COM1", "tcp://10.9.9.9:4001",
            {serial::ErrorKind::TimedOut, ETIMEDOUT, "Connection timed out"}, 9600);
        // Only the beginning is fixed, up to the waiting time; the advice after it may change
        // without failing this test.
        QVERIFY2(noAnswer.startsWith("COM1 (tcp://10.9.9.9:4001): 10.9.9.9:4001 did not answer "
                                     "the connection within 2 s"),
                 qPrintable(noAnswer));
    }

    void closedByTheServer() {
        // With no system text the message ends after the advice, without empty brackets.
        QCOMPARE(
            describeClosedConnection("COM1", "tcp://gw:4001", {serial::ErrorKind::Lost, 0, {}}),
            QStringLiteral("COM1 (tcp://gw:4001): the server at gw:4001 closed the "
                           "connection. A serial server does that when another client "
                           "takes the line or it restarts."));
        // The address has no port, so the text shows 502, the standard Modbus TCP port. The hint
        // about another client taking the line belongs to serial servers and is left out for
        // modbus-tcp.
        QCOMPARE(describeClosedConnection(
                     "modbus-tcp://gw", "modbus-tcp://gw",
                     {serial::ErrorKind::Lost, ECONNRESET, "Connection reset by peer"}),
                 QStringLiteral("modbus-tcp://gw: the server at gw:502 closed the connection. "
                                "(Connection reset by peer)"));
    }
};

// Creates a QCoreApplication without a GUI, so the test runs on a machine with no display.
QTEST_GUILESS_MAIN(NetworkDiagnosisTest)
#include "tst_network_diagnosis.moc"
