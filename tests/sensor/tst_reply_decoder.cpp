#include "protocol/crc.h"
#include "sensor/reply_decoder.h"
#include "sensor/requests.h"

#include <QStringList>
#include <QTest>
#include <vector>

using namespace velmor;

Q_DECLARE_METATYPE(velmor::ReplyEffects)

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes fromHex(const char* hex) {
    const QByteArray raw = QByteArray::fromHex(hex);
    return Bytes(raw.begin(), raw.end());
}

// A reply as it arrives: the given bytes and their checksum.
Bytes reply(const char* hex) {
    Bytes frame = fromHex(hex);
    const Checksum crc = FrameCRC(frame, frame.size());
    frame.push_back(crc.low);
    frame.push_back(crc.high);
    return frame;
}

// Every field that is set, for a readable comparison.
QString describe(const ReplyEffects& fx) {
    QStringList parts;
    auto text = [&](const char* name, const std::optional<std::string>& v) {
        if (v)
            parts
                << QStringLiteral("%1=\"%2\"").arg(QLatin1String(name), QString::fromStdString(*v));
    };
    auto number = [&](const char* name, const auto& v) {
        if (v)
            parts << QStringLiteral("%1=%2").arg(QLatin1String(name)).arg(*v);
    };
    text("TC", fx.TC);
    text("RH", fx.RH);
    text("fhGPRSaddr", fx.fhGPRSaddr);
    text("zhsj", fx.zhsj);
    text("tadjust", fx.tadjust);
    text("RHJUST", fx.RHJUST);
    text("SNEDTIME", fx.SNEDTIME);
    text("ID", fx.ID);
    number("bt", fx.bt);
    number("LEDMS", fx.LEDMS);
    number("protocol", fx.protocol);
    number("LEDEN", fx.LEDEN);
    number("autosenden", fx.autosenden);
    if (fx.stopSearch)
        parts << QStringLiteral("stopSearch");
    return parts.join(QLatin1Char(' '));
}

// Expected effects, set field by field: fx().TC("25").bt(3).
class fx {
public:
    fx& TC(std::string v) { return set(&ReplyEffects::TC, std::move(v)); }
    fx& RH(std::string v) { return set(&ReplyEffects::RH, std::move(v)); }
    fx& fhGPRSaddr(std::string v) { return set(&ReplyEffects::fhGPRSaddr, std::move(v)); }
    fx& zhsj(std::string v) { return set(&ReplyEffects::zhsj, std::move(v)); }
    fx& tadjust(std::string v) { return set(&ReplyEffects::tadjust, std::move(v)); }
    fx& RHJUST(std::string v) { return set(&ReplyEffects::RHJUST, std::move(v)); }
    fx& SNEDTIME(std::string v) { return set(&ReplyEffects::SNEDTIME, std::move(v)); }
    fx& ID(std::string v) { return set(&ReplyEffects::ID, std::move(v)); }
    fx& bt(int v) { return set(&ReplyEffects::bt, v); }
    fx& LEDMS(int v) { return set(&ReplyEffects::LEDMS, v); }
    fx& protocol(int v) { return set(&ReplyEffects::protocol, v); }
    fx& LEDEN(std::uint32_t v) { return set(&ReplyEffects::LEDEN, v); }
    fx& autosenden(std::uint32_t v) { return set(&ReplyEffects::autosenden, v); }
    fx& stopSearch() {
        e_.stopSearch = true;
        return *this;
    }
    operator ReplyEffects() const { return e_; }

private:
    template <typename T> fx& set(std::optional<T> ReplyEffects::*field, T v) {
        e_.*field = std::move(v);
        return *this;
    }
    ReplyEffects e_;
};

struct Case {
    const char* name;
    std::uint8_t code;
    Bytes frame;
    ReplyEffects effects;
};

