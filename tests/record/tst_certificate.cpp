// The commissioning certificate as a reader of the PDF sees it: one page per
// sensor with every fact of its record on that page, nothing outside the
// margins however long a text, the font embedded, and the saves that cannot
// be made refused in words. The text is read back with poppler's pdftotext
// (poppler-utils); under wine, where it cannot run, the pages are counted in
// the file itself.
#include "record/certificate.h"
#include "tests/support/program_run.h"
#include "tests/support/saved_files.h"

#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <map>

using velmor::commission::CalibrationRecord;
using velmor::commission::Record;
using velmor::commission::RecordValue;

namespace {

// 2026-01-01 12:00:00 UTC: on 2 January in the test's zone (Chatham,
// UTC+13:45 in summer), so that a time left in UTC shows.
constexpr std::int64_t kNoonUtc = 1767268800000;
const char* const kLocalTime = "2026-01-02 01:45:00 UTC+13:45";

// The caption each recorded value has in the table.
const std::map<std::string, QString> kCaptions{
    {"temperature", "Temperature (\u00B0C)"},
    {"humidity", "Humidity (%RH)"},
    {"address", "Device address"},
    {"update-time", "Update time (s)"},
    {"id", "Device ID"},
    {"temp-offset", "Temperature offset (\u00B0C)"},
    {"humidity-offset", "Humidity offset (%RH)"},
    {"baud", "Baud rate"},
    {"led", "LED backlight"},
    {"blink", "LED blinking mode"},
    {"auto-send", "AUTO send"},
    {"protocol", "AUTO send protocol"},
    {"auto-send-time", "AUTO send time (s)"},
};

// Every recorded value, as found and as left: found's texts, then left's
// where they differ. A value missing from found is left out of the record.
struct Values {
    std::map<std::string, std::string> found, left;
};

void fill(Record& r, const Values& v) {
    for (const std::string& name : velmor::commission::recordedValueNames()) {
        const auto f = v.found.find(name);
        if (f == v.found.end())
            continue;
        const auto l = v.left.find(name);
        r.found.push_back({name, f->second, f->second, true});
        r.left.push_back({name, l == v.left.end() ? f->second : l->second,
                          l == v.left.end() ? f->second : l->second, true});
    }
}

// A record of the command at the station: its ID is the station's number
// followed by 0417, its values as a sensor there would have them, the
// address left at the station. The caller changes what its command did.
Record commissioned(const std::string& command, const std::string& port, std::uint32_t rate,
                    int station, const std::string& result, Values& v) {
    Record r;
    r.unixMs = kNoonUtc;
    r.tool = "velmor-debug 0.1.0";
    r.command = command;
    r.port = port;
    r.rate = rate;
    r.station = station;
    r.id = std::uint32_t(station * 10000 + 417);
    r.result = result;
    v.found = {{"temperature", std::to_string(20 + station % 10) + ".3"},
               {"humidity", std::to_string(station + 30) + ".8"},
               {"address", "1"},
               {"update-time", "2"},
               {"id", std::to_string(*r.id)},
               {"temp-offset", "0.0"},
               {"humidity-offset", "-1.5"},
               {"baud", "9600"},
               {"led", "on"},
               {"blink", "mode1"},
               {"auto-send", "off"},
               {"protocol", "modbus"},
               {"auto-send-time", "5"}};
    v.left["address"] = std::to_string(station);
    return r;
}

Record assigned() {
    Values v;
    Record r = commissioned("assign", "/dev/ttyUSB0", 0, 11, "done", v);
    fill(r, v);
    return r;
}

// One value did not take: the LED reads on after off was written.
Record applied() {
    Values v;
    Record r = commissioned("apply", "COM7 (/dev/ttyS6)", 19200, 23, "failed", v);
    r.tool = "velmor 0.1.0";
    r.failed = "led: off was written, the sensor reads on";
    v.left.insert({{"update-time", "10"}, {"blink", "off"}, {"baud", "19200"}});
    fill(r, v);
    return r;
}

Record calibrated() {
    Values v;
    Record r = commissioned("calibrate", "/dev/ttyACM2", 4800, 12, "done", v);
    v.found["temp-offset"] = "-0.3";
    v.left.insert({{"temperature", "23.4"}, {"temp-offset", "0.1"}});
    fill(r, v);
    // Humidity was not read as left: the certificate says so.
    for (RecordValue& value : r.left)
        if (value.name == "humidity")
            value = {"humidity", "no reading", "null", false};
    r.calibration = CalibrationRecord{"temperature", 234, {229, 230, 231, 230, 230}, {234, 233}};
    return r;
}

// The texts of a record that its page must hold, each as one run of words.
QStringList factsOf(const Record& r) {
    QStringList facts{QStringLiteral("Commissioning certificate"),
                      QStringLiteral("Station %1").arg(r.station),
                      QStringLiteral("ID %1").arg(*r.id),
                      QString::fromStdString(r.port),
                      r.rate ? QStringLiteral("%1 baud").arg(r.rate)
                             : QStringLiteral("the server's own"),
                      QString::fromLatin1(kLocalTime),
                      QString::fromStdString(r.tool),
                      QString::fromStdString(r.command),
                      QStringLiteral("Result: ") + QString::fromStdString(r.result),
                      QStringLiteral("Signature")};
    if (!r.failed.empty())
        facts << QStringLiteral("What failed: ") + QString::fromStdString(r.failed);
    return facts;
}

QString simplified(const QString& text) {
    return text.simplified();
}

QString pdfText(const QString& path, const QStringList& options) {
    const velmor::test::Run run = velmor::test::runProgram(
        QStringLiteral("pdftotext"), options + QStringList{path, QStringLiteral("-")});
    if (run.exitCode != 0)
        qWarning().noquote() << run.describe();
    return run.out;
}

QString pageText(const QString& path, int page) {
    return pdfText(path, {QStringLiteral("-layout"), QStringLiteral("-f"), QString::number(page),
                          QStringLiteral("-l"), QString::number(page)});
}

// The pages of the PDF as its file holds them: the page objects, not the
// tree's /Pages nodes.
int pagesInFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    static const QRegularExpression page(QStringLiteral(R"(/Type\s*/Page(?![A-Za-z]))"));
    return int(QString::fromLatin1(file.readAll()).count(page));
}

