/*
 * Checks the table of the sensor's registers and the functions that build requests from it,
 * without a line or a sensor. Requests are compared byte by byte with hex written out by hand, so
 * that a mistake in the table cannot confirm itself. Other tests walk the table and check that the
 * fields of an entry agree with one another and that names and registers are not used twice. The
 * frames built here end in two zero bytes where the checksum goes, and withChecksum fills them in.
 * Enum values pass through the test tables as int and frames as QByteArray, types Qt Test can
 * already store and print.
 */
#include "sensor/register_map.h"

#include <QTest>
#include <set>
#include <string>

using namespace velmor;

namespace {

// The length is passed along because frames are full of zero bytes, at which a plain C string
// would end. The bytes are copied, so a temporary frame may be given.
QByteArray bytes(const Frame& frame) {
    return QByteArray(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size()));
}

} // namespace

// Qt Test pairs a slot with the one of the same name ending in _data and runs it once for each row
// made there; a slot without such a partner runs once.
class TestRegisterMap : public QObject {
    Q_OBJECT

private slots:
    void readButtons_data();
    void readButtons();
    void frames_data();
    void frames();
    void entryHoldsTogether_data();
    void entryHoldsTogether();
    void namesAndRegistersOnce();
    void sensorRates();
};

void TestRegisterMap::readButtons_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("pendingRead");
    QTest::addColumn<QByteArray>("request"); // from station 1

    using namespace velmor::pending;
    // Inside this function the bare names are the pending codes, while the values are written with
    // Value:: in front. fromHex skips the spaces, which part the station, function, register,
    // count and checksum.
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
    // The id fills registers 0x0011 and 0x0012, so its count is 2 where the other rows have 1.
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
    // The way back from code to entry would go wrong if two entries shared a code. The pointer is
    // checked first because a failed QVERIFY leaves the function before it is used.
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
    // Four different bytes in the two words, so that a swap within a word or between the words
    // shows.
    QTest::newRow("read, both words high byte first")
        << bytes(readRequest(0, 0x1234, 0x0102)) << QByteArray::fromHex("00 03 1234 0102 0000");
    // The value goes in as its high and low byte: 300 is 0x012C, so 0x01 and 0x2C.
    QTest::newRow("write station address 300")
        << bytes(writeRequest(1, reg::StationAddress, 0x01, 0x2C))
        << QByteArray::fromHex("01 06 0001 012C 0000");
    // Offsets are held in tenths as signed 16-bit numbers: -0.5 is -5, and 65536 - 5 = 65531 =
    // 0xFFFB.
    QTest::newRow("write temperature offset -0.5, station 7")
        << bytes(writeRequest(7, reg::TemperatureOffset, 0xFF, 0xFB))
        << QByteArray::fromHex("07 06 0004 FFFB 0000");
    QTest::newRow("write, register high byte first")
        << bytes(writeRequest(0xAB, 0x1234, 0x00, 0x7F))
        << QByteArray::fromHex("AB 06 1234 007F 0000");
    // Five registers from 0, asked of the broadcast address. The next row is the same frame with
    // its checksum in place, low byte first as Modbus sends it.
    QTest::newRow("probe") << bytes(probeRequest()) << QByteArray::fromHex("00 03 0000 0005 0000");
    QTest::newRow("probe on the line")
        << bytes(withChecksum(probeRequest())) << QByteArray::fromHex("00 03 0000 0005 8418");
}

void TestRegisterMap::frames() {
    QFETCH(QByteArray, actual);
    QFETCH(QByteArray, expected);
    QCOMPARE(actual, expected);
}

void TestRegisterMap::entryHoldsTogether_data() {
    QTest::addColumn<int>("index");
    // A row carries just the index, and the test fetches the entry itself. The name is copied into
    // a std::string because a string view need not end in a zero byte.
    for (std::size_t i = 0; i < kRegisterMap.size(); ++i)
        QTest::newRow(std::string(kRegisterMap[i].name).c_str()) << int(i);
}