const std::vector<Case>& cases() {
    using namespace velmor::pending;
    static const std::vector<Case> list = {
        {"probe", Probe, reply("01 03 0A 00FA 0005 000A 0003 FFF6"),
         fx().TC("25").fhGPRSaddr("5").tadjust("-1").bt(3).stopSearch()},
        {"probe, no temperature reading", Probe, reply("01 03 0A F800 012C 003C 0107 F800"),
         fx().TC(" Error").fhGPRSaddr("300").tadjust("-204.8").bt(7).stopSearch()},
        {"probe, station 65535 and baud index 255", Probe,
         reply("01 03 0A 7FFF FFFF 0000 00FF 7FFF"),
         fx().TC("3276.7").fhGPRSaddr("65535").tadjust("3276.7").bt(255).stopSearch()},
        {"probe, extra registers", Probe, reply("01 03 0C FFFB 0001 0000 0002 0005 1234"),
         fx().TC("-0.5").fhGPRSaddr("1").tadjust("0.5").bt(2).stopSearch()},

        {"temperature 25", Temperature, reply("01 03 02 00FA"), fx().TC("25")},
        {"temperature -0.5", Temperature, reply("01 03 02 FFFB"), fx().TC("-0.5")},
        {"temperature F800 is the error word", Temperature, reply("01 03 02 F800"),
         fx().TC("Error")},
        {"temperature F801 is a number", Temperature, reply("01 03 02 F801"), fx().TC("-204.7")},
        {"temperature F7FF is a number", Temperature, reply("01 03 02 F7FF"), fx().TC("-204.9")},
        {"temperature 0800 is a number", Temperature, reply("01 03 02 0800"), fx().TC("204.8")},
        {"temperature -3276.8", Temperature, reply("01 03 02 8000"), fx().TC("-3276.8")},
        {"header bytes are not looked at", Temperature, reply("FF 10 00 00FA"), fx().TC("25")},
        // Its bytes 3 and 4 are the checksum, not a reading.
        {"exception reply shows nothing", Temperature, fromHex("01 83 02 C0 F1"), fx()},
        {"exception reply to a probe only ends the search", Probe, fromHex("00 83 02 C1 30"),
         fx().stopSearch()},

        {"update time 300", UpdateTime, reply("01 03 02 012C"), fx().zhsj("300")},
        {"update time is unsigned", UpdateTime, reply("01 03 02 FFFF"), fx().zhsj("65535")},

        {"backlight off", LedBacklight, reply("01 03 02 0000"), fx().LEDEN(0)},
        {"backlight on is red", LedBacklight, reply("01 03 02 0001"), fx().LEDEN(255)},
        {"backlight uses the low byte", LedBacklight, reply("01 03 02 0100"), fx().LEDEN(0)},
        {"backlight 2 passes through", LedBacklight, reply("01 03 02 0002"), fx().LEDEN(510)},
        {"backlight FF passes through", LedBacklight, reply("01 03 02 00FF"), fx().LEDEN(65025)},

        {"blink mode 2", LedBlinkMode, reply("01 03 02 0002"), fx().LEDMS(2)},
        {"blink mode uses the low byte", LedBlinkMode, reply("01 03 02 0107"), fx().LEDMS(7)},
        {"blink mode out of list", LedBlinkMode, reply("01 03 02 00FF"), fx().LEDMS(255)},

        {"humidity 50", Humidity, reply("01 03 02 01F4"), fx().RH("50")},
        {"humidity 45.6", Humidity, reply("01 03 02 01C8"), fx().RH("45.6")},
        {"humidity F800 is the error word", Humidity, reply("01 03 02 F800"), fx().RH("Error")},

        {"humidity offset -1", HumidityOffset, reply("01 03 02 FFF6"), fx().RHJUST("-1")},
        {"humidity offset 12.7", HumidityOffset, reply("01 03 02 007F"), fx().RHJUST("12.7")},
        {"humidity offset F800 is a number", HumidityOffset, reply("01 03 02 F800"),
         fx().RHJUST("-204.8")},

        {"station address 5", StationAddress, reply("05 03 02 0005"), fx().fhGPRSaddr("5")},
        {"station address 300", StationAddress, reply("01 03 02 012C"), fx().fhGPRSaddr("300")},
        {"station address is unsigned", StationAddress, reply("01 03 02 FFFF"),
         fx().fhGPRSaddr("65535")},

        {"baud index 3", BaudIndex, reply("01 03 02 0003"), fx().bt(3)},
        {"baud index out of list", BaudIndex, reply("01 03 02 0109"), fx().bt(9)},

        {"auto send off", AutoSendEnable, reply("01 03 02 0000"), fx().autosenden(0)},
        {"auto send on", AutoSendEnable, reply("01 03 02 0001"), fx().autosenden(255)},
        {"auto send uses the low byte", AutoSendEnable, reply("01 03 02 FF01"),
         fx().autosenden(255)},

        {"protocol 1", AutoSendProtocol, reply("01 03 02 0001"), fx().protocol(1)},
        {"protocol out of list", AutoSendProtocol, reply("01 03 02 00C8"), fx().protocol(200)},

        {"send time 60", AutoSendTime, reply("01 03 02 003C"), fx().SNEDTIME("60")},
        {"send time uses the low byte", AutoSendTime, reply("01 03 02 01FF"), fx().SNEDTIME("255")},

        {"device id 123456", DeviceId, reply("01 03 04 0001 E240"), fx().ID("123456")},
        {"device id 0", DeviceId, reply("01 03 04 0000 0000"), fx().ID("0")},
        {"device id, word order", DeviceId, reply("01 03 04 0102 0304"), fx().ID("16909060")},
        {"device id 2147483648", DeviceId, reply("01 03 04 8000 0000"), fx().ID("2147483648")},
        {"device id 4294967295", DeviceId, reply("01 03 04 FFFF FFFF"), fx().ID("4294967295")},
        {"device id from an exception reply", DeviceId, fromHex("01 83 02 C0 F1"), fx()},

        {"temperature offset -0.5", TemperatureOffset, reply("01 03 02 FFFB"),
         fx().tadjust("-0.5")},
        {"temperature offset 3276.7", TemperatureOffset, reply("01 03 02 7FFF"),
         fx().tadjust("3276.7")},
        {"temperature offset F800 is a number", TemperatureOffset, reply("01 03 02 F800"),
         fx().tadjust("-204.8")},
    };
    return list;
}

