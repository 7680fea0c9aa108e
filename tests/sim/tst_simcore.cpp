// The simulator's register bank, answers, frame cutting and command line,
// without a pseudo-terminal.
#include "sensor/register_map.h"
#include "sim/modbus_slave.h"
#include "sim/options.h"
#include "sim/sensor_model.h"
#include "tests/support/frames.h"

#include <QByteArray>
#include <QTest>
#include <tuple>

using namespace velmor::sim;
using namespace std::chrono_literals;

namespace {

using velmor::test::frameFromHex;
using velmor::test::frameWithCrc;
using velmor::test::spaced;

ParsedArguments parse(const QStringList& args) {
    std::vector<std::string> v;
    for (const QString& a : args)
        v.push_back(a.toStdString());
    // No program name goes in front: parse({}) hands over an empty list, which yields the
    // defaults.
    return parseArguments(v);
}

// Assembler output as "frame: ..." / "junk: ..." lines, for comparing.
QStringList describe(const std::vector<FrameAssembler::Piece>& pieces) {
    QStringList out;
    for (const auto& p : pieces)
        out << QString(p.frame ? "frame: " : "junk: ") + spaced(p.bytes);
    return out;
}

} // namespace

// Qt Test runs a slot named X_data first and then X once for each row it made, so the two names
// must stay paired. The class has no fields; sensors, assemblers and parsed options are locals, so
// no test depends on another having run.
class SimCoreTest : public QObject {
    Q_OBJECT

private slots:
    void readTemperatureOnTheWire();
    void respond_data();
    void respond();
    void stationAndBaudChangeWaitForEcho();
    void baudRatesAgreeWithTheTool();
    void readingsCarryOffsets_data();
    void readingsCarryOffsets();
    void unsolicitedFrameLayout();
    void assembler_data();
    void assembler();
    void lineTiming_data();
    void lineTiming();
    void driftStaysInItsBand();
    void parseSetsRegisters_data();
    void parseSetsRegisters();
    void parseSettings();
    void parseRejects_data();
    void parseRejects();
    void helpNamesEveryFlag();
};

// The exact bytes the tool sends and expects for a temperature read.
void SimCoreTest::readTemperatureOnTheWire() {
    // A new Sensor is station 1 and reads 250, which is 0x00FA, or 25.0 degrees in tenths. The
    // checksums are written out here instead of being appended by frameWithCrc(), so the bytes are
    // pinned independently of that helper.
    Sensor sensor;
    const Response r = velmor::sim::respond(sensor, frameFromHex("01 03 00 00 00 01 84 0A"));
    QCOMPARE(spaced(r.reply), QString("01 03 02 00 FA 38 07"));
}

