// The profile a technician writes, the calibration's stability rule and
// offset arithmetic, and the record as a reader of its file sees it.
#include "commission/calibration.h"
#include "commission/profile.h"
#include "commission/record.h"
#include "support/saved_files.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace velmor::commission;

// Checks three parts in turn: text parsed into settings and errors, the arithmetic that decides
// when readings have settled and which offset follows, and records written to disk and read back.
// Qt Test runs a slot named like another plus _data first, then the plain slot once for each row,
// fetching the columns by name. Temperatures, humidities and offsets are whole tenths, so 23.4 is
// 234. The slots share no members, so they can run alone or in any order.
class CommissionTest : public QObject {
    Q_OBJECT
private slots:
    void profileLines_data();
    void profileLines();
    void everyBadLineIsNamed();
    void profileSavedReadsBack();
    void stability_data();
    void stability();
    void offsets_data();
    void offsets();
    void references_data();
    void references();
    void recordReadsBack_data();
    void recordReadsBack();
    void recordFileKeepsItsColumns();
};

// The settings column flattens the parsed list to "name=value" pairs, so one string comparison
// checks names, register values and order together.
void CommissionTest::profileLines_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("settings"); // name=register value, in order
    QTest::addColumn<QString>("error");    // the first error, empty when none
    // Words and numbers end up as register values: -0.3 is -3 tenths, held in 16 bits as 65536 - 3
    // = 65533. Choices get a number of their own, so protocol 3 becomes 2 while blink mode2 stays
    // 2.
    QTest::newRow("every kind")
        << "update-time 10\ntemp-offset -0.3\nled on\nauto-send off\nblink mode2\nprotocol 3\n"
        << "update-time=10 temp-offset=65533 led=1 auto-send=0 blink=2 protocol=2"
        << "";
    // Spaces or tabs in any number separate name from value, and a comment may follow a setting on
    // its line. The settings come out in file order, not in a fixed field order.
    QTest::newRow("comments, blanks, CR LF, byte order mark, tabs")
        << "\xEF\xBB\xBF# batch 7\r\n\r\n\tled   off  # dark room\r\nupdate-time\t5\r\n"
        << "led=0 update-time=5"
        << "";
    // The last line counts without a line end. 1.25 is 12.5 tenths, and the half goes to the even
    // neighbour, 12.
    QTest::newRow("no last line end") << "humidity-offset 1.25"
                                      << "humidity-offset=12"
                                      << "";
    // An empty profile is valid: no settings and no error.
    QTest::newRow("empty file") << ""
                                << ""
                                << "";
    // A bad line does not discard the settings before it: led=1 is still returned next to the
    // error.
    QTest::newRow("unknown name")
        << "led on\ncolour red\n"
        << "led=1"
        << "line 2: \"colour\" cannot be set. A profile sets update-time, temp-offset, "
           "humidity-offset, led, blink, auto-send, protocol, auto-send-time.";
    // Blank lines count, so the number matches what an editor shows. The limits -12.8 and 12.7 are
    // -128 and 127 tenths, the same ends that the offsets rows test.
    QTest::newRow("out of range")
        << "\n\ntemp-offset 13\n"
        << ""
        << "line 3: temp-offset \"13\" is out of range. Enter a number from -12.8 to 12.7.";
    QTest::newRow("not a number") << "update-time ten"
                                  << ""
                                  << "line 1: update-time \"ten\" is not a number. Enter a whole "
                                     "number from 0 to 65535.";
    // A decimal comma gets its own hint instead of the plain "is not a number" text.
    QTest::newRow("decimal comma") << "humidity-offset 1,5"
                                   << ""
                                   << "line 1: humidity-offset \"1,5\" is not a number: use \".\" "
                                      "as the decimal point. Enter a number from -12.8 to 12.7.";
    QTest::newRow("no choice") << "led bright"
                               << ""
                               << "line 1: led \"bright\" is no choice. Enter on or off.";
    QTest::newRow("no value") << "led"
                              << ""
                              << "line 1: led needs a value. Enter on or off.";
    QTest::newRow("two values") << "led on off"
                                << ""
                                << "line 1: led takes one value, not 2. Enter on or off.";
    // The name is recognised but refused, with a message that points to the right command and
    // differs from the one for an unknown name.
    QTest::newRow("address belongs to assign")
        << "led on\naddress 11"
        << "led=1"
        << "line 2: address is given one sensor at a time by velmor assign, never to a batch: "
           "take it out of the profile.";
    QTest::newRow("baud belongs to assign")
        << "baud 19200"
        << ""
        << "line 1: baud is given one sensor at a time by velmor assign, never to a batch: take "
           "it out of the profile.";
    // The first value stands: led stays 1, and the later "off" yields an error that names both
    // lines.
    QTest::newRow("twice") << "led on\nupdate-time 3\nled off\n"
                           << "led=1 update-time=3"
                           << "line 3: led is set twice: on line 1 too.";
}

