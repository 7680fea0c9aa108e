// velmor as a process against a pseudo-terminal peer scripted byte by byte:
// an answer that comes past the time-out with the next request behind it, a
// write refused behind an adapter's echo, two stations answering a
// broadcast, and a damaged answer.
#include "tests/support/frames.h"
#include "tests/support/program_run.h"
#include "tests/support/pty_peer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTest>
#include <QTimer>

using velmor::test::PtyPeer;
using velmor::test::withCrc;
using Pieces = QList<PtyPeer::Piece>;

namespace {

using velmor::test::Run;

// Runs velmor on the peer's line while the event loop runs, so that the
// peer answers.
Run velmorOn(PtyPeer& peer, const QStringList& args) {
    return velmor::test::runProgram(QStringLiteral(VELMOR_CLI_PATH),
                                    QStringList{"--port", peer.slavePath()} + args, {}, true);
}

QByteArray hexOf(const char* hex) {
    return QByteArray::fromHex(hex);
}

} // namespace

class CliPeerTest : public QObject {
    Q_OBJECT

private slots:
    void lateAnswerIsNeverTakenForTheNext();
    void refusalBehindAnEchoIsNamed();
    void findTellsEveryStationOfABroadcast();
    void damagedAnswersAreNamed_data();
    void damagedAnswersAreNamed();
    void silentStationIsAskedLessOften();
    void whatHoldsTheLineUpIsNamed();
    void scanNamesDamagedAnswers();
    void readAsksEveryValue_data();
    void readAsksEveryValue();
};

// The temperature's answer comes 230 ms after its request (time-out 200 ms);
// the humidity request must not go out before the line is quiet, or the
// late 25.1 would be read as the humidity.
void CliPeerTest::lateAnswerIsNeverTakenForTheNext() {
    PtyPeer peer;
    peer.answer([](const QByteArray& request) -> Pieces {
        if (request.startsWith(hexOf("010300000001")))
            return {{230, withCrc("01 03 02 00 FB")}}; // 25.1
        if (request.startsWith(hexOf("0103000B0001")))
            return {{60, withCrc("01 03 02 01 F5")}}; // 50.1, after the late 25.1
        return {};
    });
    const Run run = velmorOn(peer, {"--timeout", "200", "--format", "json", "-v", "watch",
                                    "--count", "1", "--every", "0"});
    QCOMPARE(run.exitCode, 1);
    const QJsonObject row = QJsonDocument::fromJson(run.out.toUtf8()).object();
    QVERIFY2(row["temperature"].isNull(), qPrintable(run.describe()));
    QCOMPARE(row["humidity"].toDouble(), 50.1);
    QCOMPARE(row["station"].toInt(), 1); // the station asked, also when it was silent
    QVERIFY2(row["note"].toString().startsWith("temperature: station 1 did not answer within "
                                               "200 ms at 9600 baud on " +
                                               peer.slavePath()),
             qPrintable(run.out));
    QVERIFY2(run.err.contains("recv (late, after the time-out; not taken as an answer): 01 03 02 "
                              "00 FB"),
             qPrintable(run.err));
    QCOMPARE(peer.requests.size(), 2);
}

// An adapter hands back the write; the sensor's refusal follows it.
void CliPeerTest::refusalBehindAnEchoIsNamed() {
    PtyPeer peer;
    peer.answer([](const QByteArray& request) -> Pieces {
        if (request.at(1) == 6)
            return {{0, request}, {15, withCrc("01 86 02")}};
        return {{0, request}, {10, withCrc("01 03 02 00 01")}}; // led still on
    });
    const Run run = velmorOn(peer, {"set", "led", "off"});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, QString("velmor: led: station 1 refused: exception 02: illegal data "
                              "address.\n"));
    QVERIFY(run.out.isEmpty());
    QCOMPARE(peer.requests.size(), 1); // no read-back of a write that was refused
}

