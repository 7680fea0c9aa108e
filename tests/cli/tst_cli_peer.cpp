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

QTEST_GUILESS_MAIN(CliPeerTest)
#include "tst_cli_peer.moc"