void SimCoreTest::respond_data() {
    QTest::addColumn<int>("station");
    QTest::addColumn<QString>("request"); // checksum appended
    QTest::addColumn<QString>("reply");   // checksum appended; empty: no answer
    QTest::newRow("read station") << 1 << "01 03 00 01 00 01"
                                  << "01 03 02 00 01";
    // 19 registers are 0x13 and take 38 data bytes, 0x26. Among them are temperature 0x00FA (250),
    // baud index 5, humidity 0x0226 (550) at 0x0B, and the id 20260417 as 0x0135 and 0x2641 in the
    // last two.
    QTest::newRow("read all 19")
        << 1 << "01 03 00 00 00 13"
        << "01 03 26 00 FA 00 01 00 01 00 05 00 00 00 00 00 01 00 00 00 00 00 00 00 00 02 26 "
           "00 00 00 00 00 00 00 00 00 00 01 35 26 41";
    QTest::newRow("read last register") << 1 << "01 03 00 12 00 01"
                                        << "01 03 02 26 41";
    // An address inside the map with nothing assigned to it reads as 0; it is not an illegal
    // address.
    QTest::newRow("read gap register") << 1 << "01 03 00 0C 00 01"
                                       << "01 03 02 00 00";
    // Standard Modbus leaves broadcasts unanswered, but this sensor replies, and with its own
    // station 7 in place of 0. That is how a master can learn an unknown station.
    QTest::newRow("probe, broadcast") << 7 << "00 03 00 00 00 05"
                                      << "07 03 0A 00 FA 00 07 00 01 00 05 00 00";
    // The first register exists and the second does not: the whole request is refused, not cut
    // short.
    QTest::newRow("read past the end") << 1 << "01 03 00 12 00 02"
                                       << "01 83 02";
    QTest::newRow("read 0x0013") << 1 << "01 03 00 13 00 01"
                                 << "01 83 02";
    // 0xFFFF plus a count of 1 is 0x10000, which wraps to 0 in 16 bits; a range check on a 16-bit
    // sum would let this through.
    QTest::newRow("read far away") << 1 << "01 03 FF FF 00 01"
                                   << "01 83 02";
    QTest::newRow("read count 0") << 1 << "01 03 00 00 00 00"
                                  << "01 83 03";
    // 126 is one over the 125 registers a Modbus read may ask for. The range also runs past the
    // last register, yet the answer is 03 and not 02, so the count must be checked before the
    // address.
    QTest::newRow("read count 126") << 1 << "01 03 00 00 00 7E"
                                    << "01 83 03";
    // An exception reply carries the function with its top bit set, 0x04 becoming 0x84, followed
    // by the code; 01 is an illegal function.
    QTest::newRow("function 4") << 1 << "01 04 00 00 00 01"
                                << "01 84 01";
    QTest::newRow("function 16") << 1 << "01 10 00 02 00 01 02 00 05"
                                 << "01 90 01";
    QTest::newRow("write update time") << 1 << "01 06 00 02 00 07"
                                       << "01 06 00 02 00 07";
    // The echo of a broadcast write is not byte for byte the request: the station becomes the
    // sensor's own, here 5.
    QTest::newRow("write, broadcast") << 5 << "00 06 00 06 00 00"
                                      << "05 06 00 06 00 00";
    QTest::newRow("write 0x0013") << 1 << "01 06 00 13 00 01"
                                  << "01 86 02";
    // The indices run 0..11, so 12 is the first one refused, and the next row takes the last one
    // accepted.
    QTest::newRow("write baud index 12") << 1 << "01 06 00 03 00 0C"
                                         << "01 86 03";
    QTest::newRow("write baud index 11") << 1 << "01 06 00 03 00 0B"
                                         << "01 06 00 03 00 0B";
    // A station byte carries 1..255: 0 would leave a sensor that answers
    // broadcasts only, 0x0105 one whose replies and requests disagree.
    QTest::newRow("write station 0") << 1 << "01 06 00 01 00 00"
                                     << "01 86 03";
    QTest::newRow("write station 0x0105") << 1 << "01 06 00 01 01 05"
                                          << "01 86 03";
    QTest::newRow("write station 247") << 1 << "01 06 00 01 00 F7"
                                       << "01 06 00 01 00 F7";
    // A request for another station must get silence, not an exception, or two devices would talk
    // at once on a shared line.
    QTest::newRow("other station") << 1 << "02 03 00 00 00 01"
                                   << "";
    QTest::newRow("station 255") << 255 << "FF 03 00 01 00 01"
                                 << "FF 03 02 00 FF";
}

void SimCoreTest::respond() {
    QFETCH(int, station);
    QFETCH(QString, request);
    QFETCH(QString, reply);
    Sensor sensor;
    // Sets the station directly and not by a request, so there is no echo and nothing deferred.
    sensor.write(reg::StationAddress, static_cast<std::uint16_t>(station));
    const Response r = velmor::sim::respond(sensor, frameWithCrc(request.toLatin1().constData()));
    // An empty row means no answer and must skip frameWithCrc(), which would append a checksum and
    // give a reply that is not empty.
    QCOMPARE(spaced(r.reply),
             reply.isEmpty() ? QString() : spaced(frameWithCrc(reply.toLatin1().constData())));
}

// The simulator keeps its own list of the rates of the baud-rate index; it
// and the tool's table name the same rate for every index, and none past
// the end.
void SimCoreTest::baudRatesAgreeWithTheTool() {
    for (std::uint16_t index = 0; index <= 0xFF; ++index)
        QVERIFY2(baudRateForIndex(index) == velmor::baudRateOfIndex(index),
                 qPrintable(QString::number(index)));
}

