// assign, apply and calibrate on a bench of sensors behind a device with the
// test's own clock: sensors plugged in and out on that clock, one silent,
// one refusing a register, one drifting; every request is kept with its
// time, so what was sent (and what was not) is checked byte by byte.
#include "cli/commands.h"
#include "cli/options.h"
#include "support/fake_device.h"
#include "support/saved_files.h"
#include "support/sensor_bench.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <array>
#include <functional>

using namespace velmor;
using test::FakeDevice;
using Ms = FakeDevice::Ms;
using Pieces = std::vector<std::pair<Ms, Frame>>;

namespace {

using Sensor = velmor::test::BenchSensor;

// The bench's sensors on one line, behind the device of the test's clock.
class Bench {
public:
    explicit Bench(FakeDevice& device) : device_(device) {
        device.lostAt = 3600 * 1000; // no command here runs an hour
        device.answerWith([this](const Frame& request) { return respond(request); });
    }
    std::vector<Sensor> sensors;
    // Called with each request before the sensors hear it.
    std::function<void(Bench&, const Frame& request)> onRequest;
    Ms now() const { return device_.now; }

private:
    Pieces respond(const Frame& request) {
        if (onRequest)
            onRequest(*this, request);
        return velmor::test::benchAnswers(sensors, request, device_.line().rate, now());
    }

    FakeDevice& device_;
};

struct Ran {
    int status = -1;
    QString out, err;
    QString describe() const { return QString("exit %1\n%2\n%3").arg(status).arg(out, err); }
};

QString readAll(std::FILE* file) {
    std::rewind(file);
    QByteArray bytes;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, static_cast<qsizetype>(n));
    std::fclose(file);
    return QString::fromUtf8(bytes);
}

Ran velmorOn(FakeDevice& device, QStringList args) {
    std::vector<std::string> words{"--port", "bench"};
    for (const QString& a : args)
        words.push_back(a.toStdString());
    const cli::ParsedOptions parsed = cli::parseOptions(words);
    if (!parsed.error.empty())
        return {2, {}, QString::fromStdString(parsed.error)};
    static QTemporaryDir streams;
    std::FILE* out = std::fopen(qPrintable(streams.filePath("out")), "w+b");
    std::FILE* err = std::fopen(qPrintable(streams.filePath("err")), "w+b");
    Ran ran;
    ran.status = cli::runCommand(parsed.options, out, err, device, &FakeDevice::clock, &device);
    ran.out = readAll(out);
    ran.err = readAll(err);
    return ran;
}

// The writes (function 6) that went out: station, register, value.
QStringList writesOf(const FakeDevice& device) {
    QStringList writes;
    for (const auto& [at, frame] : device.writes)
        if (frame[1] == 6)
            writes << QString("%1:%2=%3").arg(frame[0]).arg(wordAt(frame, 2)).arg(wordAt(frame, 4));
    return writes;
}

QString writeProfile(const QTemporaryDir& dir, const QByteArray& text) {
    QFile file(dir.filePath("batch.profile"));
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
    return file.fileName();
}

QList<QJsonObject> jsonLines(const QString& path) {
    QFile file(path);
    QList<QJsonObject> objects;
    if (!file.open(QIODevice::ReadOnly))
        return objects;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            objects << QJsonDocument::fromJson(line).object();
    return objects;
}

QList<QStringList> csvRows(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return velmor::test::parseCsv(QString::fromUtf8(file.readAll()));
}

} // namespace

class CommissioningTest : public QObject {
    Q_OBJECT
private slots:
    void assignsOneSensorAfterAnother();
    void aSensorPluggedInDuringAnAssignment();
    void aSensorAtAnAddressOfThePlanIsLeftAlone();
    void aFailedSensorIsTriedOnceWhileItStays();
    void badProfileSendsNothing();
    void applyGoesOnPastASilentAndARefusingStation();
    void calibrationWaitsUntilStable();
    void offsetOutOfRangeIsNotWritten();
};

