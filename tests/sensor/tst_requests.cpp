/*
 * Tests the frames that readRequest, writeRequest and probeRequest build, and the table that ties
 * read buttons to registers and pending codes. Requests are compared byte for byte with hex
 * strings. They come with the two checksum bytes still zero, which is why the expected frames end
 * in 0000; only the last row fills them in, through completed(), to check the bytes sent on the
 * line.
 */
#include "protocol/crc.h"
#include "sensor/requests.h"

#include <QTest>
#include <algorithm>

using namespace velmor;

namespace {

QByteArray bytes(const Frame& frame) {
    return QByteArray(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size()));
}

// The frame as it goes on the line, checksum filled in.
Frame completed(Frame frame) {
    // The checksum covers everything but the last two bytes and goes out low byte first. For the
    // probe 00 03 0000 0005 that gives 84, then 18. The frame must already have room for both
    // bytes.
    const Checksum crc = FrameCRC(frame, frame.size() - 2);
    frame[frame.size() - 2] = crc.low;
    frame[frame.size() - 1] = crc.high;
    return frame;
}

} // namespace

class TestRequests : public QObject {
    Q_OBJECT

private slots:
    void readButtons_data();
    void readButtons();
    void frames_data();
    void frames();
};

// The row tag is also the key: readButtons() looks up the button by it, so a renamed row fails the
// lookup. Rows follow the register addresses upwards, and fromHex skips the spaces that group the
// words.
void TestRequests::readButtons_data() {
    QTest::addColumn<int>("pendingRead");
    QTest::addColumn<QByteArray>("request"); // from station 1

    QTest::newRow("Command8") << 2 << QByteArray::fromHex("01 03 0000 0001 0000");
    QTest::newRow("Command20") << 9 << QByteArray::fromHex("01 03 0001 0001 0000");
    QTest::newRow("Command12") << 3 << QByteArray::fromHex("01 03 0002 0001 0000");
    QTest::newRow("Command7") << 10 << QByteArray::fromHex("01 03 0003 0001 0000");
    QTest::newRow("Command2") << 31 << QByteArray::fromHex("01 03 0004 0001 0000");
    QTest::newRow("Command18") << 7 << QByteArray::fromHex("01 03 0005 0001 0000");
    QTest::newRow("Command15") << 4 << QByteArray::fromHex("01 03 0006 0001 0000");
    QTest::newRow("Command11") << 5 << QByteArray::fromHex("01 03 0007 0001 0000");
    QTest::newRow("Command17") << 6 << QByteArray::fromHex("01 03 000B 0001 0000");
    QTest::newRow("Command23") << 11 << QByteArray::fromHex("01 03 000E 0001 0000");
    QTest::newRow("Command26") << 13 << QByteArray::fromHex("01 03 000F 0001 0000");
    QTest::newRow("Command24") << 12 << QByteArray::fromHex("01 03 0010 0001 0000");
    // The device id is the one read here that asks for two registers.
    QTest::newRow("Command29") << 14 << QByteArray::fromHex("01 03 0011 0002 0000");
}

void TestRequests::readButtons() {
    QFETCH(int, pendingRead);
    QFETCH(QByteArray, request);

    const std::string_view name = QTest::currentDataTag();
    const auto button = std::find_if(kReadButtons.begin(), kReadButtons.end(),
                                     [&](const ReadButton& b) { return b.button == name; });
    // This has to come before the iterator is used, since end() must not be dereferenced.
    QVERIFY(button != kReadButtons.end());
    QCOMPARE(int(button->pendingRead), pendingRead);
    QCOMPARE(bytes(readRequest(1, button->reg, button->count)), request);
}

void TestRequests::frames_data() {
    QTest::addColumn<QByteArray>("actual");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("read temperature, station 5") << bytes(readRequest(5, reg::Temperature, 1))
                                                 << QByteArray::fromHex("05 03 0000 0001 0000");
    QTest::newRow("read device id, station 255")
        << bytes(readRequest(255, reg::DeviceId, 2)) << QByteArray::fromHex("FF 03 0011 0002 0000");
    // Four different byte values make a swapped high and low byte visible in either word.
    QTest::newRow("read, both words high byte first")
        << bytes(readRequest(0, 0x1234, 0x0102)) << QByteArray::fromHex("00 03 1234 0102 0000");
    QTest::newRow("write station address 300")
        << bytes(writeRequest(1, reg::StationAddress, 0x01, 0x2C))
        << QByteArray::fromHex("01 06 0001 012C 0000");
    // An offset is sent in tenths as a 16-bit two's complement word: -0.5 is -5, which is FFFB.
    QTest::newRow("write temperature offset -0.5, station 7")
        << bytes(writeRequest(7, reg::TemperatureOffset, 0xFF, 0xFB))
        << QByteArray::fromHex("07 06 0004 FFFB 0000");
    QTest::newRow("write, register high byte first")
        << bytes(writeRequest(0xAB, 0x1234, 0x00, 0x7F))
        << QByteArray::fromHex("AB 06 1234 007F 0000");
    QTest::newRow("probe") << bytes(probeRequest()) << QByteArray::fromHex("00 03 0000 0005 0000");
    QTest::newRow("probe on the line")
        << bytes(completed(probeRequest())) << QByteArray::fromHex("00 03 0000 0005 8418");
}

void TestRequests::frames() {
    QFETCH(QByteArray, actual);
    QFETCH(QByteArray, expected);
    QCOMPARE(actual, expected);
}

QTEST_APPLESS_MAIN(TestRequests)
#include "tst_requests.moc"
