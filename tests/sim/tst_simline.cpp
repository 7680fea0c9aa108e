// velmor-sim end to end: the simulator as a process, talked to over its
// pseudo-terminal by mbpoll (an independent Modbus master), by the tool's
// serial layer (for the non-standard rates the tool uses) and by a raw termios
// client.
#include "serial/device.h"
#include "sim_fixture.h"
#include "tests/support/termios_rates.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using namespace simtest;

namespace {

// Drives a running simulator through its pseudo-terminal and checks what comes back on the line,
// what its log says and how it exits. A test starts its own simulator as a local object with the
// flags under test, so no state passes from one test to the next, and talks to it through one or
// more of three clients. Because the simulator acts in another process, tests wait for a log line
// where the next step depends on a change having taken effect. Data functions supply rows of
// flags, requests and expected bytes, and the test of the same name runs once per row.
const QByteArray kReadTemperature = QByteArray::fromHex("01 03 00 00 00 01 84 0A");
// The request asks station 1 with function 3 for one register from address 0. The reply carries
// two data bytes, 0x00FA = 250, in tenths of a degree. The last two bytes of both frames are the
// checksum.
const QByteArray kTemperatureReply = QByteArray::fromHex("01 03 02 00 FA 38 07"); // 25.0 degrees

// QVERIFY2 returns from the function it stands in, so this works only directly in a test body that
// returns void. In a helper it would leave just the helper, and the test would run on without a
// simulator.
#define REQUIRE_SIM(sim) QVERIFY2((sim).started(), qPrintable((sim).startError()))
// QSKIP also returns from the calling test, so this has to come before any work that needs mbpoll.
// The do/while wrapper makes the macro a single statement that takes a semicolon.
#define REQUIRE_MBPOLL()                                                                           \
    do {                                                                                           \
        if (!mbpollAvailable())                                                                    \
            QSKIP("mbpoll is not installed (apt-get install mbpoll); it is the independent "       \
                  "Modbus master of these tests");                                                 \
    } while (false)

// Both conditions are needed: an exception reply also gives a non-zero exit code, but it means the
// sensor did answer. Only silence may count here.
bool timedOut(const MbpollResult& r) {
    return r.exitCode != 0 && r.err.contains("timed out");
}

// The two outputs go into one arg() call so that they are replaced in a single pass. With chained
// calls, a "%3" inside stdout would be taken for a placeholder.
QString describe(const MbpollResult& r) {
    return QString("exit %1\nstdout: %2\nstderr: %3").arg(r.exitCode).arg(r.out, r.err);
}

// Groups chunks that came less than gapMs apart: the pieces the sender wrote.
QList<QByteArray> pieces(const QList<RawPort::Chunk>& chunks, int gapMs) {
    // The gap is measured from the previous chunk, not from the start of the piece. With gapMs 60,
    // chunks at 0, 5 and 155 ms give two pieces: the first two joined, the third alone. No chunks
    // give an empty list.
    QList<QByteArray> out;
    qint64 last = -1000000;
    for (const auto& c : chunks) {
        if (out.isEmpty() || c.atMs - last >= gapMs)
            out.append(QByteArray());
        out.last() += c.bytes;
        last = c.atMs;
    }
    return out;
}

} // namespace

// Qt Test finds the tests as private slots, and a slot ending in _data fills the table for the
// slot without that ending. A new test must therefore be declared here to run at all.
class SimLineTest : public QObject {
    Q_OBJECT

private slots:
    void mbpollReadsAndWrites_data();
    void mbpollReadsAndWrites();
    void mbpollTimesOutAtAnotherRate_data();
    void mbpollTimesOutAtAnotherRate();
    void mbpollSeesExceptions_data();
    void mbpollSeesExceptions();
    void stationChangeAppliesAfterEcho();
    void baudChangeAppliesAfterEcho();
    void severalSensorsOnOneLine();
    void nonStandardRates_data();
    void nonStandardRates();
    void ratesByConstant_data();
    void ratesByConstant();
    void rawRequests_data();
    void rawRequests();
    void resynchronises_data();
    void resynchronises();
    void replyWaitsForWireTime();
    void faults_data();
    void faults();
    void unsolicitedFrames_data();
    void unsolicitedFrames();
    void unreadBytesDroppedWhenPortCloses();
    void hangUp();
    void linkAndCleanExit_data();
    void linkAndCleanExit();
    void badArguments_data();
    void badArguments();
};