// Three sensors, each plugged in alone at the factory's address and rate
// 4 s after the last one was done and unplugged 2 s after; the last is
// given the line's new rate: written, the port reopened, confirmed there.
void CommissioningTest::assignsOneSensorAfterAnother() {
    FakeDevice device;
    Bench bench(device);
    for (std::uint32_t id : {20260417u, 20260418u, 20260419u})
        bench.sensors.emplace_back(id);
    for (std::size_t k = 1; k < bench.sensors.size(); ++k)
        bench.sensors[k].pluggedFrom = 1LL << 40;
    bench.onRequest = [](Bench& b, const Frame& request) {
        // Done when its ID is read at its new address for the record.
        for (std::size_t k = 0; k < b.sensors.size(); ++k) {
            Sensor& s = b.sensors[k];
            if (request[0] == s.station() && s.station() != 1 && wordAt(request, 2) == 0x11 &&
                s.pluggedUntil > b.now() + 2000 && b.now() >= s.pluggedFrom) {
                s.pluggedUntil = b.now() + 2000;
                if (k + 1 < b.sensors.size())
                    b.sensors[k + 1].pluggedFrom = b.now() + 4000;
            }
        }
    };
    QTemporaryDir dir;
    const QString record = dir.filePath("assign.jsonl");
    const Ran ran =
        velmorOn(device, {"assign", "--first", "11", "--count", "3", "--record", record});
    QVERIFY2(ran.status == 0, qPrintable(ran.describe()));
    QCOMPARE(ran.out, QString("Station 11 (ID 20260417) done: unplug it and plug in the next\n"
                              "Station 12 (ID 20260418) done: unplug it and plug in the next\n"
                              "Station 13 (ID 20260419) done: unplug it and plug in the next\n"));
    QCOMPARE(writesOf(device), QStringList({"1:1=11", "1:1=12", "1:1=13"}));
    for (int k = 0; k < 3; ++k)
        QCOMPARE(bench.sensors[k].station(), std::uint16_t(11 + k));
    const QList<QJsonObject> records = jsonLines(record);
    QCOMPARE(records.size(), 3);
    QCOMPARE(records[1]["station"].toInt(), 12);
    QCOMPARE(records[1]["id"].toInteger(), 20260418);
    QCOMPARE(records[1]["found"]["address"].toInt(), 1);
    QCOMPARE(records[1]["left"]["address"].toInt(), 12);
    QCOMPARE(records[1]["result"].toString(), QString("done"));

    // At a new rate: the address, then the rate, each confirmed.
    FakeDevice again;
    Bench one(again);
    one.sensors.emplace_back(20260420u);
    const Ran moved =
        velmorOn(again, {"assign", "--first", "20", "--count", "1", "--rate", "19200"});
    QVERIFY2(moved.status == 0, qPrintable(moved.describe()));
    QCOMPARE(writesOf(again), QStringList({"1:1=20", "20:3=6"}));
    QCOMPARE(one.sensors[0].rate(), 19200u);
    QCOMPARE(again.line().rate, 19200u);
    // Its ID was read at 20 after the new rate was set on the line.
    const auto last = std::find_if(again.writes.rbegin(), again.writes.rend(),
                                   [](const auto& w) { return w.second[1] == 6; });
    QVERIFY(std::any_of(last.base(), again.writes.end(), [](const auto& w) {
        return w.second[0] == 20 && wordAt(w.second, 2) == 0x11;
    }));
}

