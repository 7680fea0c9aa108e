// The network transports end to end on 127.0.0.1: ser2net in front of
// velmor-sim's pseudo-terminal (raw and RFC 2217), velmor-sim and pymodbus as
// Modbus TCP servers, and scripted peers for what real servers do seldom
// (answers under a stale transaction identifier, a close in mid-request).
#include "serial/network_device.h"
#include "tests/serial/network_peers.h"
#include "tests/sim/sim_fixture.h"

#include <QTest>
#include <chrono>
#include <thread>

using namespace velmor::serial;
using nettest::PymodbusServer;
using nettest::ScriptedPeer;
using nettest::Ser2net;
using simtest::Sim;

namespace {

#define REQUIRE(fixture) QVERIFY2((fixture).started(), qPrintable((fixture).startError()))
#define REQUIRE_SER2NET()                                                                          \
    do {                                                                                           \
        if (!nettest::ser2netAvailable())                                                          \
            QSKIP("ser2net is not installed");                                                     \
    } while (0)

QString describe(const std::optional<Error>& error) {
    if (!error)
        return "no error";
    return QStringLiteral("kind %1, code %2, %3")
        .arg(int(error->kind))
        .arg(error->systemCode)
        .arg(QString::fromStdString(error->systemText));
}

std::span<const std::uint8_t> bytes(const QByteArray& b) {
    return {reinterpret_cast<const std::uint8_t*>(b.constData()), std::size_t(b.size())};
}

// Reads until `expected` bytes or the time-out.
QByteArray readAnswer(Device& device, int expected, int timeoutMs = 1000) {
    QByteArray got;
    const std::int64_t deadline = monotonicMs() + timeoutMs;
    std::uint8_t buffer[512];
    while (got.size() < expected) {
        const ReadResult r = device.waitRead(buffer, deadline);
        if (r.error || r.count == 0)
            break;
        got.append(reinterpret_cast<const char*>(buffer), qsizetype(r.count));
    }
    return got;
}

// Writes a request and reads its answer as readAnswer() does.
QByteArray transact(Device& device, const QByteArray& request, int expected, int timeoutMs = 1000) {
    if (device.write(bytes(request)))
        return "write failed";
    return readAnswer(device, expected, timeoutMs);
}

std::unique_ptr<Device> opened(const QString& address, std::uint32_t rate = 9600) {
    auto device = makeNetworkDevice(address.toStdString());
    if (!device)
        return nullptr;
    LineSettings line;
    line.rate = rate;
    if (const auto failed = device->open(address.toStdString(), line)) {
        qWarning("open %s: %s", qPrintable(address), qPrintable(describe(failed)));
        return nullptr;
    }
    return device;
}

const QByteArray kReadAll = simtest::withCrc("01 03 00 00 00 13"); // registers 0x00..0x12
constexpr int kReadAllLength = 5 + 2 * 0x13;
const QStringList kQuiet{"--steady", "--no-delay"};

// Fc 3 of one register, and the fc 6 that sets it.
QByteArray readOne(int address) {
    return simtest::withCrc(QByteArray("01 03 00 ") +
                            QByteArray::number(address, 16).rightJustified(2, '0') + " 00 01");
}

} // namespace

class NetworkDeviceTest : public QObject {
    Q_OBJECT

private slots:
    // Every register through ser2net raw, ser2net RFC 2217 and velmor-sim's
    // own Modbus TCP gateway reads as it does on the pseudo-terminal itself.
    void readsAsOnThePseudoTerminal_data() {
        QTest::addColumn<int>("transport");
        QTest::newRow("tcp via ser2net raw") << 0;
        QTest::newRow("rfc2217 via ser2net telnet") << 1;
        QTest::newRow("modbus-tcp via velmor-sim") << 2;
    }
    void readsAsOnThePseudoTerminal() {
        QFETCH(int, transport);
        Sim sim(kQuiet + QStringList{"--temperature", "-3.4", "--id", "305419896"});
        REQUIRE(sim);
        QByteArray direct;
        {
            simtest::RawPort port;
            QVERIFY(port.open(sim.path(), 9600));
            direct = port.transact(kReadAll, kReadAllLength);
        }
        QCOMPARE(direct.size(), kReadAllLength);

        std::unique_ptr<Ser2net> server;
        std::unique_ptr<Sim> gateway;
        QString address;
        if (transport < 2) {
            REQUIRE_SER2NET();
            server = std::make_unique<Ser2net>(sim.path(), transport == 0 ? Ser2net::Mode::Raw
                                                                          : Ser2net::Mode::Rfc2217);
            REQUIRE(*server);
            address = server->address();
        } else {
            gateway =
                std::make_unique<Sim>(QStringList{"--steady", "--listen", "modbus-tcp:0",
                                                  "--temperature", "-3.4", "--id", "305419896"});
            REQUIRE(*gateway);
            address = gateway->path();
        }
        auto device = opened(address);
        QVERIFY(device);
        QCOMPARE(device->setsRate(), transport == 1);
        QCOMPARE(simtest::spaced(transact(*device, kReadAll, kReadAllLength)),
                 simtest::spaced(direct));
        // Again, on the same connection: nothing left over from the first.
        QCOMPARE(simtest::spaced(transact(*device, kReadAll, kReadAllLength)),
                 simtest::spaced(direct));
        QVERIFY(device->wireSent().has_value() == (transport == 2));
    }