// The baud index and the rate must name the same speed, since the index sets up the sensor and the
// rate sets up the client. A wrong pair would show up as a timeout.
void SimLineTest::mbpollReadsAndWrites_data() {
    QTest::addColumn<int>("baudIndex");
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("delay");
    QTest::newRow("1200") << 2 << 1200 << false;
    QTest::newRow("9600 with wire delay") << 5 << 9600 << true;
    QTest::newRow("115200") << 11 << 115200 << false;
}

void SimLineTest::mbpollReadsAndWrites() {
    REQUIRE_MBPOLL();
    QFETCH(int, baudIndex);
    QFETCH(int, rate);
    QFETCH(bool, delay);
    QStringList flags{"--steady",
                      "--baud-index",
                      QString::number(baudIndex),
                      "--temperature",
                      "-3.5",
                      "--humidity",
                      "40.2",
                      "--id",
                      "305419896",
                      "--station",
                      "17"};
    // The row with the wire delay leaves this flag out, so one full pass also runs with replies
    // held back for as long as the bytes would take on a real line.
    if (!delay)
        flags << "--no-delay";
    Sim sim(flags);
    REQUIRE_SIM(sim);

    // Nineteen registers from 0 reach 0x0012, the last one that exists; mbpollSeesExceptions
    // covers the first address beyond it.
    MbpollResult all = mbpoll(sim.path(), rate, 17, {"-t", "4", "-r", "0", "-c", "19"});
    QVERIFY2(all.exitCode == 0, qPrintable(describe(all)));
    QCOMPARE(all.values.size(), 19);
    // Temperature and humidity are in tenths, and temperature is signed: -3.5 gives -35 and 40.2
    // gives 402 in register 11.
    QCOMPARE(all.values[0], -35);
    QCOMPARE(all.values[1], 17);
    QCOMPARE(all.values[2], 1);
    QCOMPARE(all.values[3], baudIndex);
    QCOMPARE(all.values[6], 1);
    QCOMPARE(all.values[11], 402);
    QCOMPARE(all.values[14], 0);
    // The ID spans two registers, high word first: 305419896 is 0x12345678, so 0x1234 comes before
    // 0x5678.
    QCOMPARE(all.values[17], 0x1234);
    QCOMPARE(all.values[18], 0x5678);

    MbpollResult write = mbpoll(sim.path(), rate, 17, {"-t", "4", "-r", "2"}, {"42"});
    QVERIFY2(write.exitCode == 0 && write.out.contains("Written 1 references"),
             qPrintable(describe(write)));
    // The value is read back in a separate mbpoll run, which shows that the simulator stored it
    // and did not merely echo the write.
    MbpollResult back = mbpoll(sim.path(), rate, 17, {"-t", "4", "-r", "2"});
    QVERIFY2(back.exitCode == 0, qPrintable(describe(back)));
    QCOMPARE(back.values, QList<int>{42});

    // A written offset shows in the reading.
    QCOMPARE(mbpoll(sim.path(), rate, 17, {"-t", "4", "-r", "4"}, {"65531"}).exitCode, 0); // -0.5
    // 65531 is -5 as a signed 16-bit word, that is -0.5 degrees, so the reading moves from -35 to
    // -40.
    QCOMPARE(mbpoll(sim.path(), rate, 17, {"-t", "4", "-r", "0"}).values, QList<int>{-40});
    // Checks the bytes on the line: station 17 is 0x11, function 6 writes one register, and 42 is
    // 0x2A. Address 00 02 also shows that the -r numbers used here count from zero.
    QVERIFY(sim.log().contains("rx " + QString::number(rate) + " 11 06 00 02 00 2A"));
}

void SimLineTest::mbpollTimesOutAtAnotherRate_data() {
    QTest::addColumn<int>("baudIndex");
    QTest::addColumn<int>("sensorRate");
    QTest::addColumn<int>("clientRate");
    // The rows try a client that is too fast as well as one that is too slow.
    QTest::newRow("9600 sensor, 19200 client") << 5 << 9600 << 19200;
    QTest::newRow("9600 sensor, 4800 client") << 5 << 9600 << 4800;
    QTest::newRow("57600 sensor, 115200 client") << 10 << 57600 << 115200;
}