void CliPeerTest::findTellsEveryStationOfABroadcast() {
    PtyPeer peer;
    peer.answer([](const QByteArray& request) -> Pieces {
        if (request.startsWith(hexOf("000300000005"))) // the probe: two sensors answer
            return {{10, withCrc("03 03 0A 00 FA 00 03 00 05 00 00 00 00")},
                    {40, withCrc("07 03 0A 00 FB 00 07 00 05 00 00 00 00")}};
        if (request.startsWith(hexOf("030300110002")))
            return {{10, withCrc("03 03 04 00 00 00 2A")}};
        if (request.startsWith(hexOf("070300110002")))
            return {{10, withCrc("07 03 04 00 00 00 2B")}};
        return {};
    });
    const Run run = velmorOn(peer, {"--format", "json", "find"});
    QCOMPARE(run.exitCode, 4);
    const QStringList rows = run.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 2);
    const QJsonObject first = QJsonDocument::fromJson(rows[0].toUtf8()).object();
    const QJsonObject second = QJsonDocument::fromJson(rows[1].toUtf8()).object();
    QCOMPARE(first["station"].toInt(), 3);
    QCOMPARE(first["id"].toInt(), 42);
    QCOMPARE(first["rate"].toInt(), 300);
    QCOMPARE(second["station"].toInt(), 7);
    QCOMPARE(second["id"].toInt(), 43);
    QVERIFY2(run.err.contains("answered by stations 3 and 7\n"), qPrintable(run.err));
    QVERIFY2(run.err.endsWith("velmor: 2 sensors answered (stations 3 and 7) at 300 baud: find "
                              "needs one sensor on the line. Leave one connected, or ask each "
                              "station in turn with: velmor --rate 300 scan\n"),
             qPrintable(run.err));
}

void CliPeerTest::damagedAnswersAreNamed_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("message");
    QByteArray wrong = withCrc("01 03 02 00 FA");
    wrong[wrong.size() - 1] = char(~wrong.at(wrong.size() - 1));
    QTest::newRow("wrong checksum")
        << wrong
        << "velmor: temperature: an answer came with a wrong checksum: check wiring and "
           "termination, or several sensors answering address 0.\n";
    QTest::newRow("cut short") << hexOf("01 03 02")
                               << "velmor: temperature: an answer came cut short (3 of 7 bytes): "
                                  "check wiring and termination, or wait longer with --timeout.\n";
}

void CliPeerTest::damagedAnswersAreNamed() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, message);
    PtyPeer peer;
    peer.answer([&](const QByteArray&) -> Pieces { return {{5, answer}}; });
    const Run run = velmorOn(peer, {"--timeout", "100", "read", "temperature"});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, message);
}

namespace {

// A reading of station's register, as its sensor answers it.
QByteArray readingOf(int station, int value) {
    return withCrc(QStringLiteral("%1 03 02 %2")
                       .arg(station, 2, 16, QChar('0'))
                       .arg(value, 4, 16, QChar('0'))
                       .toLatin1());
}

QList<QJsonObject> jsonRows(const QString& out) {
    QList<QJsonObject> rows;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts))
        rows << QJsonDocument::fromJson(line.toUtf8()).object();
    return rows;
}

} // namespace

// Station 7 answers its first two polls and then no more: after three
// missed polls it is asked once every ten rounds, stations 3 and 11 in
// every round, and the rows say so.
void CliPeerTest::silentStationIsAskedLessOften() {
    PtyPeer peer;
    int asked7 = 0;
    peer.answer([&](const QByteArray& request) -> Pieces {
        const int station = static_cast<unsigned char>(request.at(0));
        if (station == 7 && ++asked7 > 4) // two requests a poll
            return {};
        return {{5, readingOf(station, 250)}};
    });
    const Run run = velmorOn(peer, {"--timeout", "50", "--format", "json", "watch", "--stations",
                                    "3,7,11", "--count", "16", "--every", "0"});
    QCOMPARE(run.exitCode, 1);
    QMap<int, QList<QJsonObject>> byStation;
    for (const QJsonObject& row : jsonRows(run.out))
        byStation[row["station"].toInt()] << row;
    QCOMPARE(byStation[3].size(), 16);
    QCOMPARE(byStation[11].size(), 16);
    QCOMPARE(byStation[7].size(), 2 + 3 + 1); // rounds 1-5 and 15
    QVERIFY2(byStation[7][4]["note"].toString().contains(
                 "no answer 3 times in a row: asked once every 10 rounds from now on, so that "
                 "the others keep their pace."),
             qPrintable(byStation[7][4]["note"].toString()));
    QVERIFY(byStation[7][5]["note"].toString().contains("no answer 4 times in a row"));
    for (const QJsonObject& row : byStation[3])
        QCOMPARE(row["temperature"].toDouble(), 25.0);
    // Named on standard error at each poll that missed.
    QCOMPARE(run.err.count("temperature: station 7 did not answer within 50 ms"), 4);
}

