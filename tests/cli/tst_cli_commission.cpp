// assign, apply and calibrate run as processes against velmor-sim on a
// pseudo-terminal: the rate really changed on the line, several sensors
// on one line, damaged answers, Ctrl-C, and the record read back from its
// file.
#include "tests/sim/sim_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/saved_files.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

using namespace simtest;
using velmor::test::Run;

namespace {

// A macro and not a function: QVERIFY2 fails by returning from the function it stands in, so from
// a helper it would leave only the helper and the test would run on against no simulator.
#define REQUIRE_SIM(sim) QVERIFY2((sim).started(), qPrintable((sim).startError()))

// The port goes first, so args may hold global options, then the command and its own options.
// State lasts between calls in the simulator, not in velmor: a second call sees what the first one
// wrote.
Run velmorOn(const Sim& sim, const QStringList& args) {
    return velmor::test::runProgram(QStringLiteral(VELMOR_CLI_PATH),
                                    QStringList{"--port", sim.path()} + args);
}

// Gives the path back even when the file could not be opened; the velmor run that reads it then
// fails instead. The file is closed on return, so another process finds the whole text in it.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& text) {
    QFile file(dir.filePath(name));
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
    return file.fileName();
}

// A file that cannot be opened reads as empty, so callers check the number of rows or lines before
// they index into them.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Readings are compared to the tenth and some runs wait just 100 ms for an answer, so the
// simulated values must hold still and replies must come without the wire delay.
const QStringList kQuiet{"--steady", "--no-delay"};

} // namespace

// Each test starts its own simulator, so none depends on what another one wrote. What velmor
// claims in its output is held against a second source: a later velmor process, the record file or
// the simulator's log.
class CliCommissionTest : public QObject {
    Q_OBJECT
private slots:
    void assignGivesAddressAndRate();
    void assignEndsOnInterrupt();
    void applyToSeveralStations();
    void damagedAnswersTakeNothing();
    void calibrateAgainstOneReference();
};

// The sensor is found at 9600 and left at 19200: only a line set to 19200
// reaches it at its new address afterwards.
void CliCommissionTest::assignGivesAddressAndRate() {
    // With no further flags the sensor starts at station 1 and 9600 baud, which the found_ columns
    // below must show.
    Sim sim(kQuiet);
    REQUIRE_SIM(sim);
    QTemporaryDir dir;
    const QString record = dir.filePath("box.csv");
    const Run run = velmorOn(
        sim, {"assign", "--first", "30", "--count", "1", "--rate", "19200", "--record", record});
    QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
    QCOMPARE(run.out, QString("Station 30 (ID 20260417) done: unplug it and plug in the next\n"));
    // Here --rate stands before the command and sets the speed of the line; after assign it was
    // the rate to give the sensor. A sensor still at 9600 or at station 1 would not answer this.
    const Run id = velmorOn(sim, {"--rate", "19200", "--station", "30", "read", "id"});
    QVERIFY2(id.exitCode == 0, qPrintable(id.describe()));
    QCOMPARE(id.out.simplified(), QString("id 20260417"));

    const QList<QStringList> rows = velmor::test::parseCsv(QString::fromUtf8(contents(record)));
    // One heading row and one row for the single sensor. The lookup below indexes row 1, so this
    // check has to come first.
    QCOMPARE(rows.size(), 2);
    // Finds a cell by its heading, so the order of the columns does not matter.
    auto cell = [&](const char* column) { return rows[1][rows[0].indexOf(column)]; };
    QCOMPARE(cell("port"), sim.path());
    QCOMPARE(cell("rate"), QString("19200"));
    QCOMPARE(cell("found_baud"), QString("9600"));
    QCOMPARE(cell("left_baud"), QString("19200"));
    QCOMPARE(cell("found_address"), QString("1"));
    QCOMPARE(cell("left_address"), QString("30"));
    QCOMPARE(cell("result"), QString("done"));
}

// Waiting for the next sensor, Ctrl-C ends assign at once, through its
// summary, with the port closed.
void CliCommissionTest::assignEndsOnInterrupt() {
    Sim sim(kQuiet);
    REQUIRE_SIM(sim);
    QProcess process;
    // Started directly, because the test has to send a signal while velmor still runs. Without
    // --count, assign goes on waiting after the first sensor.
    process.start(QStringLiteral(VELMOR_CLI_PATH),
                  {"--port", sim.path(), "assign", "--first", "5"});
    QVERIFY(process.waitForStarted());
    // The first line shows that the sensor is done and velmor waits for the next one. A signal
    // sent earlier would interrupt the assigning instead.
    QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 10000);
    QCOMPARE(process.readLine(), QByteArray("Station 5 (ID 20260417) done: unplug it and plug in "
                                            "the next\n"));
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    QVERIFY(process.waitForFinished(3000));
    // A process ended by the signal itself would count as a crash exit, so this shows that velmor
    // caught SIGINT and left by its own path.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(process.readAllStandardError().endsWith("assign: 1 sensor given address 5\n"));
    QVERIFY(sim.waitForLog("client closed the port (0 open)"));
}