void SimLineTest::mbpollTimesOutAtAnotherRate() {
    REQUIRE_MBPOLL();
    QFETCH(int, baudIndex);
    QFETCH(int, sensorRate);
    QFETCH(int, clientRate);
    Sim sim({"--no-delay", "--baud-index", QString::number(baudIndex)});
    REQUIRE_SIM(sim);

    const MbpollResult wrong = mbpoll(sim.path(), clientRate, 1, {"-t", "4", "-r", "0"});
    QVERIFY2(timedOut(wrong), qPrintable(describe(wrong)));
    // The log line tells a request refused for its rate from one that never arrived; to mbpoll
    // both look like the same timeout.
    QVERIFY(sim.waitForLog(QString("ignored: rate %1 != %2").arg(clientRate).arg(sensorRate)));
    // Reading the baud index at the right rate shows that the ignored request left the simulator
    // working and its rate unchanged.
    const MbpollResult right = mbpoll(sim.path(), sensorRate, 1, {"-t", "4", "-r", "3"});
    QVERIFY2(right.exitCode == 0, qPrintable(describe(right)));
    QCOMPARE(right.values, QList<int>{baudIndex});
}

void SimLineTest::mbpollSeesExceptions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("message");
    QTest::newRow("function 4 (input registers)")
        << QStringList{"-t", "3", "-r", "0"} << QStringList{} << "Illegal function";
    QTest::newRow("function 1 (coils)")
        << QStringList{"-t", "0", "-r", "0"} << QStringList{} << "Illegal function";
    // mbpoll sends two values with function 16, while a single value goes out as function 6, which
    // the simulator accepts. The second value is what makes this row fail.
    QTest::newRow("function 16 (two values)")
        << QStringList{"-t", "4", "-r", "2"} << QStringList{"1", "2"} << "Illegal function";
    // Register 18 is valid but 19 is not, so a range that is only partly outside must be refused
    // as a whole.
    QTest::newRow("read past 0x0012")
        << QStringList{"-t", "4", "-r", "18", "-c", "2"} << QStringList{} << "Illegal data address";
    QTest::newRow("read from 0x0013")
        << QStringList{"-t", "4", "-r", "19"} << QStringList{} << "Illegal data address";
    QTest::newRow("write 0x0013") << QStringList{"-t", "4", "-r", "19"} << QStringList{"1"}
                                  << "Illegal data address";
    // The address is valid and only the value is wrong, as 115200 at index 11 is the highest rate
    // used in these tests. That calls for a different exception from the rows above.
    QTest::newRow("write baud index 12")
        << QStringList{"-t", "4", "-r", "3"} << QStringList{"12"} << "Illegal data value";
}

void SimLineTest::mbpollSeesExceptions() {
    REQUIRE_MBPOLL();
    QFETCH(QStringList, args);
    QFETCH(QStringList, values);
    QFETCH(QString, message);
    Sim sim({"--no-delay"});
    REQUIRE_SIM(sim);
    const MbpollResult r = mbpoll(sim.path(), 9600, 1, args, values);
    // The message is checked along with the exit code, because a timeout would give a non-zero
    // code too.
    QVERIFY2(r.exitCode != 0 && r.err.contains(message), qPrintable(describe(r)));
}

void SimLineTest::stationChangeAppliesAfterEcho() {
    REQUIRE_MBPOLL();
    Sim sim({"--no-delay"});
    REQUIRE_SIM(sim);
    // mbpoll checks that the echo matches the request, so it came from station 1.
    const MbpollResult write = mbpoll(sim.path(), 9600, 1, {"-t", "4", "-r", "1"}, {"9"});
    QVERIFY2(write.exitCode == 0, qPrintable(describe(write)));
    QVERIFY(sim.waitForLog("station address now 9"));
    // The old address must fall silent; otherwise the sensor would answer at both.
    QVERIFY(timedOut(mbpoll(sim.path(), 9600, 1, {"-t", "4", "-r", "1"})));
    const MbpollResult read = mbpoll(sim.path(), 9600, 9, {"-t", "4", "-r", "1"});
    QVERIFY2(read.exitCode == 0, qPrintable(describe(read)));
    QCOMPARE(read.values, QList<int>{9});
}

void SimLineTest::baudChangeAppliesAfterEcho() {
    REQUIRE_MBPOLL();
    Sim sim({"--no-delay"});
    REQUIRE_SIM(sim);
    const MbpollResult write = mbpoll(sim.path(), 9600, 1, {"-t", "4", "-r", "3"}, {"7"});
    QVERIFY2(write.exitCode == 0, qPrintable(describe(write)));
    // The log is awaited before the next poll, so that the timeout below tests the new rate and
    // does not race with the change.
    QVERIFY(sim.waitForLog("baud index now 7 (38400)"));
    // The same read that would have worked before the write now has to go unanswered, and then
    // succeed at 38400.
    QVERIFY(timedOut(mbpoll(sim.path(), 9600, 1, {"-t", "4", "-r", "3"})));
    const MbpollResult read = mbpoll(sim.path(), 38400, 1, {"-t", "4", "-r", "3"});
    QVERIFY2(read.exitCode == 0, qPrintable(describe(read)));
    QCOMPARE(read.values, QList<int>{7});
}