// respond() does not carry out a write to the station or the baud rate: it hands it back in
// deferred, and the caller applies it once the echo is out. Applied sooner, the echo would leave
// under the new setting, where the master is not listening yet.
void SimCoreTest::stationAndBaudChangeWaitForEcho() {
    Sensor sensor;
    Response r = velmor::sim::respond(sensor, frameWithCrc("01 06 00 01 00 09"));
    QCOMPARE(spaced(r.reply), spaced(frameWithCrc("01 06 00 01 00 09")));
    QVERIFY(r.deferred);
    QCOMPARE(sensor.station(), 1); // the echo still goes out from station 1
    // Stands in for the simulator's step after sending the echo; the new station holds only from
    // here.
    sensor.write(r.deferred->address, r.deferred->value);
    QCOMPARE(sensor.station(), 9);

    // Addressed to station 9, since the sensor no longer answers to 1. The index goes from 5 to 9,
    // so the rate must still be 9600 after the reply and 56000 after the deferred write.
    r = velmor::sim::respond(sensor, frameWithCrc("09 06 00 03 00 09"));
    QCOMPARE(sensor.baudRate(), std::optional<std::uint32_t>(9600));
    QVERIFY(r.deferred);
    sensor.write(r.deferred->address, r.deferred->value);
    QCOMPARE(sensor.baudRate(), std::optional<std::uint32_t>(56000));

    // Other writes need no waiting.
    r = velmor::sim::respond(sensor, frameWithCrc("09 06 00 07 00 02"));
    // Nothing is handed back, so respond() itself must have written the blink mode that is read
    // next.
    QVERIFY(!r.deferred);
    QCOMPARE(sensor.read(reg::LedBlinkMode), 2);
}

void SimCoreTest::readingsCarryOffsets_data() {
    QTest::addColumn<int>("rawTemperature");
    QTest::addColumn<int>("temperatureOffset");
    QTest::addColumn<int>("temperature");
    QTest::addColumn<int>("rawHumidity");
    QTest::addColumn<int>("humidityOffset");
    QTest::addColumn<int>("humidity");
    QTest::newRow("no offsets") << 250 << 0 << 250 << 550 << 0 << 550;
    QTest::newRow("positive") << 250 << 5 << 255 << 550 << 12 << 562;
    // All values are tenths: -35 with an offset of -128 gives -163, or -16.3 degrees.
    QTest::newRow("negative") << -35 << -128 << -163 << 400 << -100 << 300;
    // -2048 is the error reading. With the offset of 7 added it would become -2041 and pass for a
    // measurement.
    QTest::newRow("errors stay errors") << -2048 << 7 << -2048 << -2048 << -3 << -2048;
    // 995 + 20 is 1015, held at 1000, which is 100 %.
    QTest::newRow("humidity clamped high") << 250 << 0 << 250 << 995 << 20 << 1000;
    QTest::newRow("humidity clamped low") << 250 << 0 << 250 << 5 << -20 << 0;
    // -2040 - 20 is -2060, held at -2047: one above the error value, so a valid reading never
    // turns into an error through its offset.
    QTest::newRow("never reads as error") << -2040 << -20 << -2047 << 550 << 0 << 550;
}

void SimCoreTest::readingsCarryOffsets() {
    QFETCH(int, rawTemperature);
    QFETCH(int, temperatureOffset);
    QFETCH(int, temperature);
    QFETCH(int, rawHumidity);
    QFETCH(int, humidityOffset);
    QFETCH(int, humidity);
    Sensor sensor;
    sensor.setRawTemperature(static_cast<std::int16_t>(rawTemperature));
    sensor.setRawHumidity(static_cast<std::int16_t>(rawHumidity));
    // The cast carries negative offsets as two's complement, -128 as 0xFF80, and the casts to
    // int16_t below turn readings back the same way.
    sensor.write(reg::TemperatureOffset, static_cast<std::uint16_t>(temperatureOffset));
    sensor.write(reg::HumidityOffset, static_cast<std::uint16_t>(humidityOffset));
    QCOMPARE(static_cast<std::int16_t>(sensor.read(reg::Temperature)), temperature);
    QCOMPARE(static_cast<std::int16_t>(sensor.read(reg::Humidity)), humidity);

    // What is written to a reading register is what reads back.
    sensor.write(reg::Temperature, 123);
    // The row's offset is still in force here: with an offset of 5 the register must give 123, not
    // 128. In the row that starts with an error this also shows that a write ends the error.
    QCOMPARE(sensor.read(reg::Temperature), 123);
    sensor.write(reg::Humidity, static_cast<std::uint16_t>(kErrorReading));
    QCOMPARE(static_cast<std::int16_t>(sensor.read(reg::Humidity)), kErrorReading);
}