// In one round: station 3 answers cleanly; two sensors answer station 7
// at once (their bytes spoil each other); station 12 answers what was
// asked of station 11; station 3 talks on its own after its answer.
void CliPeerTest::whatHoldsTheLineUpIsNamed() {
    PtyPeer peer;
    peer.answer([&](const QByteArray& request) -> Pieces {
        const int station = static_cast<unsigned char>(request.at(0));
        if (station == 3)
            return {{5, readingOf(3, 250)}, {15, withCrc("03 03 04 00 FA 02 0D")}};
        if (station == 7) {
            QByteArray both = readingOf(7, 250);
            both[4] = char(both.at(4) | 0x41); // a second answer over the first
            return {{5, both}};
        }
        return {{5, readingOf(12, 250)}};
    });
    const Run run = velmorOn(peer, {"--timeout", "60", "--format", "json", "watch", "--stations",
                                    "3,7,11", "--count", "2", "--every", "0"});
    QCOMPARE(run.exitCode, 1);
    const QList<QJsonObject> rows = jsonRows(run.out);
    QCOMPARE(rows.size(), 6);
    QString notes;
    for (const QJsonObject& row : rows)
        notes += QString::number(row["station"].toInt()) + ": " + row["note"].toString() + "\n";
    const QJsonObject& second7 = rows[4];
    QCOMPARE(second7["station"].toInt(), 7);
    QVERIFY2(second7["note"].toString().contains(
                 "damaged answers while the other stations answer cleanly: two sensors at one "
                 "address."),
             qPrintable(notes));
    QVERIFY2(rows[2]["note"].toString().contains(
                 "station 12 answered the request to station 11: a sensor answers for another "
                 "station."),
             qPrintable(notes));
    QVERIFY2(notes.contains("station 3 talks on its own between polls (auto-send on?)."),
             qPrintable(notes));
}

// A scan lists a station whose answers are damaged, and names it.
void CliPeerTest::scanNamesDamagedAnswers() {
    PtyPeer peer;
    peer.answer([&](const QByteArray& request) -> Pieces {
        const int station = static_cast<unsigned char>(request.at(0));
        if (station == 12)
            return {{5, QByteArray::fromHex("0C 03 04 01 35 26 41 00 00")}};
        if (station == 13)
            return {{5, withCrc("0D 03 04 01 35 26 42")}};
        return {};
    });
    const Run run = velmorOn(peer, {"scan", "--stations", "11-13"});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out,
             QString("station  12  damaged answers: two sensors at one address, or wiring\n"
                     "station  13  ID 20260418\n"));
    QVERIFY2(run.err.contains(
                 "velmor: station 12: damaged answers: two sensors at one address, or wiring\n"),
             qPrintable(run.err));
    QVERIFY2(run.err.contains("scan: 2 sensors found on stations 11-13 at 9600 baud"),
             qPrintable(run.err));
}

// A value that gets no answer does not keep the others from being asked:
// each answered one is printed, each failure named, and the rows stay
// whole in every format (the missing value empty, or null).
void CliPeerTest::readAsksEveryValue_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("out");
    QTest::newRow("text") << "text"
                          << "humidity         50.1 %RH\n"
                             "address          1\n";
    QTest::newRow("csv") << "csv"
                         << "station,temperature,humidity,address\n"
                            "1,,50.1,1\n";
    QTest::newRow("json") << "json"
                          << "{\"station\":1,\"temperature\":null,\"humidity\":50.1,"
                             "\"address\":1}\n";
}
void CliPeerTest::readAsksEveryValue() {
    QFETCH(QString, format);
    QFETCH(QString, out);
    PtyPeer peer;
    peer.answer([](const QByteArray& request) -> Pieces {
        if (request.startsWith(hexOf("0103000B0001")))
            return {{5, withCrc("01 03 02 01 F5")}}; // 50.1
        if (request.startsWith(hexOf("010300010001")))
            return {{5, withCrc("01 03 02 00 01")}};
        return {}; // the temperature goes unanswered
    });
    const Run run = velmorOn(peer, {"--timeout", "100", "--format", format, "read", "temperature",
                                    "humidity", "address"});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, out);
    QCOMPARE(run.err, "velmor: temperature: station 1 did not answer within 100 ms at 9600 baud "
                      "on " +
                          peer.slavePath() + ".\n");
    QCOMPARE(peer.requests.size(), 3);
}

QTEST_GUILESS_MAIN(CliPeerTest)
#include "tst_cli_peer.moc"