void SimLineTest::severalSensorsOnOneLine() {
    REQUIRE_MBPOLL();
    Sim sim({"--no-delay", "--station", "3,7"});
    REQUIRE_SIM(sim);
    // Each answers as its own station, with its own ID; nobody else answers.
    const MbpollResult three = mbpoll(sim.path(), 9600, 3, {"-t", "4", "-r", "17", "-c", "2"});
    QVERIFY2(three.exitCode == 0, qPrintable(describe(three)));
    const MbpollResult seven = mbpoll(sim.path(), 9600, 7, {"-t", "4", "-r", "17", "-c", "2"});
    QVERIFY2(seven.exitCode == 0, qPrintable(describe(seven)));
    // Both sizes are checked before id() is called, because it indexes two words without looking.
    QCOMPARE(seven.values.size(), 2);
    QCOMPARE(three.values.size(), 2);
    // mbpoll can report a register as a negative number, so each word is cut to 16 bits first; a
    // negative low word would otherwise fill the high half with ones. For the first ID, 309 << 16
    // | 9793 gives 20260417.
    const auto id = [](const QList<int>& words) {
        return quint32(quint16(words[0])) << 16 | quint16(words[1]);
    };
    QCOMPARE(id(three.values), quint32(20260417));
    // Only one start is made for both stations, and the second in the list gets the next ID up.
    QCOMPARE(id(seven.values), quint32(20260418));
    QVERIFY(timedOut(mbpoll(sim.path(), 9600, 5, {"-t", "4", "-r", "1"})));

    // A write moves only the sensor it was sent to.
    const MbpollResult write = mbpoll(sim.path(), 9600, 7, {"-t", "4", "-r", "1"}, {"9"});
    QVERIFY2(write.exitCode == 0, qPrintable(describe(write)));
    QVERIFY(sim.waitForLog("station 7: station address now 9"));
    // Three reads settle where the write went: station 9 now answers, station 3 is unchanged, and
    // nobody is left at 7.
    QCOMPARE(mbpoll(sim.path(), 9600, 9, {"-t", "4", "-r", "1"}).values, QList<int>{9});
    QCOMPARE(mbpoll(sim.path(), 9600, 3, {"-t", "4", "-r", "1"}).values, QList<int>{3});
    QVERIFY(timedOut(mbpoll(sim.path(), 9600, 7, {"-t", "4", "-r", "1"})));
}

void SimLineTest::nonStandardRates_data() {
    QTest::addColumn<int>("baudIndex");
    QTest::addColumn<int>("clientRate");
    QTest::addColumn<bool>("answered");
    // The rows that expect no answer use a neighbouring rate, such as 57600 against 56000, so a
    // simulator that rounds to the nearest standard rate would fail them.
    QTest::newRow("43000 at 43000") << 8 << 43000 << true;
    QTest::newRow("43000 at 38400") << 8 << 38400 << false;
    QTest::newRow("56000 at 56000") << 9 << 56000 << true;
    QTest::newRow("56000 at 57600") << 9 << 57600 << false;
    QTest::newRow("57600 at 56000") << 10 << 56000 << false;
}

// The tool sets these rates through termios2 with BOTHER; the simulator
// must read them back from the master end.
void SimLineTest::nonStandardRates() {
    QFETCH(int, baudIndex);
    QFETCH(int, clientRate);
    QFETCH(bool, answered);
    Sim sim({"--no-delay", "--steady", "--baud-index", QString::number(baudIndex)});
    REQUIRE_SIM(sim);
    const std::unique_ptr<velmor::serial::Device> port =
        velmor::serial::makeDevice(sim.path().toStdString());
    const std::optional<velmor::serial::Error> failed =
        port->open(sim.path().toStdString(), {static_cast<std::uint32_t>(clientRate)});
    QVERIFY2(!failed, failed ? failed->systemText.c_str() : "");
    QVERIFY(!port->write({reinterpret_cast<const std::uint8_t*>(kReadTemperature.constData()),
                          static_cast<std::size_t>(kReadTemperature.size())}));
    QByteArray reply;
    // The deadline is a point in time shared by all reads below, not a timeout per read. A row
    // that expects silence has to sit out its whole wait, hence the shorter 300 ms.
    const std::int64_t deadline = velmor::serial::monotonicMs() + (answered ? 2000 : 300);
    std::uint8_t buffer[64];
    // A reply may arrive in several reads, so they are added up until the length is right. A read
    // without error and without bytes means the deadline has passed.
    while (reply.size() < kTemperatureReply.size()) {
        const velmor::serial::ReadResult got = port->waitRead(buffer, deadline);
        QVERIFY(!got.error);
        if (got.count == 0)
            break;
        reply.append(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(got.count));
    }
    // In a row that expects silence, any byte at all makes this fail.
    QCOMPARE(reply, answered ? kTemperatureReply : QByteArray());
    // The log must name the client's rate exactly, which shows that the simulator read it back as
    // a number even where no termios constant exists.
    QVERIFY(sim.waitForLog(answered ? QString("rx %1 01 03").arg(clientRate)
                                    : QString("ignored: rate %1 != ").arg(clientRate)));
}