void SimCoreTest::unsolicitedFrameLayout() {
    Sensor sensor;
    sensor.write(reg::StationAddress, 3);
    sensor.setRawTemperature(215);
    sensor.setRawHumidity(482);
    // Laid out like the reply to a read of two registers: station 3, function 03, 4 data bytes,
    // then temperature 215 as 0x00D7 and humidity 482 as 0x01E2, though the two registers are not
    // neighbours in the map.
    QCOMPARE(spaced(unsolicitedFrame(sensor)), spaced(frameWithCrc("03 03 04 00 D7 01 E2")));
}

void SimCoreTest::assembler_data() {
    // Each feed is "+MS BYTES": bytes arriving MS ms after the previous feed;
    // a feed of "+MS" alone is time passing (expire).
    QTest::addColumn<QStringList>("feeds");
    QTest::addColumn<QStringList>("pieces");
    const QString read = spaced(frameWithCrc("01 03 00 00 00 01"));
    const QString write = spaced(frameWithCrc("01 06 00 02 00 07"));
    QTest::newRow("one frame") << QStringList{"+0 " + read} << QStringList{"frame: " + read};
    QTest::newRow("junk first, same read")
        << QStringList{"+0 FF 00 13 " + read} << QStringList{"junk: FF 00 13", "frame: " + read};
    QTest::newRow("two frames, same read") << QStringList{"+0 " + read + " " + write}
                                           << QStringList{"frame: " + read, "frame: " + write};
    // Pauses of 1 ms are below the gap of about 3.65 ms, so the pieces belong together.
    QTest::newRow("frame in three reads within the gap")
        << QStringList{"+0 01 03", "+1 00 00 00", "+1 01 84 0A"}
        << QStringList{"frame: 01 03 00 00 00 01 84 0A"};
    // 5 ms is more than the gap, so the old bytes are given up when the next ones arrive, without
    // a call to expire() in between.
    QTest::newRow("partial, gap, frame") << QStringList{"+0 01 03 00", "+5 " + read}
                                         << QStringList{"junk: 01 03 00", "frame: " + read};
    QTest::newRow("partial expires")
        << QStringList{"+0 01 03 00", "+5"} << QStringList{"junk: 01 03 00"};
    QTest::newRow("partial waits within the gap")
        << QStringList{"+0 01 03 00", "+1"} << QStringList{};
    // The length fits a read request but the last byte should be 0A; the bytes come out as junk
    // once the gap has passed.
    QTest::newRow("bad checksum, then gap") << QStringList{"+0 01 03 00 00 00 01 84 0B", "+5"}
                                            << QStringList{"junk: 01 03 00 00 00 01 84 0B"};
    // No gap separates the two here, so the assembler has to find the good frame behind the bad
    // bytes within a single read.
    QTest::newRow("bad checksum then frame, same read")
        << QStringList{"+0 01 03 00 00 00 01 84 0B " + read}
        << QStringList{"junk: 01 03 00 00 00 01 84 0B", "frame: " + read};
    // Read as function 16, the byte count 0x40 promises 64 data bytes and a frame of 7 + 64 + 2 =
    // 73 bytes. Waiting for them would swallow the real request that follows.
    QTest::newRow("junk that looks like a long write, then frame")
        << QStringList{"+0 01 10 00 00 00 20 40 " + read}
        << QStringList{"junk: 01 10 00 00 00 20 40", "frame: " + read};
    // The length comes from the byte count: 7 bytes up to and including it, 4 of data and 2 of
    // checksum make 13.
    QTest::newRow("function 16 by its byte count")
        << QStringList{"+0 " + spaced(frameWithCrc("01 10 00 02 00 02 04 00 05 00 06"))}
        << QStringList{"frame: " + spaced(frameWithCrc("01 10 00 02 00 02 04 00 05 00 06"))};
    // Nothing in function 0x41 tells its length, so the frame ends where the checksum fits, after
    // 5 bytes.
    QTest::newRow("unknown function by checksum")
        << QStringList{"+0 " + spaced(frameWithCrc("01 41 05"))}
        << QStringList{"frame: " + spaced(frameWithCrc("01 41 05"))};
}