// A second sensor plugged in just as the first is told its address takes
// it too: both answer at 11, which is named and not counted as done. Taken
// off the line and plugged in again one at a time, each gets an address of
// its own, and the address written by this run is not held against them.
void CommissioningTest::aSensorPluggedInDuringAnAssignment() {
    FakeDevice device;
    Bench bench(device);
    bench.sensors.emplace_back(20260417u);
    bench.sensors.emplace_back(20260418u);
    bench.sensors[1].pluggedFrom = 1LL << 40;
    bench.onRequest = [w = Ms(-1)](Bench& b, const Frame& request) mutable {
        Sensor& second = b.sensors[1];
        if (w < 0 && request[1] == 6) {
            w = b.now();
            second.pluggedFrom = w; // hears the write too; taken off 2 s later
            second.pluggedUntil = w + 2000;
            b.sensors[0].pluggedUntil = w + 20000;
        } else if (w >= 0 && b.now() >= w + 20000 && second.pluggedFrom == w) {
            second.pluggedFrom = w + 22000; // alone again, once the first is gone
            second.pluggedUntil = 1LL << 40;
        }
    };
    QTemporaryDir dir;
    const QString record = dir.filePath("assign.csv");
    const Ran ran =
        velmorOn(device, {"assign", "--first", "11", "--count", "2", "--record", record});
    QCOMPARE(ran.status, 1); // one assignment failed on the way
    QVERIFY2(ran.err.contains("velmor: station 11 (ID 20260417) failed: address 11: more than "
                              "one sensor answers as station 11 now: a sensor plugged in "
                              "meanwhile took the address too."),
             qPrintable(ran.describe()));
    // While both answer, nothing is written.
    QVERIFY2(ran.err.contains("assign: more than one sensor answers (station 11) at 9600 baud: "
                              "assign needs the next sensor alone on the line, and writes nothing "
                              "until it is.\n"),
             qPrintable(ran.err));
    QCOMPARE(ran.out, QString("Station 11 (ID 20260417) done: unplug it and plug in the next\n"
                              "Station 12 (ID 20260418) done: unplug it and plug in the next\n"));
    QCOMPARE(bench.sensors[0].station(), std::uint16_t(11));
    QCOMPARE(bench.sensors[1].station(), std::uint16_t(12));
    QCOMPARE(writesOf(device), QStringList({"1:1=11", "11:1=12"}));
    const QList<QStringList> rows = csvRows(record);
    QCOMPARE(rows.size(), 4);
    const int result = int(rows[0].indexOf("result"));
    QCOMPARE(rows[1][result], QString("failed"));
    QCOMPARE(rows[2][result], QString("done"));
    QCOMPARE(rows[3][result], QString("done"));
}

// A sensor that already has address 12 of the plan is named and never
// written; the plan gives the next sensor 13, not 12.
void CommissioningTest::aSensorAtAnAddressOfThePlanIsLeftAlone() {
    FakeDevice device;
    Bench bench(device);
    bench.sensors.emplace_back(20260417u);
    bench.sensors.emplace_back(20250001u);
    bench.sensors.emplace_back(20260418u);
    bench.sensors[1].regs[0x01] = 12;
    bench.sensors[1].pluggedFrom = 1LL << 40;
    bench.sensors[2].pluggedFrom = 1LL << 40;
    bench.onRequest = [](Bench& b, const Frame& request) {
        if (request[1] == 6 && b.sensors[1].pluggedFrom > b.now()) { // the first is told 11
            b.sensors[0].pluggedUntil = b.now() + 3000;
            b.sensors[1].pluggedFrom = b.now() + 4000;
            b.sensors[1].pluggedUntil = b.now() + 15000;
            b.sensors[2].pluggedFrom = b.now() + 16000;
        }
    };
    const Ran ran = velmorOn(device, {"assign", "--first", "11", "--count", "2"});
    QCOMPARE(ran.status, 1);
    QVERIFY2(ran.err.contains("assign: the sensor at station 12 (ID 20250001) at 9600 baud "
                              "already has address 12 of the plan, so it is not written over; "
                              "take it off the line.\n"),
             qPrintable(ran.describe()));
    QVERIFY2(ran.err.endsWith("velmor: not written (already at an address of the plan): station "
                              "12 (ID 20250001).\n"),
             qPrintable(ran.err));
    QVERIFY2(writesOf(device) == QStringList({"1:1=11", "1:1=13"}), qPrintable(ran.describe()));
    QVERIFY(ran.out.endsWith("Station 13 (ID 20260418) done: unplug it and plug in the next\n"));
}

// A sensor that refuses its address fails once, and is not written again
// and again while it stays on the line (here until the adapter is pulled).
void CommissioningTest::aFailedSensorIsTriedOnceWhileItStays() {
    FakeDevice device;
    Bench bench(device);
    bench.sensors.emplace_back(20260417u);
    bench.sensors[0].refuses = 0x01;
    device.lostAt = 60 * 1000;
    QTemporaryDir dir;
    const QString record = dir.filePath("assign.csv");
    const Ran ran = velmorOn(device, {"assign", "--first", "11", "--record", record});
    QCOMPARE(ran.status, 1);
    QCOMPARE(writesOf(device), QStringList({"1:1=11"}));
    QVERIFY2(ran.err.contains("velmor: station 11 (ID 20260417) failed: address: station 1 "
                              "refused: exception 02: illegal data address.\n"),
             qPrintable(ran.err));
    const QList<QStringList> rows = csvRows(record);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[1][rows[0].indexOf("station")], QString("1")); // where it was left
}