// Until a client sets its own, the line runs at the sensor's rate: a
// standard one by its termios constant, which programs that know no other
// (wine's serial port) read back; 56000 has none.
void SimLineTest::ratesByConstant_data() {
    QTest::addColumn<int>("baudIndex");
    QTest::addColumn<int>("rate"); // as its constant says; 0: none
    QTest::newRow("9600") << 5 << 9600;
    QTest::newRow("57600") << 10 << 57600;
    QTest::newRow("115200") << 11 << 115200;
    QTest::newRow("56000") << 9 << 0;
}

void SimLineTest::ratesByConstant() {
    QFETCH(int, baudIndex);
    QFETCH(int, rate);
    Sim sim({"--no-delay", "--steady", "--baud-index", QString::number(baudIndex)});
    REQUIRE_SIM(sim);
    // The port is opened without setting any attributes, so tcgetattr below sees what the
    // simulator left there. O_NOCTTY keeps the pseudo-terminal from becoming the test's
    // controlling terminal.
    const int fd = ::open(QFile::encodeName(sim.path()).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(fd >= 0);
    termios tio{};
    QCOMPARE(::tcgetattr(fd, &tio), 0);
    ::close(fd);
    QCOMPARE(velmor::test::rateOf(::cfgetospeed(&tio)), rate);
}

void SimLineTest::rawRequests_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    // Station 7; the reply to a broadcast carries the station's own address.
    QTest::newRow("broadcast probe") << QByteArray::fromHex("00 03 00 00 00 05 84 18")
                                     << withCrc("07 03 0A 00 FA 00 07 00 01 00 05 00 00");
    // Function 6 echoes the request, so the reply differs from it only in the address and the
    // checksum.
    QTest::newRow("broadcast write")
        << withCrc("00 06 00 06 00 00") << withCrc("07 06 00 06 00 00");
    // An exception reply sets the top bit of the function code, so 0x03 becomes 0x83; the byte
    // after it is the exception code, here 3 for an illegal value.
    QTest::newRow("read count 0") << withCrc("07 03 00 00 00 00") << withCrc("07 83 03");
    // 126 is one more than the 125 registers Modbus allows in a read. The range would also run
    // past the last register, so code 3 and not 2 shows that the count is judged before the
    // address.
    QTest::newRow("read count 126") << withCrc("07 03 00 00 00 7E") << withCrc("07 83 03");
    // 0x11 with the top bit set is 0x91, and code 1 means an illegal function.
    QTest::newRow("function 17") << withCrc("07 11") << withCrc("07 91 01");
}

void SimLineTest::rawRequests() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    Sim sim({"--no-delay", "--steady", "--station", "7"});
    REQUIRE_SIM(sim);
    RawPort port;
    QVERIFY(port.open(sim.path(), 9600));
    // Both sides are compared as spaced hex text, so a failure prints readable frames.
    QCOMPARE(spaced(port.transact(request, reply.size())), spaced(reply));
}

void SimLineTest::resynchronises_data() {
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<QByteArray>("reply");
    const QByteArray readStation = withCrc("01 03 00 01 00 01");
    const QByteArray stationReply = withCrc("01 03 02 00 01");
    QTest::newRow("junk before the frame")
        << QByteArrayList{QByteArray::fromHex("FF 13 03") + kReadTemperature} << 0
        << kTemperatureReply;
    // Both requests arrive without a gap, and both must be answered, in order.
    QTest::newRow("two frames in one write")
        << QByteArrayList{kReadTemperature + readStation} << 0 << kTemperatureReply + stationReply;
    // The junk is itself the start of a valid request. Unless the pause discards it, the real
    // frame would be read as its continuation.
    QTest::newRow("junk, pause, frame")
        << QByteArrayList{QByteArray::fromHex("01 03 00"), kReadTemperature} << 100
        << kTemperatureReply;
    // The last byte is 0B where the right checksum ends in 0A. The simulator must stay silent and
    // not send an exception.
    QTest::newRow("wrong checksum")
        << QByteArrayList{QByteArray::fromHex("01 03 00 00 00 01 84 0B")} << 0 << QByteArray();
    QTest::newRow("other station")
        << QByteArrayList{withCrc("02 03 00 00 00 01")} << 0 << QByteArray();
    // The eight bytes are the good request cut in half. Each half stands alone after the pause, so
    // joining them again would be wrong here.
    QTest::newRow("frame torn by a pause")
        << QByteArrayList{kReadTemperature.left(4), kReadTemperature.mid(4)} << 100 << QByteArray();
}

