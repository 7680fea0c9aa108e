// What a scan and a poll of many stations learn from the road: the answer
// window of a scan, and each sensor's health (counts, back-off, notes). The
// notes are made from what the road itself says on a line with a clock of
// the test's own, so that a role the road gives a frame and the health's
// reading of it cannot drift apart.
#include "road/answer_window.h"
#include "road/line_health.h"
#include "support/fake_line.h"
#include "support/frames.h"

#include <QTest>
#include <optional>
#include <string>
#include <vector>

using namespace velmor;
using road::LineHealth;
using road::Ms;
using road::Outcome;
using test::frameFromHex;
using test::frameWithCrc;

namespace {

struct Arrival {
    Ms at;
    Frame bytes;
};

struct HealthCase {
    std::vector<std::uint8_t> stations;
    std::vector<Frame> requests; // queued at once, in order
    std::vector<Arrival> arrivals;
    std::uint8_t station; // whose note is looked at
    std::string note;     // found in it
    int missesInRow = 0;  // of that station after its poll
    std::uint64_t late = 0;
};

// Everything the road said, told to the health as its drivers tell it.
void feed(LineHealth& health, const std::vector<road::Event>& events) {
    for (const road::Event& e : events) {
        if (e.kind == road::Event::Kind::Finished && !e.request.empty())
            health.ended(e.request[0], e.outcome.kind, e.outcome.responseMs);
        health.seen(e);
    }
}

road::Request ask(Frame frame) {
    road::Request request;
    request.frame = std::move(frame);
    return request;
}

} // namespace

Q_DECLARE_METATYPE(HealthCase)

class LineHealthTest : public QObject {
    Q_OBJECT
private slots:
    void answerWindow_data() {
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("marginMs");
        QTest::addColumn<int>("fixedMs"); // 0: learnt
        QTest::addColumn<QList<int>>("heard");
        QTest::addColumn<int>("windowMs");
        // A read of the ID: 8 bytes out, 9 back; 18 ms on the wire at 9600, 2 ms at 115200.
        QTest::newRow("nothing heard yet: wire time + 100")
            << 9600 << 0 << 0 << QList<int>{} << 118;
        QTest::newRow("heard: three times the slowest") << 9600 << 0 << 0 << QList<int>{20} << 60;
        QTest::newRow("never under the wire time + 20") << 9600 << 0 << 0 << QList<int>{10} << 38;
        QTest::newRow("the floor at 115200") << 115200 << 0 << 0 << QList<int>{4} << 22;
        QTest::newRow("a late answer widens it for good")
            << 9600 << 0 << 0 << QList<int>{20, 168, 21} << 504;
        QTest::newRow("a network's round trip is added") << 9600 << 30 << 0 << QList<int>{} << 148;
        QTest::newRow("set outright, kept") << 9600 << 0 << 50 << QList<int>{168} << 50;
    }
    void answerWindow() {
        QFETCH(int, baud);
        QFETCH(int, marginMs);
        QFETCH(int, fixedMs);
        QFETCH(QList<int>, heard);
        QFETCH(int, windowMs);
        road::AnswerWindow window({baud, marginMs},
                                  fixedMs ? std::optional<Ms>(fixedMs) : std::nullopt);
        for (const int ms : heard)
            window.heard(ms);
        QCOMPARE(window.windowMs(frameWithCrc("07 03 00 11 00 02")), Ms(windowMs));
    }

    // Station 7 goes silent from its third poll: after three missed polls
    // it is asked once every ten rounds, the others every round; its first
    // answer brings it back.
    void silentStationIsAskedLessOften() {
        LineHealth health({3, 7, 11});
        std::map<int, std::vector<int>> askedIn; // station: rounds
        std::map<int, std::string> notesOf7;     // round: note
        for (int round = 1; round <= 28; ++round) {
            for (const std::uint8_t s : health.round()) {
                askedIn[s].push_back(round);
                const bool answers = s != 7 || round < 3 || round >= 25;
                health.ended(s, answers ? Outcome::Kind::Answered : Outcome::Kind::NoAnswer,
                             answers ? 20 : -1);
                const std::string note = health.endPoll(s);
                if (s == 7)
                    notesOf7[round] = note;
                if (s == 7 && round == 3)
                    QCOMPARE(health.condition(7), LineHealth::Condition::Missed);
                if (s == 7 && round == 5)
                    QCOMPARE(health.condition(7), LineHealth::Condition::Failing);
            }
        }
        QCOMPARE(askedIn[3].size(), std::size_t(28));
        QCOMPARE(askedIn[11].size(), std::size_t(28));
        QCOMPARE(askedIn[7], (std::vector<int>{1, 2, 3, 4, 5, 15, 25, 26, 27, 28}));
        QVERIFY2(notesOf7[5].find("no answer 3 times in a row: asked once every 10 rounds") !=
                     std::string::npos,
                 notesOf7[5].c_str());
        QVERIFY2(notesOf7[25].find("answers again after 4 missed polls") != std::string::npos,
                 notesOf7[25].c_str());
        QCOMPARE(health.condition(7), LineHealth::Condition::Clean);
        const LineHealth::Counts& n = health.station(7)->counts;
        QCOMPARE(n.requests, std::uint64_t(10));
        QCOMPARE(n.answers, std::uint64_t(6));
        QCOMPARE(n.noAnswers, std::uint64_t(4));

        // Alone on the line a station keeps no one waiting: every round.
        LineHealth alone({7});
        int asked = 0;
        for (int round = 0; round < 12; ++round)
            for (const std::uint8_t s : alone.round()) {
                ++asked;
                alone.ended(s, Outcome::Kind::NoAnswer, -1);
                QCOMPARE(alone.endPoll(s), std::string());
            }
        QCOMPARE(asked, 12);
    }