void CommissioningTest::badProfileSendsNothing() {
    QTemporaryDir dir;
    const QString profile =
        writeProfile(dir, "# batch 7\nupdate-time 10\nled dim\nbaud 19200\ntemp-offset -0.3\n");
    FakeDevice device;
    Bench bench(device);
    bench.sensors.emplace_back(1u);
    const Ran ran = velmorOn(device, {"apply", profile, "--stations", "1"});
    QCOMPARE(ran.status, 2);
    QCOMPARE(ran.err, QString("velmor: %1: line 3: led \"dim\" is no choice. Enter on or off.\n"
                              "velmor: %1: line 4: baud is given one sensor at a time by velmor "
                              "assign, never to a batch: take it out of the profile.\n"
                              "velmor: the profile has 2 bad lines. Nothing was sent.\n")
                          .arg(profile));
    QVERIFY(device.writes.empty());
}

// Five stations: 13 never answers, 14 refuses the LED's register. Both are
// named, the others take every value, and the exit status says not all did.
void CommissioningTest::applyGoesOnPastASilentAndARefusingStation() {
    QTemporaryDir dir;
    const QString profile = writeProfile(
        dir, "update-time 10\r\nled off\r\ntemp-offset -0.3 # the box's own warmth\r\n");
    FakeDevice device;
    Bench bench(device);
    for (std::uint16_t station = 11; station <= 15; ++station) {
        bench.sensors.emplace_back(20260400u + station);
        bench.sensors.back().regs[0x01] = station;
    }
    bench.sensors[2].silent = true;
    bench.sensors[3].refuses = 0x06;
    const QString record = dir.filePath("apply.jsonl");
    const Ran ran = velmorOn(
        device, {"--timeout", "100", "apply", profile, "--stations", "11-15", "--record", record});
    QCOMPARE(ran.status, 1);
    QVERIFY2(ran.err.contains("velmor: station 13 did not answer within 100 ms at 9600 baud on "
                              "bench. Nothing was written.\n"),
             qPrintable(ran.err));
    QVERIFY2(ran.err.contains("velmor: station 14: led: station 14 refused: exception 02: illegal "
                              "data address.\n"),
             qPrintable(ran.err));
    QVERIFY2(ran.err.endsWith("apply: 3 of 5 stations took every value\nvelmor: not done: "
                              "station 13 (no answer); 14 (a value did not take).\n"),
             qPrintable(ran.err));
    for (const int k : {0, 1, 3, 4}) {
        QCOMPARE(bench.sensors[k].regs[0x02], std::uint16_t(10));
        QCOMPARE(bench.sensors[k].regs[0x04], std::uint16_t(0xFFFD));
    }
    QCOMPARE(bench.sensors[0].regs[0x06], std::uint16_t(0));
    QVERIFY(!writesOf(device).join(' ').contains("13:"));

    const QList<QJsonObject> records = jsonLines(record);
    QCOMPARE(records.size(), 5);
    QCOMPARE(records[0]["result"].toString(), QString("done"));
    QCOMPARE(records[0]["found"]["update-time"].toInt(), 1);
    QCOMPARE(records[0]["left"]["update-time"].toInt(), 10);
    QCOMPARE(records[0]["left"]["temp-offset"].toDouble(), -0.3);
    QCOMPARE(records[2]["result"].toString(), QString("failed"));
    QVERIFY(records[2]["id"].isNull());
    QVERIFY(records[2]["left"]["led"].isNull());
    QCOMPARE(records[3]["result"].toString(), QString("failed"));
    QVERIFY(records[3]["failed"].toString().startsWith("led: station 14 refused"));
    QCOMPARE(records[3]["left"]["update-time"].toInt(), 10);
}