void SimLineTest::resynchronises() {
    QFETCH(QByteArrayList, chunks);
    QFETCH(int, pauseMs);
    QFETCH(QByteArray, reply);
    Sim sim({"--no-delay", "--steady"});
    REQUIRE_SIM(sim);
    RawPort port;
    QVERIFY(port.open(sim.path(), 9600));
    // The pause falls only between chunks, so rows with a single chunk never use pauseMs.
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        if (i > 0)
            QThread::msleep(pauseMs);
        QVERIFY(port.write(chunks[i]));
    }
    // One byte more than expected is asked for, so that a surplus byte after the right reply is
    // caught too.
    QCOMPARE(spaced(port.read(reply.size() + 1, reply.isEmpty() ? 300 : 500)), spaced(reply));
    // Whatever came before, a clean request is answered afterwards.
    QThread::msleep(10);
    QCOMPARE(spaced(port.transact(kReadTemperature, kTemperatureReply.size())),
             spaced(kTemperatureReply));
}

void SimLineTest::replyWaitsForWireTime() {
    // Ten bits per byte: 8 bytes of request and 7 of reply make 150 bits, which is 125 ms at 1200
    // baud. The --no-delay flag must stay out of this list.
    Sim sim({"--steady", "--baud-index", "2"}); // 1200: 15 bytes take 125 ms
    REQUIRE_SIM(sim);
    RawPort port;
    QVERIFY(port.open(sim.path(), 1200));
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(spaced(port.transact(kReadTemperature, kTemperatureReply.size())),
             spaced(kTemperatureReply));
    // Only the lower limit is checked, as a busy machine can add any amount of time.
    QVERIFY2(timer.elapsed() >= 125, qPrintable(QString::number(timer.elapsed())));
}

void SimLineTest::faults_data() {
    QTest::addColumn<QStringList>("flags");
    QTest::addColumn<QByteArray>("frame"); // the reply frame behind noise, before corruption
    QTest::addColumn<int>("noise");
    QTest::addColumn<bool>("badCrc");
    QTest::addColumn<int>("pieceCount");
    QTest::newRow("none") << QStringList{} << kTemperatureReply << 0 << false << 1;
    QTest::newRow("noise") << QStringList{"--noise", "6"} << kTemperatureReply << 6 << false << 1;
    // The pause of 150 ms is well above the 60 ms that faults() uses to tell pieces apart; a pause
    // below that would merge them. Three pieces need two pauses, 300 ms, which fits in its 600 ms
    // of reading.
    QTest::newRow("split") << QStringList{"--split", "3", "--split-pause", "150"}
                           << kTemperatureReply << 0 << false << 3;
    QTest::newRow("noise, split") << QStringList{"--noise",       "3",  "--split", "2",
                                                 "--split-pause", "150"}
                                  << kTemperatureReply << 3 << false << 2;
    QTest::newRow("bad crc") << QStringList{"--bad-crc"} << kTemperatureReply << 0 << true << 1;
    QTest::newRow("exception") << QStringList{"--exception", "4"} << withCrc("01 83 04") << 0
                               << false << 1;
    QTest::newRow("silent") << QStringList{"--silent"} << QByteArray() << 0 << false << 0;
}

