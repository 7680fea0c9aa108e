// The checks every writable value goes through before anything is sent, and
// the words of the message when a value is refused.
#include "sensor/register_map.h"
#include "sensor/value_checks.h"

#include <QTest>

using namespace velmor;

// accepted() and refused() follow the same path: find a field by its command line name with
// writableField, pass the typed text to checkValue, then look at the result. That result holds
// either a value and an empty message, or no value and a message, and the two tests pin down one
// side each.
class TestValueChecks : public QObject {
    Q_OBJECT

private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void tableMatchesRegisterMap();
    void requestStation();
    void lineBreaks();
};

// The value column is the word meant for the register, not the number typed. Plain numbers stay as
// they are, offsets become tenths in 16-bit two's complement, so -12.8 is -128 or 0xFF80, and
// choices become an index.
void TestValueChecks::accepted_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    // Ends of every range, and the rounding on the way there.
    QTest::newRow("address lowest") << "address"
                                    << "1" << 1;
    QTest::newRow("address highest") << "address"
                                     << "247" << 247;
    // 246.5 lies halfway between 246 and 247 and goes to the even one; rounding halves up would
    // give 247.
    QTest::newRow("address rounds half to even") << "address"
                                                 << "246.5" << 246;
    QTest::newRow("address with spaces") << "address"
                                         << " 7 " << 7;
    QTest::newRow("update-time 0") << "update-time"
                                   << "0" << 0;
    QTest::newRow("update-time highest") << "update-time"
                                         << "65535" << 65535;
    QTest::newRow("auto-send-time highest") << "auto-send-time"
                                            << "255" << 255;
    QTest::newRow("offset highest") << "temp-offset"
                                    << "12.7" << 0x007F;
    QTest::newRow("offset lowest") << "temp-offset"
                                   << "-12.8" << 0xFF80;
    // Offsets are rounded after scaling to tenths: 12.65 is 126.5 tenths, and the even neighbour
    // is 126.
    QTest::newRow("offset 12.65 rounds to 12.6") << "temp-offset"
                                                 << "12.65" << 126;
    // The limit applies to the rounded number. -12.85 is -128.5 tenths, which rounds to -128, the
    // lowest value allowed, so it is accepted although the text lies below -12.8.
    QTest::newRow("offset -12.85 rounds to -12.8") << "humidity-offset"
                                                   << "-12.85" << 0xFF80;
    QTest::newRow("offset -0.5") << "humidity-offset"
                                 << "-0.5" << 0xFFFB;
    QTest::newRow("offset 1.25 sends 12") << "temp-offset"
                                          << "1.25" << 12;
    QTest::newRow("baud 300 is index 0") << "baud"
                                         << "300" << 0;
    QTest::newRow("baud 9600 is index 5") << "baud"
                                          << "9600" << 5;
    // The index is not the position in the list of rates offered. 38400 and the seven rates below
    // it take 0 to 7, yet 56000, next in that list, is 9, so 8 is left out.
    QTest::newRow("baud 56000 is index 9, past 43000") << "baud"
                                                       << "56000" << 9;
    QTest::newRow("baud 115200 is index 11") << "baud"
                                             << "115200" << 11;
    QTest::newRow("led on") << "led"
                            << "on" << 1;
    // Choices are matched without regard to case.
    QTest::newRow("led OFF in capitals") << "led"
                                         << "OFF" << 0;
    QTest::newRow("auto-send on") << "auto-send"
                                  << "on" << 1;
    QTest::newRow("blink off") << "blink"
                               << "off" << 0;
    QTest::newRow("blink mode2") << "blink"
                                 << "mode2" << 2;
    // Protocols are typed as 1 to 3 but sent as 0 to 2, one less than the text.
    QTest::newRow("protocol 1 is index 0") << "protocol"
                                           << "1" << 0;
    QTest::newRow("protocol 3 is index 2") << "protocol"
                                           << "3" << 2;
}

void TestValueChecks::accepted() {
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(int, value);
    const Field* f = writableField(field.toStdString());
    QVERIFY(f);
    const Checked checked = checkValue(*f, text.toStdString());
    // Passing the message here shows the reason for an unexpected refusal in the test output. The
    // check also has to come before the value is dereferenced.
    QVERIFY2(checked.value, checked.message.c_str());
    QCOMPARE(int(*checked.value), value);
    QVERIFY(checked.message.empty());
}