    // pymodbus as an independent Modbus TCP peer: its registers read back
    // as RTU frames with a good checksum, and a write is echoed and stays.
    void pymodbusServerAsAnIndependentPeer() {
        if (const QString problem = nettest::pymodbusProblem(); !problem.isEmpty())
            QSKIP(qPrintable(problem));
        PymodbusServer server(7, {0x00FA, 7, 1, 5, 0, 0, 1, 0, 0, 0, 0, 0x0226});
        REQUIRE(server);
        auto device = opened(server.address());
        QVERIFY(device);
        QCOMPARE(simtest::spaced(transact(*device, simtest::withCrc("07 03 00 00 00 03"), 11)),
                 simtest::spaced(simtest::withCrc("07 03 06 00 FA 00 07 00 01")));
        const QByteArray write = simtest::withCrc("07 06 00 04 FF FF");
        QCOMPARE(simtest::spaced(transact(*device, write, 8)), simtest::spaced(write));
        QCOMPARE(simtest::spaced(transact(*device, simtest::withCrc("07 03 00 04 00 01"), 7)),
                 simtest::spaced(simtest::withCrc("07 03 02 FF FF")));
        // What went on the wire: the MBAP frame, no checksum.
        const auto sent = device->wireSent();
        QVERIFY(sent);
        QCOMPARE(simtest::spaced(*sent), QStringLiteral("00 03 00 00 00 06 07 03 00 04 00 01"));
        const auto received = device->takeWireReceived();
        QVERIFY(received);
        QVERIFY2(simtest::spaced(*received).endsWith("00 03 00 00 00 05 07 03 02 FF FF"),
                 qPrintable(simtest::spaced(*received)));
        QVERIFY(device->takeWireReceived()->empty());
    }

    // An offset of -0.1 is FF FF: over telnet each 0xFF travels doubled and
    // arrives single, both ways; the sensor sees the plain frame.
    void byteFFOverRfc2217() {
        REQUIRE_SER2NET();
        Sim sim(kQuiet);
        REQUIRE(sim);
        Ser2net server(sim.path(), Ser2net::Mode::Rfc2217);
        REQUIRE(server);
        auto device = opened(server.address());
        QVERIFY(device);
        const QByteArray write = simtest::withCrc("01 06 00 04 FF FF");
        QCOMPARE(simtest::spaced(transact(*device, write, 8)), simtest::spaced(write));
        QVERIFY2(sim.waitForLog("rx 9600 " + simtest::spaced(write)), qPrintable(sim.log()));
        QCOMPARE(simtest::spaced(transact(*device, readOne(4), 7)),
                 simtest::spaced(simtest::withCrc("01 03 02 FF FF")));
    }

    // RFC 2217 carries the rate to the line: the sensor at 19200 answers
    // once the device is set to 19200 and ignores it at 9600, on one
    // connection, as AUTO Find goes through the rates.
    void rfc2217SetsTheRate() {
        REQUIRE_SER2NET();
        Sim sim(kQuiet + QStringList{"--baud", "19200"});
        REQUIRE(sim);
        Ser2net server(sim.path(), Ser2net::Mode::Rfc2217);
        REQUIRE(server);
        auto device = opened(server.address(), 9600);
        QVERIFY(device);
        QCOMPARE(transact(*device, readOne(1), 7, 300), QByteArray());
        QVERIFY(sim.waitForLog("ignored: rate 9600 != 19200"));
        LineSettings line;
        line.rate = 19200;
        QCOMPARE(describe(device->setLine(line)), QStringLiteral("no error"));
        QCOMPARE(device->line().rate, 19200u);
        QCOMPARE(simtest::spaced(transact(*device, readOne(1), 7)),
                 simtest::spaced(simtest::withCrc("01 03 02 00 01")));
        line.rate = 4800;
        QCOMPARE(describe(device->setLine(line)), QStringLiteral("no error"));
        QCOMPARE(transact(*device, readOne(1), 7, 300), QByteArray());
        QVERIFY(sim.waitForLog("ignored: rate 4800 != 19200"));
    }