// Each value's kind, registers, range, choices, words and controls fit one
// another: what the checks, the command line, the history and the window
// each take from the entry means the same value.
void TestRegisterMap::entryHoldsTogether() {
    QFETCH(int, index);
    const RegisterEntry& e = kRegisterMap[std::size_t(index)];
    QCOMPARE(e.count, e.kind == ValueKind::DoubleWord ? 2 : 1);
    QVERIFY(!e.name.empty() && !e.history.empty() && !e.caption.empty());
    QVERIFY(e.window.read && e.window.shownIn);
    if (e.kind == ValueKind::Measurement || e.kind == ValueKind::Tenths)
        QVERIFY2(!e.unit.empty(), "tenths are shown with their unit");

    // Writable values have a SET (or open and Closed) and a range their
    // register holds.
    QCOMPARE(e.writable, e.window.set != nullptr);
    // The second button exists exactly for values switched on and off, and the pointer must be
    // null for the others.
    QCOMPARE(switchedOnAndOff(e), e.window.switchOff != nullptr);
    if (e.writable) {
        QVERIFY(e.kind != ValueKind::Measurement && e.kind != ValueKind::DoubleWord);
        QVERIFY(e.min <= e.max);
        // A register has 16 bits. Tenths read them as signed, from -3276.8 to 3276.7, a Word as
        // unsigned up to 65535, and the other writable kind, Choice, keeps to the low byte.
        const std::int64_t lowest = e.kind == ValueKind::Tenths ? -32768 : 0;
        const std::int64_t highest = e.kind == ValueKind::Tenths ? 32767
                                     : e.kind == ValueKind::Word ? 65535
                                                                 : 255;
        QVERIFY(e.min >= lowest && e.max <= highest);
    }

    // Choices belong to the Choice kind alone; for other kinds the loop below does not run.
    QCOMPARE(e.kind == ValueKind::Choice, !e.choices.empty());
    std::set<std::uint16_t> values;
    std::set<std::string_view> words;
    // Starts below any value a choice can have, so the first settable one replaces it.
    std::int64_t highestSettable = -1;
    for (const Choice& c : e.choices) {
        QVERIFY2(values.insert(c.value).second, "a low byte stands for one choice");
        QVERIFY2(words.insert(c.word).second, "a word names one choice");
        QVERIFY(c.value <= 0xFF && !c.history.empty());
        // The window shows a choice by its list item, or by the lamp of a
        // value it switches with two buttons.
        QCOMPARE(c.item.empty(), switchedOnAndOff(e));
        // Together with the check for duplicates this makes the values of n choices exactly 0 to n
        // - 1, so the list's index can be sent as the value without a lookup.
        if (!switchedOnAndOff(e))
            QVERIFY2(c.value < e.choices.size(), "a list item's index is its value");
        // A choice that can be shown but not set may lie anywhere in the low byte; the range binds
        // those that can be set.
        if (c.settable) {
            QVERIFY(c.value >= e.min && c.value <= e.max);
            highestSettable = std::max<std::int64_t>(highestSettable, c.value);
        }
        // The word is the bare number, such as 9600: the list shows it unchanged, and the history
        // adds the unit, "9600 baud".
        if (e.choicesAreRates) {
            QVERIFY(std::all_of(c.word.begin(), c.word.end(),
                                [](char d) { return d >= '0' && d <= '9'; }));
            QCOMPARE(c.item, c.word);
            QCOMPARE(std::string(c.history), std::string(c.word) + " baud");
        }
    }
    // The range must not promise more than the choices give: its upper end is itself a settable
    // choice.
    if (e.kind == ValueKind::Choice)
        QCOMPARE(highestSettable, e.max);
}

void TestRegisterMap::namesAndRegistersOnce() {
    std::set<std::string_view> names, history;
    std::set<std::uint16_t> registers;
    for (const RegisterEntry& e : kRegisterMap) {
        QVERIFY2(names.insert(e.name).second, std::string(e.name).c_str());
        QVERIFY2(history.insert(e.history).second, std::string(e.history).c_str());
        // Goes through all the registers an entry covers, not just its first, so an entry placed
        // on the second half of a two-register value is caught.
        for (std::uint16_t r = e.reg; r < e.reg + e.count; ++r)
            QVERIFY2(registers.insert(r).second, std::string(e.name).c_str());
    }
}

// The rates the sensor is set to and searched at: every index's rate but
// the one it does not take, slowest first; the index of each reads back.
void TestRegisterMap::sensorRates() {
    QCOMPARE(std::vector<std::uint32_t>(kSensorRates.begin(), kSensorRates.end()),
             (std::vector<std::uint32_t>{300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000,
                                         57600, 115200}));
    // Index 8 still reads back as 43000, though that rate is missing from the list above. With it
    // there are twelve rates, indices 0 to 11, so 12 gives an empty optional.
    QCOMPARE(baudRateOfIndex(8), std::optional<std::uint32_t>(43000));
    QCOMPARE(baudRateOfIndex(12), std::optional<std::uint32_t>());
}

QTEST_APPLESS_MAIN(TestRegisterMap)
#include "tst_register_map.moc"