// Messages are compared in full, so wording, quotes and the \r\n breaks all count. They have three
// lines: what is wrong, with the text as typed and the label of the field; what may be entered;
// and the closing line held in end.
void TestValueChecks::refused_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    const QString end = "\r\nNothing was sent.";
    QTest::newRow("address not a number")
        << "address"
        << "300x"
        << "\"300x\" in \"Device address SET\" is not a number.\r\nEnter a whole number from 1 to "
           "247." +
               end;
    QTest::newRow("address 0")
        << "address"
        << "0"
        << "\"0\" in \"Device address SET\" is out of range.\r\nEnter a whole number from 1 to "
           "247." +
               end;
    QTest::newRow("address 248")
        << "address"
        << "248"
        << "\"248\" in \"Device address SET\" is out of range.\r\nEnter a whole number from 1 to "
           "247." +
               end;
    // 247.5 rounds to the even 248 and only then fails the limit of 247. The message still quotes
    // what was typed, not the rounded number.
    QTest::newRow("address 247.5 rounds to 248")
        << "address"
        << "247.5"
        << "\"247.5\" in \"Device address SET\" is out of range.\r\nEnter a whole number from 1 "
           "to 247." +
               end;
    // Spaces alone count as empty, and the message then leaves out the quoted text.
    QTest::newRow("address empty")
        << "address"
        << "  "
        << "\"Device address SET\" is empty.\r\nEnter a whole number from 1 to 247." + end;
    // This label opens with an ASCII parenthesis and closes with the full-width U+FF09. The mix is
    // part of the expected text, so evening it out here would break the comparison.
    QTest::newRow("update-time negative")
        << "update-time"
        << "-1"
        << QString::fromUtf8("\"-1\" in \"Update time(S\uFF09\" is out of range.\r\nEnter a whole "
                             "number from 0 to 65535.") +
               end;
    QTest::newRow("update-time 65536")
        << "update-time"
        << "65536"
        << QString::fromUtf8("\"65536\" in \"Update time(S\uFF09\" is out of range.\r\nEnter a "
                             "whole number from 0 to 65535.") +
               end;
    QTest::newRow("auto-send-time 256")
        << "auto-send-time"
        << "256"
        << QString::fromUtf8("\"256\" in \"AUTO Send time\uFF08S\uFF09\" is out of range.\r\n"
                             "Enter a whole number from 0 to 255.") +
               end;
    // 12.75 is 127.5 tenths and rounds to the even 128, one above the highest 127. Compare 12.65,
    // which rounds down and passes.
    QTest::newRow("offset 12.75 rounds to 12.8")
        << "temp-offset"
        << "12.75"
        << "\"12.75\" in \"Temp Offset Value Setting(-12.8-12.7)\" is out of range.\r\nEnter a "
           "number from -12.8 to 12.7." +
               end;
    QTest::newRow("offset -12.9")
        << "humidity-offset"
        << "-12.9"
        << "\"-12.9\" in \"H Offset Value Setting(-12.8-12.7)\" is out of range.\r\nEnter a "
           "number from -12.8 to 12.7." +
               end;
    // A comma gets a hint about the decimal point that other text which is not a number, such as
    // 300x, does not get.
    QTest::newRow("offset comma")
        << "temp-offset"
        << "1,5"
        << "\"1,5\" in \"Temp Offset Value Setting(-12.8-12.7)\" is not a number: use \".\" as "
           "the decimal point.\r\nEnter a number from -12.8 to 12.7." +
               end;
    // 999990 tenths do not fit a 16-bit word at all. The user sees the same range as for -12.9,
    // not the limits of the word.
    QTest::newRow("offset beyond 16 bits")
        << "temp-offset"
        << "99999"
        << "\"99999\" in \"Temp Offset Value Setting(-12.8-12.7)\" is out of range.\r\nEnter a "
           "number from -12.8 to 12.7." +
               end;
    QTest::newRow("baud 43000 is not supported")
        << "baud"
        << "43000"
        << "\"43000\" in \"Baud rate\" is not one of the choices.\r\nEnter one of 300, 600, "
           "1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600 or 115200." +
               end;
    // The rate itself has to be typed: 5 is the index sent for 9600, but as text it is refused.
    QTest::newRow("baud as an index")
        << "baud"
        << "5"
        << "\"5\" in \"Baud rate\" is not one of the choices.\r\nEnter one of 300, 600, 1200, "
           "2400, 4800, 9600, 19200, 38400, 56000, 57600 or 115200." +
               end;
    QTest::newRow("led 1")
        << "led"
        << "1"
        << "\"1\" in \"LED backlight setting\" is not one of the choices.\r\nEnter on or off." +
               end;
    QTest::newRow("auto-send yes")
        << "auto-send"
        << "yes"
        << "\"yes\" in \"AUTO Send Enable\" is not one of the choices.\r\nEnter on or off." + end;
    QTest::newRow("blink mode3")
        << "blink"
        << "mode3"
        << "\"mode3\" in \"LED blinking mode setting\" is not one of the choices.\r\nEnter one "
           "of off, mode1 or mode2." +
               end;
    // 0 is what gets sent for protocol 1, but it is not a text the field takes.
    QTest::newRow("protocol 0")
        << "protocol"
        << "0"
        << "\"0\" in \"AUTO Send Protocol\" is not one of the choices.\r\nEnter one of 1, 2 or "
           "3." +
               end;
    QTest::newRow("protocol empty")
        << "protocol"
        << ""
        << "\"AUTO Send Protocol\" is empty.\r\nEnter one of 1, 2 or 3." + end;
}