void CommissionTest::profileLines() {
    QFETCH(QString, text);
    QFETCH(QString, settings);
    QFETCH(QString, error);
    const Profile profile = parseProfile(text.toStdString());
    QStringList got;
    for (const ProfileSetting& s : profile.settings)
        got << QString("%1=%2")
                   .arg(QString::fromStdString(std::string(s.field->name)))
                   .arg(s.value);
    QCOMPARE(got.join(' '), settings);
    // ok() must agree with the error column in both directions, so a row without an expected error
    // also fails when the parser reports one.
    QCOMPARE(profile.ok(), error.isEmpty());
    // Only the first error's text is compared here; everyBadLineIsNamed checks that later ones are
    // kept.
    if (!error.isEmpty())
        QCOMPARE(QString::fromStdString(profile.errors.front().message), error);
}

// A technician fixes the file once: every bad line is told, each with its
// number, and the good ones do not hide them.
void CommissionTest::everyBadLineIsNamed() {
    const Profile profile = parseProfile("led on\nled maybe\n\n# ok\nbaud 9600\nupdate-time 5\n"
                                         "auto-send-time 300\n");
    // The count comes first: a failed QCOMPARE leaves the slot, so the indexing below cannot run
    // past the end.
    QCOMPARE(profile.errors.size(), std::size_t(3));
    QCOMPARE(profile.errors[0].line, 2);
    QCOMPARE(profile.errors[1].line, 5);
    QCOMPARE(profile.errors[2].line, 7);
}

void CommissionTest::profileSavedReadsBack() {
    const Profile first = parseProfile("temp-offset -0.3\nblink mode1\nauto-send on\n"
                                       "humidity-offset 12.7\nauto-send-time 255\n");
    QVERIFY(first.ok());
    // The second argument becomes a comment line at the top, which the parser must skip when the
    // text is read again.
    const std::string saved = profileText(first.settings, "from the window");
    // The saved text holds what a technician would type, -0.3 and mode1, not the register values
    // 65533 and 1.
    QVERIFY(saved.starts_with("# from the window\ntemp-offset -0.3\nblink mode1\n"));
    const Profile again = parseProfile(saved);
    QVERIFY(again.ok());
    QCOMPARE(again.settings.size(), first.settings.size());
    for (std::size_t i = 0; i < first.settings.size(); ++i) {
        QCOMPARE(again.settings[i].field, first.settings[i].field);
        QCOMPARE(again.settings[i].value, first.settings[i].value);
    }
}