void SimCoreTest::assembler() {
    QFETCH(QStringList, feeds);
    QFETCH(QStringList, pieces);
    FrameAssembler assembler;
    assembler.setGap(interFrameGap(9600)); // 3.65 ms
    // Time is made up and moves only by what the feeds say, so no row depends on how fast the test
    // runs.
    auto now = Clock::time_point{} + 1h;
    QStringList got;
    for (const QString& feed : feeds) {
        const qsizetype space = feed.indexOf(' ');
        // The number between the plus sign and the space: "+5 01" gives 5. Without a space the
        // length -1 takes the rest, so "+5" gives 5 as well.
        now += std::chrono::milliseconds(feed.mid(1, space < 0 ? -1 : space - 1).toInt());
        if (space < 0)
            got << describe(assembler.expire(now));
        else
            got << describe(
                assembler.feed(frameFromHex(feed.mid(space + 1).toLatin1().constData()), now));
    }
    // Bytes the assembler still holds after the last feed are not reported, which is why a partial
    // frame within the gap expects an empty list.
    QCOMPARE(got, pieces);
}

void SimCoreTest::lineTiming_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("bitsPerChar");
    QTest::addColumn<qint64>("gapMicros");
    QTest::addColumn<qint64>("fifteenBytesMicros");
    // The gap is 3.5 characters, here 35 bits at 300 baud or 116.667 ms; 15 bytes are 150 bits or
    // 500 ms.
    QTest::newRow("300") << 300 << 10 << qint64(116667) << qint64(500000);
    QTest::newRow("9600") << 9600 << 10 << qint64(3646) << qint64(15625);
    // A parity bit makes 11 bits a character: 38.5 bits at 9600 baud are 4010.4 us. The expected
    // 4011 shows that times are rounded up, never down.
    QTest::newRow("9600 8E1") << 9600 << 11 << qint64(4011) << qint64(17188);
    // 35 bits would take only 814 us, so the floor of 2000 us already applies at this rate. The
    // wire time has no floor.
    QTest::newRow("43000") << 43000 << 10 << qint64(2000) << qint64(3489);
    QTest::newRow("115200, gap at its floor") << 115200 << 10 << qint64(2000) << qint64(1303);
}

void SimCoreTest::lineTiming() {
    QFETCH(int, rate);
    QFETCH(int, bitsPerChar);
    QFETCH(qint64, gapMicros);
    QFETCH(qint64, fifteenBytesMicros);
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    // duration_cast cuts fractions off, so the rounding up must already be in the value the
    // function returns.
    QCOMPARE(duration_cast<microseconds>(interFrameGap(rate, bitsPerChar)).count(), gapMicros);
    QCOMPARE(duration_cast<microseconds>(wireTime(15, rate, bitsPerChar)).count(),
             fifteenBytesMicros);
}

void SimCoreTest::driftStaysInItsBand() {
    Sensor sensor;
    // The fixed seed makes the walk the same on every run; the equalities after the loop count on
    // it reaching both ends of each band.
    Drift drift(sensor, 42);
    int lowT = 250, highT = 250, lowH = 550, highH = 550;
    for (int i = 0; i < 20000; ++i) {
        const int t = sensor.rawTemperature(), h = sensor.rawHumidity();
        drift.step(sensor);
        // A step moves a reading by at most one tenth, so the values drift and do not jump.
        QVERIFY(std::abs(sensor.rawTemperature() - t) <= 1);
        QVERIFY(std::abs(sensor.rawHumidity() - h) <= 1);
        lowT = std::min<int>(lowT, sensor.rawTemperature());
        highT = std::max<int>(highT, sensor.rawTemperature());
        lowH = std::min<int>(lowH, sensor.rawHumidity());
        highH = std::max<int>(highH, sensor.rawHumidity());
    }
    // Equality tests two things at once: the walk never left the band, and it did reach the edge.
    // Another seed or fewer steps could fail the second without any fault in the first.
    QCOMPARE(lowT, 250 - Drift::kTemperatureBand);
    QCOMPARE(highT, 250 + Drift::kTemperatureBand);
    QCOMPARE(lowH, 550 - Drift::kHumidityBand);
    QCOMPARE(highH, 550 + Drift::kHumidityBand);

    // A reading written far away becomes the new centre; errors stay put;
    // humidity never leaves 0..100 %.
    sensor.setRawTemperature(kErrorReading);
    // 999 is one tenth below the top of the scale, so the limit of 1000 comes into play. The Drift
    // is not told of the change; it has to pick it up from the sensor at its next step.
    sensor.setRawHumidity(999);
    for (int i = 0; i < 2000; ++i) {
        drift.step(sensor);
        QCOMPARE(sensor.rawTemperature(), kErrorReading);
        QVERIFY(sensor.rawHumidity() >= 999 - Drift::kHumidityBand);
        QVERIFY(sensor.rawHumidity() <= 1000);
    }
}

