// The telnet layer as a far end drives it: what it hands up (data, option
// changes, subnegotiations) and what it answers, piece by piece.
#include "serial/telnet.h"

#include <QStringList>
#include <QTest>

using velmor::serial::Telnet;

namespace {

// Gives spaced upper-case pairs, so {1, 255} becomes "01 FF". Empty input gives an empty array,
// which compares equal to the QByteArray() of the rows that expect no answer.
QByteArray hex(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()))
        .toHex(' ')
        .toUpper();
}

// The explicit vector picks the overload above; handing the span straight on would call this
// function again without end.
QByteArray hex(std::span<const std::uint8_t> bytes) {
    return hex(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// fromHex skips characters that are not hex digits, so the spaces in the rows are harmless.
std::vector<std::uint8_t> bytesOf(const QByteArray& text) {
    const QByteArray raw = QByteArray::fromHex(text);
    return {raw.begin(), raw.end()};
}

// A layer as the RFC 2217 device sets it up: binary and suppress-go-ahead
// both ways, the COM port option (44) on this side only. Every event goes to
// a log.
struct Peer {
    QStringList log;
    // The first set holds the options this side may turn on, the second those the far end may. The
    // callbacks from events() capture this, so a Peer must stay where it was built, and log is
    // declared first so that it outlives the layer writing to it.
    Telnet telnet{{{0, 3, 44}, {0, 3}}, events()};

    Telnet::Events events() {
        Telnet::Events e;
        // One log entry per callback, so the rows also pin how data is grouped, not just which
        // bytes arrive.
        e.data = [this](std::span<const std::uint8_t> d) { log << "data " + hex(d); };
        e.option = [this](std::uint8_t option, bool local, bool on) {
            log << QStringLiteral("%1 %2 %3")
                       .arg(local ? "local" : "remote")
                       .arg(option)
                       .arg(on ? "on" : "off");
        };
        e.subnegotiation = [this](std::uint8_t option, std::span<const std::uint8_t> sub) {
            log << QStringLiteral("sb %1 %2").arg(option).arg(QString(hex(sub)));
        };
        return e;
    }

    // Pieces separated by '|'.
    void receive(const QByteArray& pieces) {
        // Each piece is its own receive() call, so whatever a piece leaves half finished has to be
        // carried in the layer's state.
        for (const QByteArray& piece : pieces.split('|')) {
            const std::vector<std::uint8_t> b = bytesOf(piece);
            telnet.receive(b);
        }
    }
    // Taking the output also empties it: asks() reads the request here and then expects nothing
    // more after the reply.
    QByteArray sent() { return hex(telnet.takeOutput()); }
};

} // namespace

class TelnetTest : public QObject {
    Q_OBJECT

private slots:
    // What the far end sends, unprompted.
    void decodes_data() {
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("doubled IAC is one data byte")
            << QByteArray("01 FF FF 02") << QStringList{"data 01 FF 02"} << QByteArray();
        // The 01 is handed up at the end of the first piece, while the lone FF is held until the
        // next byte shows whether it is data or a command.
        QTest::newRow("doubled IAC split between pieces")
            << QByteArray("01 FF|FF 02") << QStringList{"data 01", "data FF 02"} << QByteArray();
        QTest::newRow("NOP and GA among data are dropped")
            << QByteArray("01 FF F1 02 FF F9 03") << QStringList{"data 01 02 03"} << QByteArray();
        // The second DO changes nothing, so it gives neither an event nor an answer; answering it
        // could set two ends echoing each other.
        QTest::newRow("DO of a known option: WILL, once")
            << QByteArray("FF FD 00|FF FD 00") << QStringList{"local 0 on"}
            << QByteArray("FF FB 00");
        QTest::newRow("WILL of a known option: DO")
            << QByteArray("FF FB 03") << QStringList{"remote 3 on"} << QByteArray("FF FD 03");
        // 18 is option 24, in neither of Peer's sets. A refusal changes no state, hence no log
        // entry.
        QTest::newRow("DO of an unknown option: WONT, each time")
            << QByteArray("FF FD 18 FF FD 18") << QStringList{} << QByteArray("FF FC 18 FF FC 18");
        QTest::newRow("WILL of an option only this side takes: DONT")
            << QByteArray("FF FB 2C") << QStringList{} << QByteArray("FF FE 2C");
        QTest::newRow("DONT and WONT of options already off: silence")
            << QByteArray("FF FE 00 FF FC 03") << QStringList{} << QByteArray();
        QTest::newRow("DO then DONT: WILL then WONT")
            << QByteArray("FF FD 00 FF FE 00") << QStringList{"local 0 on", "local 0 off"}
            << QByteArray("FF FB 00 FF FC 00");
        // The cut falls between DO and its option byte. Data already decoded is handed up before
        // the option event, so the receiver knows which bytes came before the change.
        QTest::newRow("negotiation between data keeps the order")
            << QByteArray("01 FF FD|00 02") << QStringList{"data 01", "local 0 on", "data 02"}
            << QByteArray("FF FB 00");
        // After option 2C (44) the payload is 65 00, then FF FF across the cut as one FF, then 01.
        // FF F0 ends it, and 07 is ordinary data again.
        QTest::newRow("subnegotiation with an escaped IAC, in three pieces")
            << QByteArray("FF FA 2C 65|00 FF|FF 01 FF F0 07")
            << QStringList{"sb 44 65 00 FF 01", "data 07"} << QByteArray();
        QTest::newRow("a command inside a subnegotiation breaks it off")
            << QByteArray("FF FA 2C 65 00 FF FD 00 07") << QStringList{"local 0 on", "data 07"}
            << QByteArray("FF FB 00");
        // The payload is kMaxSubnegotiation zeros and the 01, one byte over the constant. The
        // closing FF F0 is still recognised, or 07 would be lost too.
        QTest::newRow("an overlong subnegotiation is dropped, what follows is kept")
            << QByteArray("FF FA 2C ") + QByteArray("00 ").repeated(Telnet::kMaxSubnegotiation) +
                   "01 FF F0 07"
            << QStringList{"data 07"} << QByteArray();
    }
    void decodes() {
        QFETCH(QByteArray, received);
        QFETCH(QStringList, log);
        QFETCH(QByteArray, answer);
        Peer peer;
        peer.receive(received);
        // Events and answers are compared separately, so their order relative to each other is not
        // checked.
        QCOMPARE(peer.log, log);
        QCOMPARE(peer.sent(), answer);
    }

    // What this end asks for, and the far end's answer to it: an answer is
    // never acknowledged again, so two ends cannot echo each other.
    void asks_data() {
        QTest::addColumn<bool>("local");
        QTest::addColumn<int>("option");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("WILL com port, DO")
            << true << 44 << QByteArray("FF FB 2C") << QByteArray("FF FD 2C")
            << QStringList{"local 44 on"} << true;
        // A refusal is reported as "off" although the option was never on, so whoever asked learns
        // that the request is settled.
        QTest::newRow("WILL com port, DONT")
            << true << 44 << QByteArray("FF FB 2C") << QByteArray("FF FE 2C")
            << QStringList{"local 44 off"} << false;
        QTest::newRow("DO binary, WILL")
            << false << 0 << QByteArray("FF FD 00") << QByteArray("FF FB 00")
            << QStringList{"remote 0 on"} << true;
        QTest::newRow("DO binary, WONT")
            << false << 0 << QByteArray("FF FD 00") << QByteArray("FF FC 00")
            << QStringList{"remote 0 off"} << false;
    }
    void asks() {
        QFETCH(bool, local);
        QFETCH(int, option);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, log);
        QFETCH(bool, enabled);
        Peer peer;
        const auto ask = [&] {
            local ? peer.telnet.enableLocal(std::uint8_t(option))
                  : peer.telnet.enableRemote(std::uint8_t(option));
        };
        ask();
        ask(); // asked already: nothing more goes out
        QCOMPARE(peer.sent(), request);
        peer.receive(reply);
        // The reply settles the pending request and must not be answered itself.
        QCOMPARE(peer.sent(), QByteArray());
        QCOMPARE(peer.log, log);
        QCOMPARE(local ? peer.telnet.localEnabled(std::uint8_t(option))
                       : peer.telnet.remoteEnabled(std::uint8_t(option)),
                 enabled);
        if (enabled) {
            ask(); // on already
            QCOMPARE(peer.sent(), QByteArray());
        }
    }

    void escapesWhatGoesOut() {
        Peer peer;
        peer.telnet.sendData(bytesOf("01 FF 02 FF"));
        peer.telnet.sendSubnegotiation(44, bytesOf("01 00 00 FF"));
        // Each FF of data is doubled. The subnegotiation is framed by FF FA 2C and FF F0, and only
        // the FF inside its payload is doubled, not those of the frame.
        QCOMPARE(peer.sent(), QByteArray("01 FF FF 02 FF FF FF FA 2C 01 00 00 FF FF FF F0"));
    }

    void resetForgetsTheConnection() {
        Peer peer;
        // Leaves two things pending: the untaken WILL for option 0, and a subnegotiation open
        // after its first payload byte.
        peer.receive("FF FD 00 FF FA 2C 65");
        peer.telnet.reset();
        QVERIFY(!peer.telnet.localEnabled(0));
        QCOMPARE(peer.sent(), QByteArray());
        // Half a subnegotiation is gone with the connection.
        peer.receive("07 FF F0");
        // The log belongs to the test and survives reset(), which adds no "local 0 off". 07 now
        // counts as data, and an FF F0 with no subnegotiation open yields nothing.
        QCOMPARE(peer.log, (QStringList{"local 0 on", "data 07"}));
    }
};

QTEST_GUILESS_MAIN(TelnetTest)
#include "tst_telnet.moc"