void TestValueChecks::refused() {
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, message);
    const Field* f = writableField(field.toStdString());
    QVERIFY(f);
    const Checked checked = checkValue(*f, text.toStdString());
    QVERIFY(!checked.value);
    // fromStdString reads the message as UTF-8, which the labels with full-width parentheses need
    // in order to match.
    QCOMPARE(QString::fromStdString(checked.message), message);
}

void TestValueChecks::tableMatchesRegisterMap() {
    // Each writable register once, under the name the command line uses.
    const struct {
        const char* name;
        std::uint16_t reg;
    } expected[] = {{"address", reg::StationAddress},
                    {"update-time", reg::UpdateTime},
                    {"temp-offset", reg::TemperatureOffset},
                    {"humidity-offset", reg::HumidityOffset},
                    {"baud", reg::BaudIndex},
                    {"led", reg::LedBacklight},
                    {"blink", reg::LedBlinkMode},
                    {"auto-send", reg::AutoSendEnable},
                    {"protocol", reg::AutoSendProtocol},
                    {"auto-send-time", reg::AutoSendTime}};
    // The loop below would not notice a field added to the table, so the count is compared too. A
    // new writable field needs a row in expected.
    QCOMPARE(writableFields().size(), std::size(expected));
    for (const auto& e : expected) {
        const Field* f = writableField(e.name);
        QVERIFY2(f, e.name);
        QCOMPARE(f->reg, e.reg);
    }
    // These two can be read but not written, and looking them up has to give a null pointer.
    QVERIFY(!writableField("temperature"));
    QVERIFY(!writableField("id"));
}

// The station a request is sent to has wider limits than the address that can be set: 0 to 255
// against 1 to 247. Its message also carries an extra sentence about 0, placed before the closing
// line.
void TestValueChecks::requestStation() {
    const Field& station = requestStationField();
    QCOMPARE(int(*checkValue(station, "0").value), 0);
    QCOMPARE(int(*checkValue(station, "255").value), 255);
    QCOMPARE(QString::fromStdString(checkValue(station, "256").message),
             QString("\"256\" in \"Device address\" is out of range.\r\nEnter a whole number from "
                     "0 to 255. 0 is broadcast.\r\nNothing was sent."));
    QCOMPARE(QString::fromStdString(checkValue(station, "").message),
             QString("\"Device address\" is empty.\r\nEnter a whole number from 0 to 255. 0 is "
                     "broadcast.\r\nNothing was sent."));
}

// Only the pair \r\n is turned into \n. A lone \r or a lone \n stays as it is, which the second
// comparison checks with one of each.
void TestValueChecks::lineBreaks() {
    QCOMPARE(QString::fromStdString(withLineBreaks("a\r\nb\r\nc")), QString("a\nb\nc"));
    QCOMPARE(QString::fromStdString(withLineBreaks("lone\rcarriage\n")),
             QString("lone\rcarriage\n"));
}

QTEST_APPLESS_MAIN(TestValueChecks)
#include "tst_value_checks.moc"
