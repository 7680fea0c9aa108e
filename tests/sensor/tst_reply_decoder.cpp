/*
 * Tests decodeReply, which turns the code of a pending request and a reply frame into a list of
 * readings. The table in cases() pairs codes and frames with the readings expected, written with
 * the fx builder. decode() runs those frames whole; shortFrames() runs them cut to every shorter
 * length, with truncated() working out which readings survive. Both tests share one set of data
 * columns and one test body, so a change to the columns or to decode() affects both.
 */
#include "sensor/reply_decoder.h"
#include "tests/support/frames.h"

#include <QStringList>
#include <QTest>
#include <algorithm>
#include <vector>

using namespace velmor;

// QTest columns and QFETCH carry values through Qt's meta-type system, and this makes Readings
// usable there. The macro specialises a template, so it has to stay at global scope.
Q_DECLARE_METATYPE(velmor::Readings)

namespace {

using Bytes = std::vector<std::uint8_t>;

using test::frameFromHex;
// A reply as it arrives: the given bytes and their checksum.
const auto reply = test::frameWithCrc;

const char* nameOf(Value value) {
    switch (value) {
    case Value::Temperature:
        return "temperature";
    case Value::StationAddress:
        return "stationAddress";
    case Value::UpdateTime:
        return "updateTime";
    case Value::BaudIndex:
        return "baudIndex";
    case Value::TemperatureOffset:
        return "temperatureOffset";
    case Value::HumidityOffset:
        return "humidityOffset";
    case Value::LedBacklight:
        return "ledBacklight";
    case Value::LedBlinkMode:
        return "ledBlinkMode";
    case Value::Humidity:
        return "humidity";
    case Value::AutoSendEnable:
        return "autoSendEnable";
    case Value::AutoSendTime:
        return "autoSendTime";
    case Value::AutoSendProtocol:
        return "autoSendProtocol";
    case Value::DeviceId:
        return "deviceId";
    }
    return "?";
}

// Every reading, for a readable comparison.
QString describe(const Readings& readings) {
    QStringList parts;
    // Value, text and choice are all printed, so a difference in any of them shows.
    // temperature("25") becomes temperature="25"/0, baudIndex(3) becomes baudIndex="3"/3, and an
    // empty list becomes an empty string.
    for (const Reading& r : readings)
        parts << QStringLiteral("%1=\"%2\"/%3")
                     .arg(QLatin1String(nameOf(r.value)), QString::fromStdString(r.text))
                     .arg(r.choice);
    return parts.join(QLatin1Char(' '));
}

// Expected readings, value by value: fx().temperature("25").baudIndex(3).
// They come in register order, whatever the order they are given in.
class fx {
public:
    fx& temperature(std::string v) { return text(Value::Temperature, std::move(v)); }
    fx& humidity(std::string v) { return text(Value::Humidity, std::move(v)); }
    fx& stationAddress(std::string v) { return text(Value::StationAddress, std::move(v)); }
    fx& updateTime(std::string v) { return text(Value::UpdateTime, std::move(v)); }
    fx& temperatureOffset(std::string v) { return text(Value::TemperatureOffset, std::move(v)); }
    fx& humidityOffset(std::string v) { return text(Value::HumidityOffset, std::move(v)); }
    fx& autoSendTime(std::string v) { return text(Value::AutoSendTime, std::move(v)); }
    fx& deviceId(std::string v) { return text(Value::DeviceId, std::move(v)); }
    fx& baudIndex(int v) { return choice(Value::BaudIndex, v); }
    fx& ledBlinkMode(int v) { return choice(Value::LedBlinkMode, v); }
    fx& autoSendProtocol(int v) { return choice(Value::AutoSendProtocol, v); }
    fx& ledBacklight(int v) { return choice(Value::LedBacklight, v); }
    fx& autoSendEnable(int v) { return choice(Value::AutoSendEnable, v); }
    // Lets a chain stand directly where Case wants Readings. The copy is sorted by the numeric
    // order of the Value enumerators, and decode() compares in order, so decodeReply has to
    // deliver that order too. std::sort is not stable: a value given twice in one chain would have
    // no fixed order.
    operator Readings() const {
        Readings sorted = r_;
        std::sort(sorted.begin(), sorted.end(),
                  [](const Reading& a, const Reading& b) { return a.value < b.value; });
        return sorted;
    }

private:
    fx& text(Value value, std::string v) {
        r_.push_back({value, std::move(v), 0});
        return *this;
    }
    // A choice is expected both as a number and as its decimal text, while text() expects choice
    // 0.
    fx& choice(Value value, int v) {
        r_.push_back({value, std::to_string(v), v});
        return *this;
    }
    Readings r_;
};

// One row of the shared table. The code decides how the frame is read: the same bytes 01 03 02
// F800 mean Error under Temperature but -204.8 under TemperatureOffset. The name becomes the row
// tag in the test output.
struct Case {
    const char* name;
    std::uint8_t code;
    Bytes frame;
    Readings readings;
};

const std::vector<Case>& cases() {
    using namespace velmor::pending;
    // Registers start at byte 3, high byte first, and temperatures, humidity and offsets are
    // signed tenths. In the first probe 00FA is 250 tenths, so 25, and FFF6 is -10 tenths, so -1;
    // its third word, 000A, gives no reading. Station address and update time use the whole word
    // unsigned, while baud index takes the low byte, so 0107 gives 7. A device id joins two words:
    // 0001 E240 is 65536 + 57920 = 123456.
    static const std::vector<Case> list = {
        {"probe", Probe, reply("01 03 0A 00FA 0005 000A 0003 FFF6"),
         fx().temperature("25").stationAddress("5").temperatureOffset("-1").baudIndex(3)},
        {"probe, no temperature reading", Probe, reply("01 03 0A F800 012C 003C 0107 F800"),
         fx().temperature(" Error").stationAddress("300").temperatureOffset("-204.8").baudIndex(7)},
        {"probe, station 65535 and baud index 255", Probe,
         reply("01 03 0A 7FFF FFFF 0000 00FF 7FFF"),
         fx().temperature("3276.7").stationAddress("65535").temperatureOffset("3276.7").baudIndex(
             255)},
        {"probe, extra registers", Probe, reply("01 03 0C FFFB 0001 0000 0002 0005 1234"),
         fx().temperature("-0.5").stationAddress("1").temperatureOffset("0.5").baudIndex(2)},

        {"temperature 25", Temperature, reply("01 03 02 00FA"), fx().temperature("25")},
        {"temperature -0.5", Temperature, reply("01 03 02 FFFB"), fx().temperature("-0.5")},
        {"temperature F800 is the error word", Temperature, reply("01 03 02 F800"),
         fx().temperature("Error")},
        {"temperature F801 is a number", Temperature, reply("01 03 02 F801"),
         fx().temperature("-204.7")},
        {"temperature F7FF is a number", Temperature, reply("01 03 02 F7FF"),
         fx().temperature("-204.9")},
        {"temperature 0800 is a number", Temperature, reply("01 03 02 0800"),
         fx().temperature("204.8")},
        {"temperature -3276.8", Temperature, reply("01 03 02 8000"), fx().temperature("-3276.8")},
        {"header bytes are not looked at", Temperature, reply("FF 10 00 00FA"),
         fx().temperature("25")},
        // Its bytes 3 and 4 are the checksum, not a reading.
        {"exception reply shows nothing", Temperature, frameFromHex("01 83 02 C0 F1"), fx()},
        {"exception reply to a probe shows nothing", Probe, frameFromHex("00 83 02 C1 30"), fx()},

        {"update time 300", UpdateTime, reply("01 03 02 012C"), fx().updateTime("300")},
        {"update time is unsigned", UpdateTime, reply("01 03 02 FFFF"), fx().updateTime("65535")},

        {"backlight off", LedBacklight, reply("01 03 02 0000"), fx().ledBacklight(0)},
        {"backlight on", LedBacklight, reply("01 03 02 0001"), fx().ledBacklight(1)},
        {"backlight uses the low byte", LedBacklight, reply("01 03 02 0100"), fx().ledBacklight(0)},
        {"backlight 2 passes through", LedBacklight, reply("01 03 02 0002"), fx().ledBacklight(2)},
        {"backlight FF passes through", LedBacklight, reply("01 03 02 00FF"),
         fx().ledBacklight(255)},

        {"blink mode 2", LedBlinkMode, reply("01 03 02 0002"), fx().ledBlinkMode(2)},
        {"blink mode uses the low byte", LedBlinkMode, reply("01 03 02 0107"),
         fx().ledBlinkMode(7)},
        {"blink mode out of list", LedBlinkMode, reply("01 03 02 00FF"), fx().ledBlinkMode(255)},

        {"humidity 50", Humidity, reply("01 03 02 01F4"), fx().humidity("50")},
        {"humidity 45.6", Humidity, reply("01 03 02 01C8"), fx().humidity("45.6")},
        {"humidity F800 is the error word", Humidity, reply("01 03 02 F800"),
         fx().humidity("Error")},

        {"humidity offset -1", HumidityOffset, reply("01 03 02 FFF6"), fx().humidityOffset("-1")},
        {"humidity offset 12.7", HumidityOffset, reply("01 03 02 007F"),
         fx().humidityOffset("12.7")},
        {"humidity offset F800 is a number", HumidityOffset, reply("01 03 02 F800"),
         fx().humidityOffset("-204.8")},

        {"station address 5", StationAddress, reply("05 03 02 0005"), fx().stationAddress("5")},
        {"station address 300", StationAddress, reply("01 03 02 012C"), fx().stationAddress("300")},
        {"station address is unsigned", StationAddress, reply("01 03 02 FFFF"),
         fx().stationAddress("65535")},

        {"baud index 3", BaudIndex, reply("01 03 02 0003"), fx().baudIndex(3)},
        {"baud index out of list", BaudIndex, reply("01 03 02 0109"), fx().baudIndex(9)},

        {"auto send off", AutoSendEnable, reply("01 03 02 0000"), fx().autoSendEnable(0)},
        {"auto send on", AutoSendEnable, reply("01 03 02 0001"), fx().autoSendEnable(1)},
        {"auto send uses the low byte", AutoSendEnable, reply("01 03 02 FF01"),
         fx().autoSendEnable(1)},

        {"protocol 1", AutoSendProtocol, reply("01 03 02 0001"), fx().autoSendProtocol(1)},
        {"protocol out of list", AutoSendProtocol, reply("01 03 02 00C8"),
         fx().autoSendProtocol(200)},

        {"send time 60", AutoSendTime, reply("01 03 02 003C"), fx().autoSendTime("60")},
        {"send time uses the low byte", AutoSendTime, reply("01 03 02 01FF"),
         fx().autoSendTime("255")},

        {"device id 123456", DeviceId, reply("01 03 04 0001 E240"), fx().deviceId("123456")},
        {"device id 0", DeviceId, reply("01 03 04 0000 0000"), fx().deviceId("0")},
        {"device id, word order", DeviceId, reply("01 03 04 0102 0304"), fx().deviceId("16909060")},
        {"device id 2147483648", DeviceId, reply("01 03 04 8000 0000"),
         fx().deviceId("2147483648")},
        {"device id 4294967295", DeviceId, reply("01 03 04 FFFF FFFF"),
         fx().deviceId("4294967295")},
        {"device id from an exception reply", DeviceId, frameFromHex("01 83 02 C0 F1"), fx()},

        {"temperature offset -0.5", TemperatureOffset, reply("01 03 02 FFFB"),
         fx().temperatureOffset("-0.5")},
        {"temperature offset 3276.7", TemperatureOffset, reply("01 03 02 7FFF"),
         fx().temperatureOffset("3276.7")},
        {"temperature offset F800 is a number", TemperatureOffset, reply("01 03 02 F800"),
         fx().temperatureOffset("-204.8")},
    };
    return list;
}

// What a frame cut to `length` bytes still yields: only values whose
// positions all lie before the last two bytes (the checksum).
Readings truncated(std::uint8_t code, Readings readings, std::size_t length) {
    // Counting bytes from 0, temperature fills bytes 3 and 4 of a probe reply, so it needs 5 bytes
    // plus 2, making 7. Baud index fills bytes 9 and 10, so it needs 11 + 2 = 13.
    if (code == pending::Probe) {
        // The last byte each value needs, then the two checksum bytes.
        auto needs = [](Value v) -> std::size_t {
            switch (v) {
            case Value::Temperature:
                return 7;
            case Value::StationAddress:
                return 9;
            case Value::BaudIndex:
                return 13;
            // Among the probe rows this is the temperature offset, in bytes 11 and 12. A
            // five-register reply is exactly 15 bytes long, so any cut drops the offset; the row
            // with a sixth register still has it at 15 and 16 bytes.
            default:
                return 15;
            }
        };
        // A probe loses its readings one by one: cut to 13 bytes it keeps temperature, station
        // address and baud index. The last two bytes are then no real checksum, so these rows
        // expect readings without a matching one.
        std::erase_if(readings, [&](const Reading& r) { return length < needs(r.value); });
        return readings;
    }
    // Three header bytes, the data and two checksum bytes: 3 + 2 + 2 = 7 for one register, 3 + 4 +
    // 2 = 9 for the two of a device id. Exception rows expect nothing at any length.
    const std::size_t needed = code == pending::DeviceId ? 9 : 7;
    return length >= needed ? readings : Readings{};
}

} // namespace

