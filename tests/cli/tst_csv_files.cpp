// The trend's CSV, the traffic history's CSV and the command line's CSV are
// one dialect: read here by one reader, each held to the same rules.
#include "record/bench_record.h"
#include "record/traffic_history.h"
#include "record/trend.h"
#include "tests/sim/sim_fixture.h"
#include "tests/support/saved_files.h"
#include "tests/support/test_window.h"
#include "window/main_window.h"

#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>
#include <ctime>

using velmor::BenchRecord;
using velmor::test::TestWindow;

namespace {

// The dialect's rules, for a file of the header given: UTF-8 without byte
// order mark, records ending in a line feed alone, every record as long as
// the header, times in local ISO 8601 with milliseconds and the offset,
// numbers with "." and an empty value explained by the note, where the file
// has one.
void checkDialect(const QByteArray& bytes, const QStringList& header, const char* what) {
    QVERIFY2(!bytes.startsWith("\xEF\xBB\xBF"), what);
    QVERIFY2(!bytes.contains('\r'), what);
    QVERIFY2(bytes.endsWith('\n'), what);
    const QList<QStringList> records = velmor::test::parseCsv(QString::fromUtf8(bytes));
    QVERIFY2(records.size() >= 2, what);
    QCOMPARE(records[0], header);
    static const QRegularExpression time(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+00:00$)"); // TZ is UTC here
    static const QRegularExpression decimal(R"(^-?\d+\.\d$)");
    const qsizetype note = header.indexOf("note");
    for (qsizetype r = 1; r < records.size(); ++r) {
        const QStringList& f = records[r];
        QVERIFY2(f.size() == header.size(), qPrintable(QString(what) + ": " + f.join('|')));
        QVERIFY2(time.match(f[0]).hasMatch(), qPrintable(QString(what) + ": " + f[0]));
        for (const char* column : {"temperature", "humidity"}) {
            const qsizetype c = header.indexOf(column);
            if (c < 0)
                continue;
            if (f[c].isEmpty())
                QVERIFY2(!f[note].isEmpty(), qPrintable(QString(what) + ": " + f.join('|')));
            else
                QVERIFY2(decimal.match(f[c]).hasMatch(), qPrintable(f[c]));
        }
    }
}

} // namespace

class CsvFilesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        qputenv("TZ", "UTC");
        tzset();
    }

    void oneDialectForEveryFile() {
        // No temperature reading: empty cells with their note in both.
        const QStringList flags{"--steady", "--temperature", "error", "--humidity", "41.5"};
        simtest::Sim windowSim(flags);
        QVERIFY2(windowSim.started(), qPrintable(windowSim.startError()));
        TestWindow w(windowSim.path(), 5);
        QVERIFY(w.openPort());
        BenchRecord& record = *BenchRecord::of(w);
        velmor::TrendWindow* trend = record.showTrend();
        trend->periodBox()->setValue(1);
        QTest::mouseClick(trend->startButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return record.trend().polls().size() >= 2; }, 8000));
        QTest::mouseClick(trend->stopButton(), Qt::LeftButton);

        checkDialect(record.trend().asCsv(), {"time", "temperature", "humidity", "note"}, "trend");
        checkDialect(record.history().asCsv(),
                     {"time", "direction", "bytes", "response_ms", "meaning"}, "history");

        simtest::Sim cliSim(flags);
        QVERIFY2(cliSim.started(), qPrintable(cliSim.startError()));
        QProcess velmor;
        velmor.start(QStringLiteral(VELMOR_CLI_PATH), {"--port", cliSim.path(), "watch", "--count",
                                                       "2", "--every", "0", "--format", "csv"});
        QVERIFY(velmor.waitForFinished(20000));
        const QByteArray cli = velmor.readAllStandardOutput();
        checkDialect(cli, {"time", "station", "temperature", "humidity", "note"}, "velmor watch");
        const QList<QStringList> rows = velmor::test::parseCsv(QString::fromUtf8(cli));
        QCOMPARE(rows[1].mid(1),
                 (QStringList{"1", "", "41.5", "temperature: the sensor has no reading."}));
    }
};

QTEST_MAIN(CsvFilesTest)
#include "tst_csv_files.moc"
