// Network addresses as the operator types them into the port box or --port.
#include "serial/network_device.h"

#include <QTest>

using velmor::serial::NetworkAddress;
using velmor::serial::Transport;

// Checks the way from typed text to a network device: which strings count as network addresses,
// what transport, host and port they parse to, and what is said of those that don't parse. QtTest
// runs each _data method before its namesake, which then runs once per row and fetches the columns
// by name; the metatype lets Transport be such a column. A malformed address still passes
// isNetworkAddress, so its reason comes from parseNetworkAddress. No connection is opened here.
Q_DECLARE_METATYPE(Transport)

class NetworkAddressTest : public QObject {
    Q_OBJECT

private slots:
    void parses_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Transport>("transport");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("tcp") << "tcp://192.168.1.20:4001" << Transport::RtuOverTcp << "192.168.1.20"
                             << 4001;
        QTest::newRow("rfc2217 by name")
            << "rfc2217://gateway.plant:2217" << Transport::Rfc2217 << "gateway.plant" << 2217;
        // 502 is the registered Modbus TCP port, filled in when none is typed; the other two
        // schemes are refused without one.
        QTest::newRow("modbus-tcp default port")
            << "modbus-tcp://10.0.0.5" << Transport::ModbusTcp << "10.0.0.5" << 502;
        QTest::newRow("modbus-tcp own port")
            << "modbus-tcp://10.0.0.5:1502" << Transport::ModbusTcp << "10.0.0.5" << 1502;
        // The brackets keep the address's own colons apart from the one before the port. The host
        // comes out without them, so addressText must put them back for the second parse.
        QTest::newRow("ipv6 in brackets")
            << "tcp://[::1]:4001" << Transport::RtuOverTcp << "::1" << 4001;
        QTest::newRow("trailing slash") << "tcp://host:1/" << Transport::RtuOverTcp << "host" << 1;
    }
    void parses() {
        QFETCH(QString, path);
        QFETCH(Transport, transport);
        QFETCH(QString, host);
        QFETCH(int, port);
        QVERIFY(velmor::serial::isNetworkAddress(path.toStdString()));
        std::string problem;
        const auto address = velmor::serial::parseNetworkAddress(path.toStdString(), &problem);
        // A failure returns from the method here, so the dereferences below need a parsed address.
        QVERIFY2(address, problem.c_str());
        QCOMPARE(address->transport, transport);
        QCOMPARE(QString::fromStdString(address->host), host);
        QCOMPARE(int(address->port), port);
        // Said back the way it can be typed again.
        const auto again = velmor::serial::parseNetworkAddress(addressText(*address));
        QVERIFY(again);
        QCOMPARE(QString::fromStdString(again->host), host);
        QCOMPARE(int(again->port), port);
    }

    void refusesWithAReason_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        QTest::newRow("tcp needs a port") << "tcp://gateway"
                                          << "needs a port: write tcp://HOST:PORT";
        QTest::newRow("rfc2217 needs a port") << "rfc2217://gateway"
                                              << "needs a port";
        QTest::newRow("no host") << "tcp://:4001"
                                 << "names no host";
        QTest::newRow("port 0") << "tcp://gateway:0"
                                << "no valid port (1 to 65535)";
        // One past the 16-bit range: narrowed before the check, 65536 would become 0.
        QTest::newRow("port too big") << "modbus-tcp://gateway:65536"
                                      << "no valid port";
        QTest::newRow("port not a number") << "tcp://gateway:http"
                                           << "no valid port";
        // A colon with nothing after it counts as a bad port, not as a missing one.
        QTest::newRow("empty port") << "tcp://gateway:"
                                    << "no valid port";
        QTest::newRow("unclosed bracket") << "tcp://[::1:4001"
                                          << "unclosed '['";
        QTest::newRow("user part") << "tcp://me@gateway:4001"
                                   << "not of the form";
    }
    void refusesWithAReason() {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        QVERIFY(velmor::serial::isNetworkAddress(path.toStdString()));
        std::string problem;
        QVERIFY(!velmor::serial::parseNetworkAddress(path.toStdString(), &problem));
        // The column may hold just a fragment of the message, which must also begin with the
        // address as typed.
        QVERIFY2(QString::fromStdString(problem).contains(reason), problem.c_str());
        QVERIFY2(QString::fromStdString(problem).startsWith(path), problem.c_str());
    }

    void serialPathsAreNoNetworkAddresses() {
        // One slash, a scheme in capitals and an unknown scheme each fail to match.
        for (const char* path : {"/dev/ttyUSB0", "COM3", "tcp:/x:1", "TCP://x:1", "udp://x:1"}) {
            QVERIFY2(!velmor::serial::isNetworkAddress(path), path);
            QVERIFY2(!velmor::serial::makeNetworkDevice(path), path);
        }
        for (const char* path : {"tcp://x:1", "rfc2217://x:1", "modbus-tcp://x"}) {
            // Making the device does not open it, so the host need not exist.
            const auto device = velmor::serial::makeNetworkDevice(path);
            QVERIFY2(device && !device->isOpen(), path);
        }
    }
};

QTEST_GUILESS_MAIN(NetworkAddressTest)
#include "tst_network_address.moc"