class TestReplyDecoder : public QObject {
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void shortFrames_data();
    void shortFrames();

private:
    static void addColumns();
};

// decode() fetches the columns by these names and types, so a change here has to be made in its
// QFETCH lines as well.
void TestReplyDecoder::addColumns() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<Readings>("expected");
}

// The size is passed along because frames contain zero bytes, where a plain C string would end.
// The bytes are copied, so the result may outlive a temporary vector such as the one in
// shortFrames_data().
static QByteArray toQt(const Bytes& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}

void TestReplyDecoder::decode_data() {
    addColumns();
    for (const Case& c : cases())
        QTest::newRow(c.name) << int(c.code) << toQt(c.frame) << c.readings;

    // Writes and unknown codes change nothing, however much the frame holds.
    const Bytes full = reply("01 03 0A 00FA 0005 000A 0003 FFF6");
    // The frame is a complete probe reply, so an empty result is due to the code and not to
    // missing bytes.
    for (int code : {0, 8, 15, 16, 30, 32, 255})
        QTest::addRow("code %d changes nothing", code) << code << toQt(full) << Readings{};
    QTest::newRow("write echo changes nothing")
        << int(pending::None) << toQt(reply("01 06 0001 012C")) << Readings{};
}

void TestReplyDecoder::decode() {
    QFETCH(int, code);
    QFETCH(QByteArray, frame);
    QFETCH(Readings, expected);

    // QByteArray holds char, which may be signed; the conversion to std::uint8_t brings the byte
    // back, so a char of -6 is 0xFA again.
    const Bytes bytes(frame.begin(), frame.end());
    const Readings actual = decodeReply(std::uint8_t(code), bytes);
    // Comparing the texts first makes a failure print both lists; the QVERIFY after it would only
    // print its expression.
    QCOMPARE(describe(actual), describe(expected));
    QVERIFY(actual == expected);
}

void TestReplyDecoder::shortFrames_data() {
    addColumns();
    // Lengths run from 0, the empty frame, to one byte short of the full frame, which
    // decode_data() already covers. A 7-byte reply thus adds seven rows, and none of them expects
    // a reading.
    for (const Case& c : cases())
        for (std::size_t length = 0; length < c.frame.size(); ++length)
            QTest::addRow("%s, %zu bytes", c.name, length)
                << int(c.code) << toQt(Bytes(c.frame.begin(), c.frame.begin() + length))
                << truncated(c.code, c.readings, length);
}

// Same as decode(); the frame is copied to a buffer of exactly its length so
// that a read past the end is caught by the sanitizers as well.
void TestReplyDecoder::shortFrames() {
    // QFETCH reads from the row now running, so decode() gets the rows of shortFrames_data() here.
    decode();
}

QTEST_APPLESS_MAIN(TestReplyDecoder)
#include "tst_reply_decoder.moc"