// Stable means that the last five readings lie within one tenth of each other; the reading is
// their median, given whether stable or not.
void CommissionTest::stability_data() {
    QTest::addColumn<QList<int>>("readings");
    QTest::addColumn<bool>("stable");
    QTest::addColumn<int>("reading"); // the median of the last five
    QTest::newRow("four are not enough") << QList<int>{230, 230, 230, 230} << false << 230;
    QTest::newRow("five the same") << QList<int>{230, 230, 230, 230, 230} << true << 230;
    // Sorted, the five are 230, 230, 231, 231, 231, so the middle one is 231.
    QTest::newRow("within 0.1, most say 23.1")
        << QList<int>{230, 231, 231, 230, 231} << true << 231;
    // 232 - 230 is two tenths, one more than allowed, though the median is still 231.
    QTest::newRow("0.2 apart") << QList<int>{230, 231, 232, 231, 231} << false << 231;
    // The window is 230, 231, 231, 230, 231; the climb from 200 has left it and no longer counts.
    QTest::newRow("drifting, then settled")
        << QList<int>{200, 210, 218, 224, 228, 230, 231, 231, 230, 231} << true << 231;
    // The window is four times 230 and one 240: a spread of 10 breaks stability, but the median
    // ignores the single jump.
    QTest::newRow("settled, then a jump")
        << QList<int>{230, 230, 230, 230, 230, 240} << false << 230;
    QTest::newRow("negative") << QList<int>{-5, -4, -5, -5, -4} << true << -5;
}

void CommissionTest::stability() {
    QFETCH(QList<int>, readings);
    QFETCH(bool, stable);
    QFETCH(int, reading);
    Settling settling;
    for (int r : readings)
        settling.add(r);
    QCOMPARE(settling.stable(), stable);
    // The unstable rows have six readings at most, and after so few over() must still be false.
    QCOMPARE(settling.over(), stable);
    QCOMPARE(settling.reading().value(), reading);
}

void CommissionTest::offsets_data() {
    QTest::addColumn<int>("old");
    QTest::addColumn<int>("reference");
    QTest::addColumn<int>("reading");
    QTest::addColumn<int>("offset");
    QTest::addColumn<bool>("fits");
    // The new offset is old + reference - reading, here 0 + 234 - 229 = 5.
    QTest::newRow("reads low") << 0 << 234 << 229 << 5 << true;
    // The reading already contains the old offset, so the correction is added to it: -3 + 5 = 2.
    // Dropping the old value would give 5.
    QTest::newRow("keeps the offset already in") << -3 << 234 << 229 << 2 << true;
    QTest::newRow("reads high, below zero") << 4 << 200 << 215 << -11 << true;
    QTest::newRow("just fits above") << 100 << 250 << 223 << 127 << true;
    QTest::newRow("just fits below") << -100 << 200 << 228 << -128 << true;
    // 100 + 250 - 222 = 128, one past the top. The result still carries the computed tenths, with
    // fits false.
    QTest::newRow("one tenth too high") << 100 << 250 << 222 << 128 << false;
    QTest::newRow("one tenth too low") << -100 << 200 << 229 << -129 << false;
}

void CommissionTest::offsets() {
    QFETCH(int, old);
    QFETCH(int, reference);
    QFETCH(int, reading);
    QFETCH(int, offset);
    QFETCH(bool, fits);
    const NewOffset result = newOffset(Quantity::Temperature, old, reference, reading);
    QCOMPARE(result.tenths, offset);
    QCOMPARE(result.fits, fits);
    // The text is there exactly when the offset does not fit.
    QCOMPARE(result.text.empty(), fits);
}

void CommissionTest::references_data() {
    QTest::addColumn<QString>("text");
    // -9999 stands in for an empty optional, because the column is a plain int.
    QTest::addColumn<int>("all"); // -9999: none
    QTest::addColumn<QString>("byStation");
    QTest::addColumn<bool>("ok");
    QTest::newRow("one for all") << "23.4" << 234 << "" << true;
    // 23.45 is 234.5 tenths; the half goes to the even 234, as it does for offsets in a profile.
    QTest::newRow("rounded half to even") << "23.45" << 234 << "" << true;
    QTest::newRow("negative") << "-5" << -50 << "" << true;
    QTest::newRow("per station") << "11=23.4,12=23.6" << -9999 << "11=234 12=236" << true;
    QTest::newRow("not a number") << "warm" << -9999 << "" << false;
    // Station 0 is refused, and with it the whole text.
    QTest::newRow("station out of range") << "0=23.4" << -9999 << "" << false;
    QTest::newRow("station twice") << "11=23.4,11=23.5" << -9999 << "" << false;
    QTest::newRow("no value") << "11=" << -9999 << "" << false;
}

