// The files' times with their UTC offset, on each platform's C library (the
// offset comes from a different call on Windows, whose strftime("%z") writes
// the zone's name). Zones in the POSIX form "NAME-hh:mm", which glibc and
// the Windows C runtime both read (names of three letters: Windows reads no
// more); the Windows runtime has no local time before 1970, so the moments
// are later.
#include "sensor/csv.h"

#include <QTest>

#include <ctime>

class CsvTimeTest : public QObject {
    Q_OBJECT
private slots:
    void offsets_data();
    void offsets();
    void cleanupTestCase();
};

void CsvTimeTest::offsets_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<qint64>("unixMs");
    QTest::addColumn<QString>("text");
    const qint64 t = 1700000000123; // 2023-11-14 22:13:20.123 UTC
    QTest::newRow("UTC") << QByteArray("UTC0") << t << "2023-11-14T22:13:20.123+00:00";
    QTest::newRow("east, with minutes")
        << QByteArray("IST-5:30") << t << "2023-11-15T03:43:20.123+05:30";
    QTest::newRow("west") << QByteArray("EST5") << t << "2023-11-14T17:13:20.123-05:00";
    QTest::newRow("west, with minutes")
        << QByteArray("NST3:30") << t << "2023-11-14T18:43:20.123-03:30";
    QTest::newRow("east, past midnight")
        << QByteArray("NZT-12") << qint64(1700000000000) << "2023-11-15T10:13:20.000+12:00";
    QTest::newRow("a second before a full minute")
        << QByteArray("UTC0") << qint64(1700000039999) << "2023-11-14T22:13:59.999+00:00";
}

void CsvTimeTest::offsets() {
    QFETCH(QByteArray, zone);
    QFETCH(qint64, unixMs);
    QFETCH(QString, text);
    qputenv("TZ", zone);
    tzset();
    QCOMPARE(QString::fromStdString(velmor::csvTime(unixMs)), text);
}

void CsvTimeTest::cleanupTestCase() {
    qunsetenv("TZ");
    tzset();
}

QTEST_APPLESS_MAIN(CsvTimeTest)
#include "tst_csv_time.moc"