    void responseTimes() {
        LineHealth health({3});
        for (const Ms ms : {30, 10, 20, 90, 20})
            health.ended(3, Outcome::Kind::Answered, ms);
        health.ended(3, Outcome::Kind::Refused, 15);
        health.ended(3, Outcome::Kind::Cancelled, 5); // not a request of the sensor's
        const LineHealth::Station& s = *health.station(3);
        QCOMPARE(s.medianMs(), Ms(20));
        QCOMPARE(s.slowestMs(), Ms(90));
        QCOMPARE(s.counts.requests, std::uint64_t(6));
        QCOMPARE(s.counts.refusals, std::uint64_t(1));
        QCOMPARE(LineHealth({3}).station(3)->medianMs(), Ms(-1));
    }

    void notes_data() {
        QTest::addColumn<HealthCase>("c");
        const Frame temp3 = frameWithCrc("03 03 00 00 00 01");
        const Frame temp7 = frameWithCrc("07 03 00 00 00 01");
        const Frame reply3 = frameWithCrc("03 03 02 00 FA");
        const Frame reply7 = frameWithCrc("07 03 02 00 FB");
        // Two answers on top of each other: bytes with no right checksum.
        const Frame spoilt = frameFromHex("07 03 02 00 FF 1C 44");
        QTest::newRow("damaged at one station, clean at another: two at one address")
            << HealthCase{{3, 7},
                          {temp3, temp7},
                          {{20, reply3}, {50, spoilt}},
                          7,
                          "damaged answers while the other stations answer cleanly: two sensors "
                          "at one address."};
        QTest::newRow("damaged with none clean to compare")
            << HealthCase{{3, 7},
                          {temp7},
                          {{30, spoilt}},
                          7,
                          "damaged answers: two sensors at one address, or wiring."};
        QTest::newRow("another sensor answers for the station asked")
            << HealthCase{{3, 7},
                          {temp3},
                          {{20, frameWithCrc("09 03 02 00 FA")}},
                          3,
                          "station 9 answered the request to station 3: a sensor answers for "
                          "another station.",
                          1};
        QTest::newRow("a sensor talks while nothing is asked")
            << HealthCase{{3, 7},
                          {},
                          {{100, frameWithCrc("07 03 04 00 FA 02 0D")}},
                          7,
                          "station 7 talks on its own between polls (auto-send on?)."};
        QTest::newRow("one not polled talks: told with the next poll")
            << HealthCase{{3, 7},
                          {temp3},
                          {{5, frameWithCrc("14 03 04 00 FA 02 0D")}, {30, reply3}},
                          3,
                          "station 20 talks on its own between polls"};
        QTest::newRow("a late answer: slow, not gone") << HealthCase{
            {3, 7}, {temp7}, {{620, reply7}}, 7, "an answer came late, 620 ms after its request.",
            0,      1};
    }
    void notes() {
        QFETCH(HealthCase, c);
        test::FakeLine line;
        for (const Arrival& a : c.arrivals)
            line.at(a.at, a.bytes);
        for (const Frame& r : c.requests)
            line.submit(ask(r));
        line.runUntil(3000);
        LineHealth health(c.stations);
        feed(health, line.events);
        const std::string note = health.endPoll(c.station);
        QVERIFY2(note.find(c.note) != std::string::npos, note.c_str());
        QCOMPARE(health.station(c.station)->missesInRow, c.missesInRow);
        QCOMPARE(health.station(c.station)->counts.late, c.late);
        // Said once, with its poll.
        QCOMPARE(health.endPoll(c.station).find(c.note), std::string::npos);
    }
};

QTEST_APPLESS_MAIN(LineHealthTest)
#include "tst_line_health.moc"