void CommissionTest::references() {
    QFETCH(QString, text);
    QFETCH(int, all);
    QFETCH(QString, byStation);
    QFETCH(bool, ok);
    const References refs = parseReferences(text.toStdString());
    QCOMPARE(refs.error.empty(), ok);
    // After an error the parsed values are not compared, so the other columns of those rows carry
    // no expectation.
    if (!ok)
        return;
    QCOMPARE(refs.all.value_or(-9999), all);
    QStringList got;
    for (const auto& [station, tenths] : refs.byStation)
        got << QString("%1=%2").arg(station).arg(tenths);
    QCOMPARE(got.join(' '), byStation);
}

namespace {

Record calibrated() {
    Record r;
    r.unixMs = 1767225600123; // 2026-01-01T00:00:00.123 UTC
    r.tool = "velmor 0.1.0";
    r.command = "calibrate";
    r.port = "COM1 (/dev/ttyUSB0)";
    r.rate = 19200;
    r.station = 12;
    r.id = 20260418;
    r.result = "failed";
    // The comma and the quotation marks are there on purpose: CSV and JSON must each escape them
    // for the text to come back unchanged.
    r.failed = "reads 23.7 after the new offset, \"0.3\" from the reference";
    // Each value has its name, its text for CSV and its JSON form. For led these differ: the JSON
    // form brings its own quotation marks.
    r.found = {
        {"temperature", "23.0", "23.0"}, {"led", "on", "\"on\""}, {"temp-offset", "-0.3", "-0.3"}};
    // The false marks a value without a reading: its text "no reading" must not reach the CSV
    // cell, which stays empty, and JSON gets null.
    r.left = {{"temperature", "23.7", "23.7"},
              {"temp-offset", "0.1", "0.1"},
              {"humidity", "no reading", "null", false}};
    r.calibration = CalibrationRecord{"temperature", 234, {229, 230, 230}, {237, 237}};
    return r;
}

} // namespace

void CommissionTest::recordReadsBack_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("CSV") << "record.csv";
    QTest::newRow("JSON Lines") << "record.jsonl";
}