void SimLineTest::faults() {
    QFETCH(QStringList, flags);
    QFETCH(QByteArray, frame);
    QFETCH(int, noise);
    QFETCH(bool, badCrc);
    QFETCH(int, pieceCount);
    Sim sim(QStringList{"--no-delay", "--steady"} + flags);
    REQUIRE_SIM(sim);
    RawPort port;
    QVERIFY(port.open(sim.path(), 9600));
    QVERIFY(port.write(kReadTemperature));
    const QList<QByteArray> got = pieces(port.readChunks(600), 60);
    QCOMPARE(got.size(), pieceCount);
    const QByteArray reply = got.join();
    // The length is settled first, so the cuts below are sure to fall between noise and frame and
    // at the checksum.
    QCOMPARE(reply.size(), noise + frame.size());
    const QByteArray noiseBytes = reply.left(noise);
    QVERIFY2(!noiseBytes.contains('\0'), qPrintable(spaced(noiseBytes)));
    const QByteArray sent = reply.mid(noise);
    // Only the checksum may be damaged: the bytes before it must match the good frame, and the
    // whole must then fail the check.
    if (badCrc) {
        QCOMPARE(spaced(sent.chopped(2)), spaced(frame.chopped(2)));
        QVERIFY(!crcValid(sent));
    } else {
        QCOMPARE(spaced(sent), spaced(frame));
    }
}

void SimLineTest::unsolicitedFrames_data() {
    QTest::addColumn<QStringList>("flags");
    QTest::addColumn<int>("periodMs");
    // The same frame can be set off by a flag or by the auto-send settings, where a time of 1
    // means one second.
    QTest::newRow("--unsolicited") << QStringList{"--unsolicited", "100"} << 100;
    QTest::newRow("auto-send registers")
        << QStringList{"--auto-send", "1", "--auto-send-time", "1"} << 1000;
}

void SimLineTest::unsolicitedFrames() {
    QFETCH(QStringList, flags);
    QFETCH(int, periodMs);
    Sim sim(QStringList{"--no-delay", "--steady", "--station", "3", "--temperature", "21.5",
                        "--humidity", "48.2"} +
            flags);
    REQUIRE_SIM(sim);
    RawPort port;
    QVERIFY(port.open(sim.path(), 9600));
    // 0x00D7 is 215 for 21.5 degrees and 0x01E2 is 482 for 48.2 %, matching the flags above.
    const QByteArray frame = withCrc("03 03 04 00 D7 01 E2");
    QByteArray got;
    // Two and a half periods plus 150 ms leave room for at least two frames: 400 ms for the 100 ms
    // period, 2650 ms for the 1000 ms one.
    for (const auto& chunk : port.readChunks(periodMs * 5 / 2 + 150))
        got += chunk.bytes;
    QVERIFY2(got.size() >= 2 * frame.size() && got.size() % frame.size() == 0,
             qPrintable(spaced(got)));
    QCOMPARE(spaced(got.left(frame.size())), spaced(frame));
    // Together with the length check above, this shows that the bytes are nothing but copies of
    // the frame.
    QCOMPARE(got.count(frame), got.size() / frame.size());
    // Requests are still answered in between.
    const QByteArray reply = port.transact(withCrc("03 03 00 01 00 01"), 2 * frame.size());
    QVERIFY2(reply.contains(withCrc("03 03 02 00 03")), qPrintable(spaced(reply)));
}

// A closed serial port keeps nothing: frames sent while no client listened
// must not greet the next client.
void SimLineTest::unreadBytesDroppedWhenPortCloses() {
    Sim sim({"--no-delay", "--steady", "--unsolicited", "50"});
    REQUIRE_SIM(sim);
    const QByteArray frame = withCrc("01 03 04 00 FA 02 26"); // 25.0 degrees, 55.0 %
    RawPort port;
    QVERIFY(port.open(sim.path(), 9600));
    QVERIFY(sim.waitForLog("tx " + spaced(frame) + " (unsolicited)"));
    QThread::msleep(200);
    // Several frames must be waiting unread before the close, or the test would pass with nothing
    // to drop.
    QVERIFY(sim.log().count("(unsolicited)") >= 3);
    port.close(); // unread frames are left behind
    QVERIFY(sim.waitForLog("client closed the port (0 open)"));
    // Six more periods go by with the port closed, so frames sent in that time would pile up here
    // as well.
    QThread::msleep(300);
    QVERIFY(port.open(sim.path(), 9600));
    QByteArray early;
    // Reading for 20 ms, less than the 50 ms period, leaves room for one fresh frame at most.
    // Anything longer must be left over from before.
    for (const auto& chunk : port.readChunks(20))
        early += chunk.bytes;
    QVERIFY2(early.size() <= frame.size(), qPrintable(spaced(early)));
}