// What poppler says of the file: "Pages", "Title", "Creator".
QString pdfInfo(const QString& path, const QString& key) {
    const velmor::test::Run run = velmor::test::runProgram(QStringLiteral("pdfinfo"), {path});
    const QRegularExpression line(QStringLiteral("^%1:\\s*(.*)$").arg(key),
                                  QRegularExpression::MultilineOption);
    return line.match(run.out).captured(1).trimmed();
}

// Fails the test on Linux where poppler is missing: a certificate test
// that passed without reading the PDF would say nothing.
bool popplerThere() {
    for (const char* tool : {"pdftotext", "pdfinfo", "pdffonts"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return false;
    return true;
}

#ifdef Q_OS_WIN
const char* const kNoPoppler =
    "poppler's pdftotext, pdfinfo and pdffonts are Linux programs, which this Windows build "
    "under wine cannot run: the pages were counted in the file; the Linux build reads them";
#endif

#define REQUIRE_POPPLER()                                                                          \
    do {                                                                                           \
        if (!popplerThere())                                                                       \
            QFAIL("pdftotext, pdfinfo or pdffonts is missing: scripts/deps test installs "         \
                  "poppler-utils");                                                                \
    } while (false)

} // namespace

class CertificateTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    QString saved(const QString& name, const std::vector<Record>& records) {
        const QString path = dir_.filePath(name);
        QString error;
        if (!velmor::saveCertificate(path, records, &error))
            qWarning().noquote() << error;
        return path;
    }

private slots:
    // Each record on its own page, in order, with every fact of it: its
    // identity, the line, the result and what failed, every value's row
    // as found and as left (changed ones marked), the calibration's block.
    void everyFactOnItsOwnPage() {
        const std::vector<Record> records{assigned(), applied(), calibrated()};
        const QString path = saved(QStringLiteral("three.pdf"), records);
        QVERIFY(QFile::exists(path));
        QCOMPARE(pagesInFile(path), 3);
#ifdef Q_OS_WIN
        QSKIP(kNoPoppler);
#endif
        REQUIRE_POPPLER();
        QCOMPARE(pdfInfo(path, QStringLiteral("Pages")), QStringLiteral("3"));
        for (int p = 1; p <= 3; ++p) {
            const Record& r = records[std::size_t(p - 1)];
            const QString text = pageText(path, p);
            const QString flat = simplified(text);
            for (const QString& fact : factsOf(r))
                QVERIFY2(
                    flat.contains(fact),
                    qPrintable(QStringLiteral("page %1 lacks \"%2\":\n%3").arg(p).arg(fact, text)));
            QVERIFY2(flat.contains(QStringLiteral("Page %1 of 3").arg(p)), qPrintable(text));
            static const QRegularExpression signatureAndDate(
                QStringLiteral(R"((?m)^\s*Signature\s.*\sDate\s*$)"));
            QVERIFY2(signatureAndDate.match(text).hasMatch(), qPrintable(text));
            // Every value's row: caption, as found, as left, and "(changed)"
            // exactly where they differ.
            const QStringList lines = text.split(QLatin1Char('\n'));
            for (const std::string& name : velmor::commission::recordedValueNames()) {
                const QString caption = kCaptions.at(name);
                const RecordValue* found = nullptr;
                const RecordValue* left = nullptr;
                for (const RecordValue& v : r.found)
                    found = v.name == name ? &v : found;
                for (const RecordValue& v : r.left)
                    left = v.name == name ? &v : left;
                QVERIFY(found && left);
                const bool changed = left->present && found->text != left->text;
                const QRegularExpression row(
                    QStringLiteral(R"(^\s*%1\s{2,}%2\s{2,}%3%4\s*$)")
                        .arg(QRegularExpression::escape(caption),
                             QRegularExpression::escape(QString::fromStdString(found->text)),
                             QRegularExpression::escape(QString::fromStdString(left->text)),
                             changed ? QStringLiteral(R"(\s+\(changed\))") : QString()));
                int rows = 0;
                for (const QString& line : lines)
                    rows += row.match(line).hasMatch();
                QVERIFY2(rows == 1, qPrintable(QStringLiteral("page %1: no one row \"%2\":\n%3")
                                                   .arg(p)
                                                   .arg(row.pattern(), text)));
            }
            QCOMPARE(flat.contains(QStringLiteral("Calibration")), bool(r.calibration));
            QCOMPARE(flat.contains(QStringLiteral("What failed")), !r.failed.empty());
        }
        const QString calibration = simplified(pageText(path, 3));
        for (const char* fact :
             {"Quantity temperature", "Reference 23.4 \u00B0C",
              "Readings before 22.9 23.0 23.1 23.0 23.0 \u00B0C",
              "Readings after 23.4 23.3 \u00B0C", "Temperature offset (\u00B0C) from -0.3 to 0.1"})
            QVERIFY2(calibration.contains(QString::fromUtf8(fact)),
                     qPrintable(QString::fromUtf8(fact) + "\n" + calibration));
    }

    // The file says what it is and who wrote it, and carries its font.
    void titleCreatorAndFont() {
        const QString path = saved(QStringLiteral("one.pdf"), {calibrated()});
        QCOMPARE(pagesInFile(path), 1);
#ifdef Q_OS_WIN
        QSKIP(kNoPoppler);
#endif
        REQUIRE_POPPLER();
        QCOMPARE(pdfInfo(path, QStringLiteral("Title")),
                 QStringLiteral("Commissioning certificate, station 12, ID 120417"));
        QCOMPARE(pdfInfo(path, QStringLiteral("Creator")),
                 QStringLiteral("velmor-debug " VELMOR_VERSION));
        // pdffonts: two heading lines, then one line per font whose "emb"
        // column (the fifth from the right) is yes.
        const velmor::test::Run fonts =
            velmor::test::runProgram(QStringLiteral("pdffonts"), {path});
        QCOMPARE(fonts.exitCode, 0);
        const QStringList lines = fonts.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2);
        QVERIFY2(!lines.isEmpty(), qPrintable(fonts.out));
        for (const QString& line : lines) {
            const QStringList columns = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            QVERIFY2(columns.size() >= 6 && columns[columns.size() - 5] == QLatin1String("yes"),
                     qPrintable(fonts.out));
        }
    }

    void longTextsStayOnThePage_data() {
        QTest::addColumn<int>("sentences"); // of the failure's explanation
        // Unbroken texts of 200 characters wrap; a failure longer than the
        // page can hold makes the whole page drawn smaller.
        QTest::newRow("200 characters unbroken") << 3;
        QTest::newRow("more than a page holds") << 80;
    }

    // A 200-character port name, failure and value without a space to
    // break at, and a long failure in words: each is there whole, on the
    // one page, no word of the page is outside the 20 mm margins, and none
    // above the footer reaches into it.
    void longTextsStayOnThePage() {
        QFETCH(int, sentences);
        Record r = applied();
        r.port = "/dev/serial/by-id/" + std::string(182, 'P');
        r.failed = std::string(200, 'F') + " and then a long explanation in words ";
        for (int i = 0; i < sentences; ++i)
            r.failed += "of what the sensor answered and what it was asked for, ";
        r.failed += "the end.";
        // As left, the last column: the lines of its cell follow each other
        // in the page's text.
        for (RecordValue& v : r.left)
            if (v.name == "protocol")
                v.text = std::string(200, 'V');
        const QString path = saved(QStringLiteral("long-%1.pdf").arg(sentences), {r});
        QCOMPARE(pagesInFile(path), 1);
#ifdef Q_OS_WIN
        QSKIP(kNoPoppler);
#endif
        REQUIRE_POPPLER();
        const QString bbox = pdfText(path, {QStringLiteral("-bbox")});
        const QRegularExpression pageSize(
            QStringLiteral(R"re(<page width="([\d.]+)" height="([\d.]+)")re"));
        const QRegularExpressionMatch size = pageSize.match(bbox);
        QVERIFY2(size.hasMatch(), qPrintable(bbox.left(2000)));
        const double width = size.captured(1).toDouble();
        const double height = size.captured(2).toDouble();
        QVERIFY(qAbs(width - 595.3) < 1 && qAbs(height - 841.9) < 1); // A4 portrait
        const double margin = 20 / 25.4 * 72 - 0.5;
        const QRegularExpression word(
            QStringLiteral(R"re(<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" )re"
                           R"re(yMax="([-\d.]+)">([^<]*)</word>)re"));
        QString all;
        double bodyBottom = 0;
        double footerTop = -1;
        for (auto it = word.globalMatch(bbox); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const double x0 = m.captured(1).toDouble(), y0 = m.captured(2).toDouble();
            const double x1 = m.captured(3).toDouble(), y1 = m.captured(4).toDouble();
            const QString text = m.captured(5);
            QVERIFY2(x0 >= margin && y0 >= margin && x1 <= width - margin && y1 <= height - margin,
                     qPrintable(QStringLiteral("\"%1\" at x %2..%3, y %4..%5")
                                    .arg(text)
                                    .arg(x0)
                                    .arg(x1)
                                    .arg(y0)
                                    .arg(y1)));
            if (text == QLatin1String("Signature"))
                footerTop = y0;
            else if (footerTop < 0)
                bodyBottom = qMax(bodyBottom, y1);
            all += text;
        }
        QVERIFY2(footerTop > bodyBottom, qPrintable(QStringLiteral("the body reaches %1, the "
                                                                   "footer starts at %2")
                                                        .arg(bodyBottom)
                                                        .arg(footerTop)));
        // Whole: the pieces of each text follow one another.
        for (const std::string& text : {r.port, r.failed, std::string(200, 'V')})
            QVERIFY2(all.contains(QString::fromStdString(text).remove(QLatin1Char(' '))),
                     qPrintable(all));
        QVERIFY(all.endsWith(QStringLiteral("Page1of1")));
    }

    void refusals_data() {
        QTest::addColumn<QString>("where"); // none, missing folder, a folder, unwritable
        QTest::addColumn<bool>("records");
        QTest::addColumn<QString>("words");
        QTest::newRow("no records") << "" << false
                                    << "No sensor has been commissioned yet: there is nothing to "
                                       "put on a certificate.";
        QTest::newRow("folder missing") << "missing/certificate.pdf" << true << "does not exist";
        QTest::newRow("path is a folder") << "." << true << "that is a folder";
#ifdef Q_OS_WIN
        QTest::newRow("no permission") << "unwritable" << true << "could not be saved to";
#else
        QTest::newRow("no permission") << "unwritable" << true << "Permission denied";
#endif
    }

    // Nothing is written, and the reason says which it is.
    void refusals() {
        QFETCH(QString, where);
        QFETCH(bool, records);
        QFETCH(QString, words);
        QTemporaryDir dir;
        velmor::test::UnwritableDir unwritable;
        const QString path = where == QLatin1String("unwritable")
                                 ? unwritable.filePath(QStringLiteral("certificate.pdf"))
                             : where.isEmpty() ? dir.filePath(QStringLiteral("certificate.pdf"))
                                               : dir.filePath(where);
        const std::vector<Record> some =
            records ? std::vector<Record>{assigned()} : std::vector<Record>{};
        QString error;
        QVERIFY(!velmor::saveCertificate(path, some, &error));
        QVERIFY2(error.contains(words), qPrintable(error));
        if (records)
            QVERIFY2(error.contains(QDir::toNativeSeparators(path)), qPrintable(error));
        if (where != QLatin1String("."))
            QVERIFY(!QFile::exists(path));
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    }

    void fileNames_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("name");
        QTest::newRow("one sensor") << 1 << "certificate-station-11-2026-04-17.pdf";
        QTest::newRow("three") << 3 << "certificate-3-sensors-2026-04-17.pdf";
        QTest::newRow("none") << 0 << "certificate.pdf";
    }

    // The name offered: the sensor or how many, and the date where the
    // first was made (noon there: the day before in UTC, on 16 April,
    // where the zone is Chatham's).
    void fileNames() {
        QFETCH(int, count);
        QFETCH(QString, name);
        std::vector<Record> all{assigned(), applied(), calibrated()};
        for (Record& r : all)
            r.unixMs = QDateTime(QDate(2026, 4, 17), QTime(12, 0)).toMSecsSinceEpoch();
        QCOMPARE(velmor::certificateFileName({all.begin(), all.begin() + count}), name);
    }
};

int main(int argc, char** argv) {
    // A zone far from UTC and off the hour, before anything reads the time.
    qputenv("TZ", "Pacific/Chatham");
    QGuiApplication app(argc, argv);
    CertificateTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_certificate.moc"