// Two records appended in two runs, read back by a reader of the format.
void CommissionTest::recordReadsBack() {
    QFETCH(QString, name);
    QTemporaryDir dir;
    const std::string path = dir.filePath(name).toStdString();
    // This record has no id, values or calibration, so it shows how absent fields are written.
    Record assigned;
    assigned.unixMs = 1767225600000;
    assigned.tool = "velmor 0.1.0";
    assigned.command = "assign";
    assigned.port = "/dev/pts/3";
    assigned.rate = 9600;
    assigned.station = 11;
    assigned.result = "done";
    for (const Record& r : {assigned, calibrated()}) {
        // A new RecordFile for each record imitates two runs: the second open finds a file that
        // already has content and must append without a second header.
        RecordFile file;
        QCOMPARE(QString::fromStdString(file.open(path)), QString());
        QCOMPARE(QString::fromStdString(file.append(r)), QString());
    }
    QFile file(QString::fromStdString(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());

    if (name.endsWith(".csv")) {
        const QList<QStringList> rows = velmor::test::parseCsv(text);
        QCOMPARE(rows.size(), 3); // one header, then each record
        const QStringList& header = rows[0];
        // Cells are looked up by column name, so a new column does not break the checks. The name
        // must be in the header, as indexOf gives -1 for others.
        auto cell = [&](int row, const char* column) { return rows[row][header.indexOf(column)]; };
        QCOMPARE(rows[1].size(), header.size());
        QCOMPARE(rows[2].size(), header.size());
        QCOMPARE(cell(1, "command"), QString("assign"));
        QCOMPARE(cell(1, "id"), QString());
        QCOMPARE(cell(1, "quantity"), QString());
        QCOMPARE(cell(2, "port"), QString("COM1 (/dev/ttyUSB0)"));
        QCOMPARE(cell(2, "rate"), QString("19200"));
        QCOMPARE(cell(2, "station"), QString("12"));
        QCOMPARE(cell(2, "id"), QString("20260418"));
        QCOMPARE(cell(2, "failed"), QString::fromStdString(calibrated().failed));
        QCOMPARE(cell(2, "found_led"), QString("on"));
        QCOMPARE(cell(2, "found_temp-offset"), QString("-0.3"));
        QCOMPARE(cell(2, "left_temp-offset"), QString("0.1"));
        QCOMPARE(cell(2, "left_humidity"), QString()); // no reading
        QCOMPARE(cell(2, "left_led"), QString());      // not read
        QCOMPARE(cell(2, "reference"), QString("23.4"));
        QCOMPARE(cell(2, "readings"), QString("22.9 23.0 23.0"));
        QCOMPARE(cell(2, "readings_after"), QString("23.7 23.7"));
        // The time carries a zone offset, so date and hour depend on the machine. The milliseconds
        // do not, as offsets are whole minutes here.
        QVERIFY2(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.123[+-]\d\d:\d\d$)")
                     .match(cell(2, "time"))
                     .hasMatch(),
                 qPrintable(cell(2, "time")));
        return;
    }
    // The line end after the last record would otherwise count as an empty third line.
    const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QJsonParseError error;
    const QJsonObject first = QJsonDocument::fromJson(lines[0].toUtf8(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    // The key must be written: a missing one gives an undefined value, for which isNull() is
    // false.
    QVERIFY(first["id"].isNull());
    QVERIFY(first["readings"].isNull());
    const QJsonObject second = QJsonDocument::fromJson(lines[1].toUtf8(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(second["station"].toInt(), 12);
    QCOMPARE(second["id"].toInteger(), 20260418);
    QCOMPARE(second["failed"].toString(), QString::fromStdString(calibrated().failed));
    QCOMPARE(second["found"]["led"].toString(), QString("on"));
    QCOMPARE(second["found"]["temp-offset"].toDouble(), -0.3);
    QVERIFY(second["left"]["humidity"].isNull());
    // All twelve names are present though calibrated() fills three, so each line has the same
    // keys.
    QCOMPARE(second["left"].toObject().size(), qsizetype(12)); // every value, null or not
    QCOMPARE(second["reference"].toDouble(), 23.4);
    QCOMPARE(second["readings"].toArray().size(), qsizetype(3));
    QCOMPARE(second["readings"][0].toDouble(), 22.9);
    QCOMPARE(second["readings_after"][1].toDouble(), 23.7);
}

// A CSV file of other columns is not written into; a name of no known
// ending says which endings there are.
void CommissionTest::recordFileKeepsItsColumns() {
    QTemporaryDir dir;
    QFile other(dir.filePath("trend.csv"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("time,temperature,humidity,note\n");
    // Closing writes the buffered header to disk before RecordFile looks at it.
    other.close();
    RecordFile file;
    QVERIFY(file.open(other.fileName().toStdString()).find("holds other columns") !=
            std::string::npos);
    QVERIFY(!file.isOpen());
    // The same object is used again after a refused open, and the ending is judged for a file that
    // does not exist yet.
    QVERIFY(file.open(dir.filePath("record.txt").toStdString()).find(".jsonl") !=
            std::string::npos);
}

QTEST_APPLESS_MAIN(CommissionTest)
#include "tst_commission.moc"
