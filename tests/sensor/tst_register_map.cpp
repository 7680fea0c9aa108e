#include "sensor/register_map.h"

#include <QTest>

using namespace velmor;

namespace {

QByteArray bytes(const Frame& frame) {
    return QByteArray(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size()));
}

} // namespace

class TestRegisterMap : public QObject {
    Q_OBJECT

private slots:
    void readButtons_data();
    void readButtons();
    void frames_data();
    void frames();
};

void TestRegisterMap::readButtons_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("pendingRead");
    QTest::addColumn<QByteArray>("request"); // from station 1

    using namespace velmor::pending;
    auto row = [](const char* name, Value value, std::uint8_t code, const char* request) {
        QTest::newRow(name) << int(value) << int(code) << QByteArray::fromHex(request);
    };
    row("temperature", Value::Temperature, Temperature, "01 03 0000 0001 0000");
    row("station address", Value::StationAddress, StationAddress, "01 03 0001 0001 0000");
    row("update time", Value::UpdateTime, UpdateTime, "01 03 0002 0001 0000");
    row("baud index", Value::BaudIndex, BaudIndex, "01 03 0003 0001 0000");
    row("temperature offset", Value::TemperatureOffset, TemperatureOffset, "01 03 0004 0001 0000");
    row("humidity offset", Value::HumidityOffset, HumidityOffset, "01 03 0005 0001 0000");
    row("LED backlight", Value::LedBacklight, LedBacklight, "01 03 0006 0001 0000");
    row("LED blink mode", Value::LedBlinkMode, LedBlinkMode, "01 03 0007 0001 0000");
    row("humidity", Value::Humidity, Humidity, "01 03 000B 0001 0000");
    row("auto-send enable", Value::AutoSendEnable, AutoSendEnable, "01 03 000E 0001 0000");
    row("auto-send time", Value::AutoSendTime, AutoSendTime, "01 03 000F 0001 0000");
    row("auto-send protocol", Value::AutoSendProtocol, AutoSendProtocol, "01 03 0010 0001 0000");
    row("device id, two registers", Value::DeviceId, DeviceId, "01 03 0011 0002 0000");
}

// The Read of every value: its request, and the code its reply is decoded
// by; the code leads back to the same entry.
void TestRegisterMap::readButtons() {
    QFETCH(int, value);
    QFETCH(int, pendingRead);
    QFETCH(QByteArray, request);

    const Value v = Value(value);
    QCOMPARE(int(entryOf(v).pendingRead), pendingRead);
    QCOMPARE(bytes(readRequest(1, v)), request);
    const RegisterEntry* back = entryForPendingRead(std::uint8_t(pendingRead));
    QVERIFY(back);
    QCOMPARE(int(back->value), value);
}

void TestRegisterMap::frames_data() {
    QTest::addColumn<QByteArray>("actual");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("read temperature, station 5") << bytes(readRequest(5, reg::Temperature, 1))
                                                 << QByteArray::fromHex("05 03 0000 0001 0000");
    QTest::newRow("read device id, station 255")
        << bytes(readRequest(255, reg::DeviceId, 2)) << QByteArray::fromHex("FF 03 0011 0002 0000");
    QTest::newRow("read, both words high byte first")
        << bytes(readRequest(0, 0x1234, 0x0102)) << QByteArray::fromHex("00 03 1234 0102 0000");
    QTest::newRow("write station address 300")
        << bytes(writeRequest(1, reg::StationAddress, 0x01, 0x2C))
        << QByteArray::fromHex("01 06 0001 012C 0000");
    QTest::newRow("write temperature offset -0.5, station 7")
        << bytes(writeRequest(7, reg::TemperatureOffset, 0xFF, 0xFB))
        << QByteArray::fromHex("07 06 0004 FFFB 0000");
    QTest::newRow("write, register high byte first")
        << bytes(writeRequest(0xAB, 0x1234, 0x00, 0x7F))
        << QByteArray::fromHex("AB 06 1234 007F 0000");
    QTest::newRow("probe") << bytes(probeRequest()) << QByteArray::fromHex("00 03 0000 0005 0000");
    QTest::newRow("probe on the line")
        << bytes(withChecksum(probeRequest())) << QByteArray::fromHex("00 03 0000 0005 8418");
}

void TestRegisterMap::frames() {
    QFETCH(QByteArray, actual);
    QFETCH(QByteArray, expected);
    QCOMPARE(actual, expected);
}

QTEST_APPLESS_MAIN(TestRegisterMap)
#include "tst_register_map.moc"