void SimCoreTest::parseSetsRegisters_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("value"); // as read on the line, 16 bit
    QTest::newRow("default temperature") << QStringList{} << 0x00 << 250;
    QTest::newRow("default station") << QStringList{} << 0x01 << 1;
    QTest::newRow("default update time") << QStringList{} << 0x02 << 1;
    QTest::newRow("default baud index") << QStringList{} << 0x03 << 5;
    QTest::newRow("default led") << QStringList{} << 0x06 << 1;
    QTest::newRow("default blink mode") << QStringList{} << 0x07 << 0;
    QTest::newRow("default humidity") << QStringList{} << 0x0B << 550;
    QTest::newRow("default auto-send") << QStringList{} << 0x0E << 0;
    // The id is 32 bits over two registers, the high half first: 20260417 is 309 * 65536 + 9793.
    QTest::newRow("default id high") << QStringList{} << 0x11 << (20260417 >> 16);
    QTest::newRow("default id low") << QStringList{} << 0x12 << (20260417 & 0xFFFF);
    QTest::newRow("station") << QStringList{"--station", "200"} << 0x01 << 200;
    QTest::newRow("station, = form") << QStringList{"--station=12"} << 0x01 << 12;
    // The register can hold one station only, and the first of the list goes there.
    QTest::newRow("first of a station list") << QStringList{"--station", "3,7"} << 0x01 << 3;
    QTest::newRow("baud index") << QStringList{"--baud-index", "11"} << 0x03 << 11;
    // 56000 is the rate of index 9; the register holds the index, not the rate.
    QTest::newRow("baud by rate") << QStringList{"--baud", "56000"} << 0x03 << 9;
    QTest::newRow("temperature") << QStringList{"--temperature", "23.5"} << 0x00 << 235;
    // -0.5 is -5 tenths and reads as 0xFFFB. Expected values must be written unsigned, since
    // read() returns 16 unsigned bits and -5 would never compare equal.
    QTest::newRow("negative temperature") << QStringList{"--temperature", "-0.5"} << 0x00 << 0xFFFB;
    // 0xF800 is -2048 in 16 bits, the error reading.
    QTest::newRow("temperature error") << QStringList{"--temperature", "error"} << 0x00 << 0xF800;
    QTest::newRow("humidity") << QStringList{"--humidity", "40"} << 0x0B << 400;
    QTest::newRow("humidity error") << QStringList{"--humidity", "error"} << 0x0B << 0xF800;
    QTest::newRow("id high") << QStringList{"--id", "4294967295"} << 0x11 << 0xFFFF;
    // 305419896 is 0x12345678, whose low half is 0x5678.
    QTest::newRow("id low") << QStringList{"--id", "305419896"} << 0x12 << 0x5678;
    QTest::newRow("update time") << QStringList{"--update-time", "60"} << 0x02 << 60;
    QTest::newRow("temperature offset") << QStringList{"--temp-offset", "-0.5"} << 0x04 << 0xFFFB;
    // The register gives the corrected value: 200 + 12 tenths is 212.
    QTest::newRow("offset in the reading")
        << QStringList{"--temperature", "20", "--temp-offset", "1.2"} << 0x00 << 212;
    QTest::newRow("humidity offset") << QStringList{"--humidity-offset", "12.7"} << 0x05 << 127;
    QTest::newRow("led") << QStringList{"--led", "0"} << 0x06 << 0;
    QTest::newRow("blink mode") << QStringList{"--blink-mode", "2"} << 0x07 << 2;
    QTest::newRow("auto-send") << QStringList{"--auto-send", "1"} << 0x0E << 1;
    QTest::newRow("auto-send time") << QStringList{"--auto-send-time", "255"} << 0x0F << 255;
    QTest::newRow("protocol") << QStringList{"--protocol", "2"} << 0x10 << 2;
    QTest::newRow("raw register, hex")
        << QStringList{"--register", "0x0D=0xBEEF"} << 0x0D << 0xBEEF;
    QTest::newRow("raw register, negative") << QStringList{"--register", "8=-1"} << 0x08 << 0xFFFF;
    // --register skips the range that --station enforces, so a test can set up a station no flag
    // of its own would allow.
    QTest::newRow("raw station beyond 255") << QStringList{"--register", "1=300"} << 0x01 << 300;
    // Flags apply in the order given, so the raw write of 4 replaces the 3.
    QTest::newRow("later flag wins")
        << QStringList{"--station", "3", "--register", "1=4"} << 0x01 << 4;
}