void SimLineTest::hangUp() {
    QTemporaryDir dir;
    const QString link = dir.filePath("sensor");
    Sim sim({"--no-delay", "--steady", "--hangup-after", "2"}, link);
    REQUIRE_SIM(sim);
    RawPort port;
    QVERIFY(port.open(link, 9600));
    // The count matches --hangup-after, so the line has to survive the second reply and close only
    // after it.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(spaced(port.transact(kReadTemperature, kTemperatureReply.size())),
                 spaced(kTemperatureReply));
    // POLLHUP is reported without being asked for; POLLIN alone is requested.
    pollfd p{port.fd(), POLLIN, 0};
    QCOMPARE(poll(&p, 1, 2000), 1);
    QVERIFY2(p.revents & POLLHUP, qPrintable(QString::number(p.revents, 16)));
    char byte;
    // After the hang-up the client sees the end of the file on reading and EIO on writing, as with
    // a serial adapter that has gone.
    QCOMPARE(read(port.fd(), &byte, 1), ssize_t(0));
    errno = 0;
    QCOMPARE(write(port.fd(), kReadTemperature.constData(), kReadTemperature.size()), ssize_t(-1));
    QCOMPARE(errno, EIO);
    // Nothing tells the simulator to stop here; it must end by itself, and with code 0.
    QCOMPARE(sim.waitForExit(3000), std::optional<int>(0));
    QVERIFY(sim.log().contains("hang-up: line closed after 2 answered requests"));
    // isSymLink looks at the link itself. A test for existence would follow it to the vanished
    // terminal and miss a link left behind.
    QVERIFY(!QFileInfo(link).isSymLink());
}

void SimLineTest::linkAndCleanExit_data() {
    QTest::addColumn<QString>("existing"); // what is at the link path before
    QTest::addColumn<int>("startCode");    // -1: starts and serves
    QTest::newRow("nothing there") << "" << -1;
    // An old link is replaced, but a regular file is not, as it could hold someone's data.
    QTest::newRow("an old symlink") << "symlink" << -1;
    QTest::newRow("a regular file") << "file" << 1;
}

void SimLineTest::linkAndCleanExit() {
    QFETCH(QString, existing);
    QFETCH(int, startCode);
    QTemporaryDir dir;
    const QString link = dir.filePath("ttyVELMOR");
    if (existing == "symlink")
        QVERIFY(QFile::link("/dev/null", link));
    if (existing == "file") {
        QFile file(link);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    Sim sim({"--no-delay"}, link);
    // In the refused case the start must fail with the given code, and the file must still hold
    // its old content. The serving checks below do not apply, so the test returns early.
    if (startCode >= 0) {
        QVERIFY(!sim.started());
        QCOMPARE(sim.waitForExit(3000), std::optional<int>(startCode));
        QVERIFY(sim.startError().contains("refusing to replace"));
        QFile file(link);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me"));
        return;
    }
    REQUIRE_SIM(sim);
    // The link must lead to this simulator's terminal and no longer to /dev/null.
    QCOMPARE(QFileInfo(link).symLinkTarget(), sim.path());
    RawPort port;
    QVERIFY(port.open(link, 9600));
    QCOMPARE(spaced(port.transact(kReadTemperature, kTemperatureReply.size())),
             spaced(kTemperatureReply));
    // A requested stop must also end with code 0 and take the link away.
    QCOMPARE(sim.terminate(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
    QVERIFY(sim.log().contains("stopped"));
}

void SimLineTest::badArguments_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown flag") << QStringList{"--baudrate", "9600"}
                                  << "unknown option '--baudrate'";
    QTest::newRow("missing value") << QStringList{"--station"} << "--station needs a value";
    QTest::newRow("out of range") << QStringList{"--blink-mode", "3"} << "--blink-mode: expected";
    QTest::newRow("not a rate") << QStringList{"--baud", "14400"} << "--baud: expected one of";
    // A repeated station and an empty item must spoil the whole list, not be dropped quietly.
    QTest::newRow("station twice in a list")
        << QStringList{"--station", "3,3"} << "--station: expected station addresses";
    QTest::newRow("station list with a gap")
        << QStringList{"--station", "3,,7"} << "--station: expected station addresses";
}

void SimLineTest::badArguments() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    // The program is run directly because it should end before it offers a port. If it took the
    // arguments and kept serving, waitForFinished would give up after 5 seconds and fail the test.
    QProcess process;
    process.start(QStringLiteral(VELMOR_SIM_PATH), args);
    QVERIFY(process.waitForFinished(5000));
    // Code 2 marks bad arguments, apart from the 1 that linkAndCleanExit expects when the link
    // path is taken.
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardOutput().isEmpty());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(err.contains(message), qPrintable(err));
}

// The guiless main runs the tests with a core application only, so they need no display.
QTEST_GUILESS_MAIN(SimLineTest)
#include "tst_simline.moc"