// Three sensors on one line, a fourth station asked that is not there.
void CliCommissionTest::applyToSeveralStations() {
    // The IDs count up from the first sensor: station 11 has 20260417, 12 has 20260418 and 13 has
    // 20260419.
    Sim sim(kQuiet + QStringList{"--station", "11,12,13"});
    REQUIRE_SIM(sim);
    QTemporaryDir dir;
    const QString profile =
        writeFile(dir, "box.profile", "# box 7\nupdate-time 10\nled off\nhumidity-offset -1.5\n");
    const QString record = dir.filePath("box.jsonl");
    const Run run = velmorOn(
        sim, {"--timeout", "100", "apply", profile, "--stations", "11-14", "--record", record});
    // One station without an answer makes the whole run fail, though the other three took their
    // values.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.out.startsWith("Station 11 (ID 20260417): every value took (update-time 10 s, "
                                "led off, humidity-offset -1.5 %RH)\n"),
             qPrintable(run.out));
    QCOMPARE(run.out.count("every value took"), 3);
    QVERIFY2(run.err.endsWith("apply: 3 of 4 stations took every value\nvelmor: not done: "
                              "station 14 (no answer).\n"),
             qPrintable(run.err));
    const Run led = velmorOn(sim, {"--station", "13", "read", "led", "humidity"});
    // The reading includes the offset: 55.0 with -1.5 added is 53.5.
    QCOMPARE(led.out.simplified(), QString("led off humidity 53.5 %RH"));

    const QList<QByteArray> lines = contents(record).split('\n');
    QCOMPARE(lines.size(), 5); // four records and the last line end
    // Records follow the order of the stations, so index 1 is station 12 and index 3 is the silent
    // station 14, which gets a record too.
    const QJsonObject twelve = QJsonDocument::fromJson(lines[1]).object();
    QCOMPARE(twelve["command"].toString(), QString("apply"));
    QCOMPARE(twelve["id"].toInteger(), 20260418);
    QCOMPARE(twelve["found"]["led"].toString(), QString("on"));
    QCOMPARE(twelve["left"]["led"].toString(), QString("off"));
    QCOMPARE(twelve["left"]["humidity"].toDouble(), 53.5);
    QVERIFY(twelve["failed"].isNull());
    const QJsonObject fourteen = QJsonDocument::fromJson(lines[3]).object();
    QCOMPARE(fourteen["result"].toString(), QString("failed"));
    QVERIFY(fourteen["failed"].toString().startsWith("station 14 did not answer"));
}

// Every answer with a wrong checksum: nothing is taken as read or written.
void CliCommissionTest::damagedAnswersTakeNothing() {
    Sim sim(kQuiet + QStringList{"--bad-crc"});
    REQUIRE_SIM(sim);
    QTemporaryDir dir;
    const QString profile = writeFile(dir, "p", "led off\n");
    const Run apply = velmorOn(sim, {"--timeout", "100", "apply", profile});
    QCOMPARE(apply.exitCode, 1);
    QVERIFY2(apply.err.startsWith("velmor: station 1: an answer came with a wrong checksum"),
             qPrintable(apply.err));
    QVERIFY(apply.out.isEmpty());
    // Calibrating has to read before it can write, so it stops at the same damaged answers.
    const Run calibrate =
        velmorOn(sim, {"--timeout", "100", "calibrate", "temperature", "--reference", "20"});
    QCOMPARE(calibrate.exitCode, 1);
    QVERIFY(calibrate.err.contains("not calibrated: station 1."));
}

// A climate chamber at 23.4: two sensors reading 22.5 with the offset of
// 0.5 they came with, both brought to the reference.
void CliCommissionTest::calibrateAgainstOneReference() {
    // The offset is part of the reading: 22.0 + 0.5 = 22.5. The reference is 0.9 higher, so the
    // offset must become 0.5 + 0.9 = 1.4, and 22.0 + 1.4 reads 23.4.
    Sim sim(kQuiet +
            QStringList{"--station", "11,12", "--temperature", "22.0", "--temp-offset", "0.5"});
    REQUIRE_SIM(sim);
    QTemporaryDir dir;
    const QString record = dir.filePath("cal.csv");
    const Run run = velmorOn(sim, {"calibrate", "temperature", "--reference", "23.4", "--stations",
                                   "11,12", "--every", "0", "--record", record});
    QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
    QVERIFY2(run.out.startsWith("Station 11 (ID 20260417): temperature 22.5 °C stable, reference "
                                "23.4; temp-offset 0.5 -> 1.4; reads 23.4 °C now: done\n"),
             qPrintable(run.out));
    // Asks the second sensor in a new process, as the output checked above begins with the first.
    const Run offset = velmorOn(sim, {"--station", "12", "read", "temp-offset", "temperature"});
    QCOMPARE(offset.out.simplified(), QString("temp-offset 1.4 °C temperature 23.4 °C"));
    const QList<QStringList> rows = velmor::test::parseCsv(QString::fromUtf8(contents(record)));
    QCOMPARE(rows.size(), 3);
    const QStringList& header = rows[0];
    QCOMPARE(rows[2][header.indexOf("station")], QString("12"));
    // Five equal readings are kept from before the new offset and five from after it.
    QCOMPARE(rows[2][header.indexOf("readings")], QString("22.5 22.5 22.5 22.5 22.5"));
    QCOMPARE(rows[2][header.indexOf("readings_after")], QString("23.4 23.4 23.4 23.4 23.4"));
    QCOMPARE(rows[2][header.indexOf("left_temperature")], QString("23.4"));
}

// Gives the tests an application object without a display; QProcess and the QTRY macros work with
// its event loop.
QTEST_GUILESS_MAIN(CliCommissionTest)
#include "tst_cli_commission.moc"