void SimCoreTest::parseSetsRegisters() {
    QFETCH(QStringList, args);
    QFETCH(int, address);
    QFETCH(int, value);
    const ParsedArguments parsed = parse(args);
    QVERIFY2(parsed.ok(), parsed.error.c_str());
    QCOMPARE(parsed.options.sensor.read(static_cast<std::uint16_t>(address)), value);
}

void SimCoreTest::parseSettings() {
    const ParsedArguments defaults = parse({});
    QVERIFY(defaults.ok());
    const Options& d = defaults.options;
    QVERIFY(!d.steady && d.delay && !d.help && d.linkPath.empty() && d.logPath.empty());
    QCOMPARE(d.faults.noise, 0);
    QCOMPARE(d.faults.split, 1);
    QVERIFY(!d.faults.badCrc && !d.faults.silent && !d.faults.exception);
    QCOMPARE(d.faults.unsolicitedMs, 0);
    QCOMPARE(d.faults.hangupAfter, 0);

    // One command line mixes both ways of giving a value, "--split 3" and "--split-pause=25", and
    // a hexadecimal number. An option follows -h on purpose: asking for help must not end the
    // parsing.
    const ParsedArguments p =
        parse(QString("--steady --no-delay --seed 7 --turnaround 5 --noise 4 --split 3 "
                      "--split-pause=25 --bad-crc --silent --exception 0x0B --unsolicited 250 "
                      "--hangup-after 3 --link /tmp/x --log /tmp/y -h --drift-interval 100")
                  .split(' '));
    QVERIFY2(p.ok(), p.error.c_str());
    const Options& o = p.options;
    QVERIFY(o.steady && !o.delay && o.help);
    QCOMPARE(o.seed, std::optional<std::uint32_t>(7));
    QCOMPARE(o.turnaroundMs, 5);
    QCOMPARE(o.driftIntervalMs, 100);
    QCOMPARE(o.faults.noise, 4);
    QCOMPARE(o.faults.split, 3);
    QCOMPARE(o.faults.splitPauseMs, 25);
    QVERIFY(o.faults.badCrc && o.faults.silent);
    QCOMPARE(o.faults.exception, std::optional<std::uint8_t>(11));
    QCOMPARE(o.faults.unsolicitedMs, 250);
    QCOMPARE(o.faults.hangupAfter, 3);
    QCOMPARE(o.linkPath, std::string("/tmp/x"));
    QCOMPARE(o.logPath, std::string("/tmp/y"));
    QVERIFY(!d.listen);

    for (const auto& [flag, host, port] : {std::tuple{"modbus-tcp:1502", "127.0.0.1", 1502},
                                           std::tuple{"modbus-tcp:0", "127.0.0.1", 0},
                                           std::tuple{"modbus-tcp:0.0.0.0:502", "0.0.0.0", 502},
                                           std::tuple{"modbus-tcp:::1:502", "::1", 502}}) {
        const ParsedArguments l = parse({"--listen", flag});
        QVERIFY2(l.ok() && l.options.listen, flag);
        QCOMPARE(l.options.listen->host, std::string(host));
        QCOMPARE(int(l.options.listen->port), port);
    }
}