    // What each failure to connect is called.
    void connectFailures_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<ErrorKind>("kind");
        const QString closed = QString::number(nettest::freePort());
        QTest::newRow("nobody listens, tcp") << "tcp://127.0.0.1:" + closed << ErrorKind::Refused;
        QTest::newRow("nobody listens, rfc2217")
            << "rfc2217://127.0.0.1:" + closed << ErrorKind::Refused;
        QTest::newRow("nobody listens, modbus-tcp")
            << "modbus-tcp://127.0.0.1:" + closed << ErrorKind::Refused;
        QTest::newRow("unknown name")
            << "tcp://no-such-gateway.invalid:4001" << ErrorKind::Unresolved;
        QTest::newRow("unknown name, modbus-tcp")
            << "modbus-tcp://no-such-gateway.invalid" << ErrorKind::Unresolved;
        QTest::newRow("no port") << "tcp://127.0.0.1" << ErrorKind::Missing;
    }
    void connectFailures() {
        QFETCH(QString, address);
        QFETCH(ErrorKind, kind);
        auto device = makeNetworkDevice(address.toStdString());
        QVERIFY(device);
        const std::int64_t start = monotonicMs();
        const auto failed = device->open(address.toStdString(), LineSettings{});
        QVERIFY(failed);
        QCOMPARE(failed->kind, kind);
        QVERIFY(!device->isOpen());
        QCOMPARE(device->readHandle(), kNoHandle);
        QVERIFY(monotonicMs() - start < kConnectTimeoutMs);
    }

    // A connection nobody answers is given up after the connect time-out.
    void connectionNobodyAnswers() {
        nettest::BlackHole hole;
        const std::string address = "tcp://127.0.0.1:" + std::to_string(hole.port());
        auto device = makeNetworkDevice(address);
        const std::int64_t start = monotonicMs();
        const auto failed = device->open(address, LineSettings{});
        const std::int64_t took = monotonicMs() - start;
        QVERIFY(failed);
        QCOMPARE(failed->kind, ErrorKind::TimedOut);
        QCOMPARE(failed->systemCode, ETIMEDOUT);
        QVERIFY2(took >= kConnectTimeoutMs - 50 && took < kConnectTimeoutMs + 500,
                 qPrintable(QString::number(took)));
    }

    // A server that speaks no RFC 2217 is told apart from one that is not
    // there: a raw serial server gives no answer to the option, a telnet one
    // refuses it.
    void rfc2217OptionRefused_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("raw server") << int(Ser2net::Mode::Raw);
        QTest::newRow("telnet without rfc2217") << int(Ser2net::Mode::TelnetOnly);
    }
    void rfc2217OptionRefused() {
        REQUIRE_SER2NET();
        QFETCH(int, mode);
        Sim sim(kQuiet);
        REQUIRE(sim);
        Ser2net server(sim.path(), Ser2net::Mode(mode));
        REQUIRE(server);
        const std::string address = "rfc2217://127.0.0.1:" + std::to_string(server.port());
        auto device = makeNetworkDevice(address);
        const auto failed = device->open(address, LineSettings{});
        QVERIFY(failed);
        QCOMPARE(failed->kind, ErrorKind::Unsupported);
        QVERIFY(!device->isOpen());
    }

    // The server closes the connection with a request unanswered: the wait
    // for the answer ends at once with the device lost, not at the time-out.
    void serverClosesMidRequest_data() {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("tcp") << "tcp";
        QTest::newRow("modbus-tcp") << "modbus-tcp";
    }
    void serverClosesMidRequest() {
        QFETCH(QString, scheme);
        ScriptedPeer peer([](const QByteArray&) { return ScriptedPeer::kClose; });
        auto device = opened(QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(peer.port()));
        QVERIFY(device);
        QVERIFY(!device->write(bytes(readOne(0))));
        std::uint8_t buffer[64];
        const std::int64_t start = monotonicMs();
        const ReadResult r = device->waitRead(buffer, start + 2000);
        QVERIFY(r.error);
        QCOMPARE(r.error->kind, ErrorKind::Lost);
        QVERIFY(monotonicMs() - start < 1000);
    }

    // Only the answer under the last request's transaction identifier is
    // taken: one under an older identifier (late, or sent twice) is dropped,
    // whatever its content, and so is a second answer to the same request.
    void modbusTcpMatchesTransactions() {
        int requests = 0;
        ScriptedPeer peer([&requests](const QByteArray& got) -> QByteArray {
            ++requests;
            if (got.size() < 12)
                return {};
            const QByteArray tid = got.left(2);
            const QByteArray stale = QByteArray::fromHex("00 99 00 00 00 05 01 03 02 0B AD");
            if (requests == 1)
                return {}; // the first request is never answered in time
            // The late answer to the first, then the answer to this one twice.
            QByteArray first = got.left(2);
            first[1] = char(got[1] - 1);
            return first + QByteArray::fromHex("00 00 00 05 01 03 02 0B AD") + stale + tid +
                   QByteArray::fromHex("00 00 00 05 01 03 02 00 FA") + tid +
                   QByteArray::fromHex("00 00 00 05 01 03 02 0B AD");
        });
        auto device = opened(QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(peer.port()));
        QVERIFY(device);
        QCOMPARE(transact(*device, readOne(0), 7, 200), QByteArray());
        QCOMPARE(simtest::spaced(transact(*device, readOne(0), 7)),
                 simtest::spaced(simtest::withCrc("01 03 02 00 FA")));
        // Nothing more comes out, though more was received.
        std::uint8_t buffer[64];
        QCOMPARE(device->waitRead(buffer, monotonicMs() + 100).count, 0u);
        const QByteArray wire = peer.received();
        QCOMPARE(wire.size(), 24);
        QCOMPARE(simtest::spaced(wire.mid(2, 10)), QStringLiteral("00 00 00 06 01 03 00 00 00 01"));
        QVERIFY(wire.left(2) != wire.mid(12, 2));
        QCOMPARE(device->takeWireReceived()->size(), std::size_t(4 * 11));
    }

    // An answer cut into pieces by the network is put together again; half
    // of it is told as far as it came and kept, with nothing left untaken
    // once the rest has come.
    void modbusTcpAnswerInPieces() {
        ScriptedPeer peer(
            [](const QByteArray& got) -> QByteArray {
                return got.left(2) + QByteArray::fromHex("00 00 00 05 01 03 02 00 FA");
            },
            3);
        auto device = opened(QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(peer.port()));
        QVERIFY(device);
        QVERIFY(!device->write(bytes(readOne(0))));
        // The pieces come 15 ms apart: looking every millisecond finds the first alone.
        std::uint8_t buffer[64];
        for (const std::int64_t until = monotonicMs() + 1000;
             !device->unfinished() && monotonicMs() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(1)))
            QCOMPARE(device->readAvailable(buffer).count, 0u);
        QCOMPARE(QString::fromStdString(device->unfinished()->words()),
                 QStringLiteral("a Modbus TCP header cut short (3 of 7 bytes)"));
        QCOMPARE(simtest::spaced(readAnswer(*device, 7)),
                 simtest::spaced(simtest::withCrc("01 03 02 00 FA")));
        QVERIFY(!device->unfinished());
        QVERIFY(device->takeNotTaken().empty());
    }

    // An RFC 2217 server that takes the option but sets another rate than
    // asked (its answer says which) leaves the device closed at open, and
    // open at its old settings after a change.
    void rfc2217RateRefused() {
        // Takes the option, keeps 9600 whatever is asked, takes 8N1.
        ScriptedPeer peer([](const QByteArray& got) -> QByteArray {
            QByteArray answer;
            if (got.contains(QByteArray::fromHex("FF FB 2C")))
                answer += QByteArray::fromHex("FF FD 2C");
            if (got.contains(QByteArray::fromHex("FF FA 2C 01")))
                answer += QByteArray::fromHex("FF FA 2C 65 00 00 25 80 FF F0"
                                              "FF FA 2C 66 08 FF F0"
                                              "FF FA 2C 67 01 FF F0"
                                              "FF FA 2C 68 01 FF F0");
            return answer;
        });
        const QString address = QStringLiteral("rfc2217://127.0.0.1:%1").arg(peer.port());
        auto device = opened(address, 9600);
        QVERIFY(device);
        LineSettings line;
        line.rate = 19200;
        const auto refused = device->setLine(line);
        QVERIFY(refused);
        QCOMPARE(refused->kind, ErrorKind::BadSettings);
        QCOMPARE(QString::fromStdString(refused->systemText),
                 QStringLiteral("set baud rate 9600 when asked for 19200"));
        QVERIFY(device->isOpen());
        QCOMPARE(device->line().rate, 9600u);
        QVERIFY(peer.received().contains(QByteArray::fromHex("FF FA 2C 01 00 00 4B 00 FF F0")));

        device->close(); // the peer takes one connection at a time
        auto other = makeNetworkDevice(address.toStdString());
        const auto failed = other->open(address.toStdString(), line);
        QVERIFY(failed);
        QCOMPARE(failed->kind, ErrorKind::BadSettings);
        QVERIFY(!other->isOpen());
    }
};

QTEST_GUILESS_MAIN(NetworkDeviceTest)
#include "tst_network_device.moc"