// What a frame cut to `length` bytes still yields: only values whose
// positions all lie before the last two bytes (the checksum). A probe reply
// ends the search regardless.
ReplyEffects truncated(std::uint8_t code, ReplyEffects fx, std::size_t length) {
    if (code == pending::Probe) {
        if (length < 7)
            fx.TC.reset();
        if (length < 9)
            fx.fhGPRSaddr.reset();
        if (length < 13)
            fx.bt.reset();
        if (length < 15)
            fx.tadjust.reset();
        return fx;
    }
    const std::size_t needed = code == pending::DeviceId ? 9 : 7;
    return length >= needed ? fx : ReplyEffects{};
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

void TestReplyDecoder::addColumns() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<ReplyEffects>("expected");
}

static QByteArray toQt(const Bytes& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}

void TestReplyDecoder::decode_data() {
    addColumns();
    for (const Case& c : cases())
        QTest::newRow(c.name) << int(c.code) << toQt(c.frame) << c.effects;

    // Writes and unknown codes change nothing, however much the frame holds.
    const Bytes full = reply("01 03 0A 00FA 0005 000A 0003 FFF6");
    for (int code : {0, 8, 15, 16, 30, 32, 255})
        QTest::addRow("code %d changes nothing", code) << code << toQt(full) << ReplyEffects{};
    QTest::newRow("write echo changes nothing")
        << int(pending::None) << toQt(reply("01 06 0001 012C")) << ReplyEffects{};
}

void TestReplyDecoder::decode() {
    QFETCH(int, code);
    QFETCH(QByteArray, frame);
    QFETCH(ReplyEffects, expected);

    const Bytes bytes(frame.begin(), frame.end());
    const ReplyEffects actual = decodeReply(std::uint8_t(code), bytes);
    QCOMPARE(describe(actual), describe(expected));
    QVERIFY(actual == expected);
}

void TestReplyDecoder::shortFrames_data() {
    addColumns();
    for (const Case& c : cases())
        for (std::size_t length = 0; length < c.frame.size(); ++length)
            QTest::addRow("%s, %zu bytes", c.name, length)
                << int(c.code) << toQt(Bytes(c.frame.begin(), c.frame.begin() + length))
                << truncated(c.code, c.effects, length);
}

// Same as decode(); the frame is copied to a buffer of exactly its length so
// that a read past the end is caught by the sanitizers as well.
void TestReplyDecoder::shortFrames() {
    decode();
}

QTEST_APPLESS_MAIN(TestReplyDecoder)
#include "tst_reply_decoder.moc"