// A reading that drifts towards 21.6 and settles there: the offset is
// computed only from five readings within 0.1, each read the sensor's
// update time apart, and the reading checked against the reference after.
void CommissioningTest::calibrationWaitsUntilStable() {
    FakeDevice device;
    Bench bench(device);
    bench.sensors.emplace_back(20260411u);
    bench.sensors.emplace_back(20260412u);
    bench.sensors[0].regs[0x01] = 11;
    bench.sensors[0].regs[0x02] = 2; // updates every 2 s
    bench.sensors[0].regs[0x04] = std::uint16_t(-3);
    static constexpr std::array<std::int16_t, 9> kDrift{190, 200, 207, 212, 215,
                                                        217, 216, 216, 217};
    bench.sensors[0].temperature = [](int n) { return kDrift[std::min<int>(n, 8)]; };
    bench.sensors[1].regs[0x01] = 12;
    bench.sensors[1].regs[0x00] = 236;
    QTemporaryDir dir;
    const QString record = dir.filePath("calibration.csv");
    const Ran ran = velmorOn(
        device, {"calibrate", "temperature", "--reference", "11=23.4,12=23.4", "--record", record});
    QVERIFY2(ran.status == 0, qPrintable(ran.describe()));
    // 21.7 21.6 21.6 21.7 21.7 with -0.3: 21.4 is what most of the last five say.
    QVERIFY2(ran.out.contains("Station 11 (ID 20260411): temperature 21.4 °C stable, reference "
                              "23.4; temp-offset -0.3 -> 1.7; reads 23.4 °C now: done\n"),
             qPrintable(ran.out));
    QVERIFY2(ran.out.contains("Station 12 (ID 20260412): temperature 23.6 °C stable, reference "
                              "23.4; temp-offset 0.0 -> -0.2; reads 23.4 °C now: done\n"),
             qPrintable(ran.out));
    QCOMPARE(writesOf(device), QStringList({"12:4=65534", "11:4=17"}));

    // Between the values read as found and as left, the readings are the
    // update time apart.
    QList<Ms> reads;
    for (const auto& [at, frame] : device.writes)
        if (frame[0] == 11 && frame[1] == 3 && wordAt(frame, 2) == 0 && wordAt(frame, 4) == 1)
            reads << at;
    QCOMPARE(reads.size(), 1 + 9 + 5 + 1);
    for (qsizetype i = 2; i + 1 < reads.size(); ++i)
        QVERIFY2(reads[i] - reads[i - 1] >= 2000,
                 qPrintable(QString::number(reads[i] - reads[i - 1])));
    const QList<QStringList> rows = csvRows(record);
    QCOMPARE(rows.size(), 3);
    const QStringList& header = rows[0];
    auto cell = [&](int row, const char* column) { return rows[row][header.indexOf(column)]; };
    QCOMPARE(cell(1, "readings"), QString("19.7 20.4 20.9 21.2 21.4 21.3 21.3 21.4 21.4"));
    QCOMPARE(cell(1, "readings_after").split(' ').size(), 5);
    QCOMPARE(cell(1, "found_temp-offset"), QString("-0.3"));
    QCOMPARE(cell(1, "left_temp-offset"), QString("1.7"));
    QCOMPARE(cell(1, "reference"), QString("23.4"));
    QCOMPARE(cell(2, "readings"), QString("23.6 23.6 23.6 23.6 23.6"));
}

void CommissioningTest::offsetOutOfRangeIsNotWritten() {
    FakeDevice device;
    Bench bench(device);
    bench.sensors.emplace_back(20260417u);
    bench.sensors[0].regs[0x04] = 120; // 12.0 already
    bench.sensors[0].regs[0x00] = 100; // reads 22.0 with it
    const Ran ran = velmorOn(device, {"--format", "json", "calibrate", "temperature", "--reference",
                                      "23.4", "--every", "0"});
    QCOMPARE(ran.status, 1);
    // The record on standard output as well.
    const QJsonObject record = QJsonDocument::fromJson(ran.out.toUtf8()).object();
    QCOMPARE(record["result"].toString(), QString("failed"));
    QVERIFY(record["failed"].toString().startsWith("the new temp-offset would be 13.4"));
    QCOMPARE(record["left"]["temp-offset"].toDouble(), 12.0);
    QCOMPARE(record["readings"].toArray().size(), qsizetype(5));
    QVERIFY(record["readings_after"].toArray().isEmpty());
    QVERIFY2(ran.err.contains("velmor: station 1: the new temp-offset would be 13.4 °C (now 12.0, "
                              "reading 22.0, reference 23.4), beyond the -12.8 to 12.7 the "
                              "sensor holds, so nothing was written."),
             qPrintable(ran.err));
    QVERIFY(writesOf(device).isEmpty());
}

QTEST_APPLESS_MAIN(CommissioningTest)
#include "tst_commissioning.moc"