void SimCoreTest::parseRejects_data() {
    QTest::addColumn<QStringList>("args");
    // A part of the message is enough; the rows name the flag, or the piece of the text that
    // matters to them.
    QTest::addColumn<QString>("error");
    QTest::newRow("unknown") << QStringList{"--stations", "1"} << "unknown option '--stations'";
    QTest::newRow("stray argument") << QStringList{"9600"} << "unknown option '9600'";
    // The message carries the flag's value hint, here N, so it must stay in step with the option's
    // definition.
    QTest::newRow("missing value") << QStringList{"--noise"} << "--noise needs a value (N)";
    QTest::newRow("switch with value") << QStringList{"--steady=1"} << "--steady takes no value";
    QTest::newRow("station 0") << QStringList{"--station", "0"}
                               << "--station: expected an integer 1..255";
    QTest::newRow("station 256") << QStringList{"--station", "256"} << "--station: expected";
    QTest::newRow("baud index 12") << QStringList{"--baud-index", "12"} << "--baud-index: expected";
    QTest::newRow("not a number") << QStringList{"--update-time", "ten"} << "got 'ten'";
    // The whole value has to be a number; the leading 10 is not taken on its own.
    QTest::newRow("trailing junk") << QStringList{"--update-time", "10s"} << "got '10s'";
    // In tenths 4000 is 40000, more than the 32767 a signed 16-bit register can hold.
    QTest::newRow("hot") << QStringList{"--temperature", "4000"}
                         << "--temperature: expected a number";
    QTest::newRow("temperature word") << QStringList{"--temperature", "warm"} << "or 'error'";
    QTest::newRow("humidity over 100")
        << QStringList{"--humidity", "100.1"} << "--humidity: expected";
    // The word is accepted for a reading but not for an offset. The range is -128..127 in tenths,
    // that of a signed byte, so 12.8 in the next row is one step too far.
    QTest::newRow("offset error") << QStringList{"--temp-offset", "error"}
                                  << "--temp-offset: expected a number -12.8..12.7";
    QTest::newRow("offset too big") << QStringList{"--humidity-offset", "12.8"} << "expected";
    // One more than the largest 32-bit number.
    QTest::newRow("id too big") << QStringList{"--id", "4294967296"} << "--id: expected";
    QTest::newRow("register without =") << QStringList{"--register", "3"} << "expected ADDR=VALUE";
    // The last register is 0x12, so this is the first address outside the map.
    QTest::newRow("register 0x13") << QStringList{"--register", "0x13=1"} << "expected ADDR=VALUE";
    QTest::newRow("register value")
        << QStringList{"--register", "3=65536"} << "expected ADDR=VALUE";
    QTest::newRow("exception 0") << QStringList{"--exception", "0"} << "--exception: expected";
    QTest::newRow("split 0") << QStringList{"--split", "0"} << "--split: expected";
    // 0 is what the setting holds when the flag is absent, but it cannot be asked for.
    QTest::newRow("hang-up 0") << QStringList{"--hangup-after", "0"} << "--hangup-after: expected";
    QTest::newRow("led 2") << QStringList{"--led", "2"} << "--led: expected";
    // A value is given here but it is empty, which is a different error from leaving it out.
    QTest::newRow("empty link") << QStringList{"--link="} << "--link: expected a path";
    QTest::newRow("listen without scheme")
        << QStringList{"--listen", "502"} << "--listen: expected";
    QTest::newRow("listen on tcp") << QStringList{"--listen", "tcp:502"} << "--listen: expected";
    QTest::newRow("listen port too big")
        << QStringList{"--listen", "modbus-tcp:65536"} << "--listen: expected";
    // The second colon announces a host that is then empty; leaving the host out altogether, as in
    // modbus-tcp:502, is the accepted form.
    QTest::newRow("listen empty host")
        << QStringList{"--listen", "modbus-tcp::502"} << "--listen: expected";
}

void SimCoreTest::parseRejects() {
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    const ParsedArguments parsed = parse(args);
    QVERIFY(!parsed.ok());
    QVERIFY2(QString::fromStdString(parsed.error).contains(error), parsed.error.c_str());
}

// Every flag the parser takes is explained in --help.
void SimCoreTest::helpNamesEveryFlag() {
    const QString help = QString::fromStdString(helpText());
    // This list is kept by hand: a new flag is checked only once it is added here.
    const QStringList flags =
        QString("--station --baud-index --baud --temperature --humidity --temp-offset "
                "--humidity-offset --update-time --led --blink-mode --auto-send --auto-send-time "
                "--protocol --id --register --steady --drift-interval --seed --no-delay "
                "--turnaround --link --log --noise --split --split-pause --bad-crc --silent "
                "--exception --unsolicited --hangup-after --help --version")
            .split(' ');
    for (const QString& flag : flags) {
        // The character after the name matters: without it --baud would be found in the line of
        // --baud-index.
        QVERIFY2(help.contains("\n  " + flag + " ") || help.contains("\n  " + flag + "\n"),
                 qPrintable(flag));
        // A flag that needs a value fails here too, since none is given; only "unknown option"
        // shows that the parser does not have it.
        QVERIFY2(parse({flag}).error.find("unknown option") == std::string::npos, qPrintable(flag));
    }
    // Keeps the help from wrapping on a terminal 80 columns wide.
    for (const QString& line : help.split('\n'))
        QVERIFY2(line.size() < 80, qPrintable(line));
}

QTEST_GUILESS_MAIN(SimCoreTest)
#include "tst_simcore.moc"
