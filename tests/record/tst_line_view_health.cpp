// The line's health bookkeeping without a line: the scan's answer window,
// the rounds a silent station is left out of, and the colour and words of
// a row after what its requests came to.
#include "record/line_health.h"

#include <QTest>

using velmor::Ending;
using velmor::LineHealth;
using velmor::Severity;

namespace {

// 'A' answered (10 ms), 'N' no answer, 'D' damaged, 'R' refused (exception
// 02), 'L' the answer of the last unanswered one came late (180 ms).
void play(LineHealth& line, std::uint8_t station, const char* endings) {
    for (const char* e = endings; *e; ++e) {
        switch (*e) {
        case 'A':
            line.ended(station, Ending::Answered, 10);
            break;
        case 'N':
            line.ended(station, Ending::NoAnswer);
            break;
        case 'D':
            line.ended(station, Ending::Damaged);
            break;
        case 'R':
            line.ended(station, Ending::Refused, 12, 0x02);
            break;
        case 'L':
            line.lateAnswer(station, 180);
            break;
        }
    }
}

} // namespace

class LineHealthTest : public QObject {
    Q_OBJECT
private slots:
    // A station silent from the start is asked in its first three rounds,
    // then once every ten, while the others are asked in every one; once it
    // answers it is asked in every round again.
    void silentStationIsAskedEveryTenthRound() {
        LineHealth line;
        for (std::uint8_t s : {3, 7, 11})
            line.list(s);
        QByteArray asked;
        auto rounds = [&](int n, bool answers) {
            for (int i = 0; i < n; ++i) {
                const std::vector<std::uint8_t> due = line.nextRound();
                QVERIFY(std::find(due.begin(), due.end(), 3) != due.end());
                QVERIFY(std::find(due.begin(), due.end(), 11) != due.end());
                const bool seven = std::find(due.begin(), due.end(), 7) != due.end();
                asked += seven ? 'x' : '.';
                for (std::uint8_t s : due)
                    line.ended(s, s == 7 && !answers ? Ending::NoAnswer : Ending::Answered, 9);
            }
        };
        rounds(25, false);
        QCOMPARE(asked, QByteArray("xxx.........x.........x.."));
        QVERIFY(line.backedOff(7));
        rounds(10, true);
        QCOMPARE(asked.mid(25), QByteArray(".......xxx"));
        QVERIFY(!line.backedOff(7));
        QCOMPARE(line.at(7)->requests, 3 + 2 + 3);
        QCOMPARE(line.at(3)->requests, 35);
    }

    // A row's colour and words after the endings of its requests.
    void severityAndNote() {
        const struct {
            const char* endings;
            Severity severity;
            const char* note;
        } cases[] = {
            {"AA", Severity::Normal, ""},
            {"AN", Severity::Amber, "missed 1 of the last 2 answers"},
            {"ANN", Severity::Amber, "missed 2 of the last 3 answers"},
            {"ANNN", Severity::Red, "no answer to the last 3 requests: asked once every 10 rounds"},
            {"AD", Severity::Red,
             "damaged answers (1 of the last 2): two sensors at one address, or wiring"},
            {"AR", Severity::Amber, "refused 1 of the last 2: exception 02: illegal data address"},
            {"ANL", Severity::Amber, "answered late (1 of the last 2), slowest 180 ms"},
            {"ANNNA", Severity::Amber, "missed 3 of the last 5 answers"},
            // Only the last ten requests colour the row.
            {"NAAAAAAAAAA", Severity::Normal, ""},
            {"AAAAAAAAAN", Severity::Amber, "missed 1 of the last 10 answers"},
        };
        for (const auto& c : cases) {
            LineHealth line;
            line.list(4);
            line.list(9);
            play(line, 9, "AA");
            play(line, 4, c.endings);
            QVERIFY2(line.severity(4) == c.severity, c.endings);
            QCOMPARE(QString::fromStdString(line.note(4)), QString::fromLatin1(c.note));
            QCOMPARE(line.severity(9), Severity::Normal);
        }
    }

    // Damage at one station alone is two sensors answering at once; at
    // several, the line itself.
    void damageAtOneStationOrSeveral() {
        LineHealth line;
        for (std::uint8_t s : {2, 5, 8})
            line.list(s);
        play(line, 2, "AD");
        play(line, 5, "AA");
        QVERIFY(line.note(2).ends_with("two sensors at one address, or wiring"));
        play(line, 8, "D");
        QVERIFY(line.note(2).ends_with("wiring, termination or noise (other stations too)"));
        QCOMPARE(line.note(5), std::string());
    }

    // What other stations do is said in the row of the one it concerns.
    void otherStationsAndOwnFrames() {
        LineHealth line;
        line.list(3);
        play(line, 3, "A");
        line.answeredBy(3, 12);
        line.answeredBy(3, 12);
        line.unrequested(3);
        line.unrequested(99); // not listed: nothing
        QCOMPARE(line.note(3), std::string("station 12 answered requests to it (2 times); sends on "
                                           "its own between polls (auto-send?): 1 frame"));
        QCOMPARE(line.severity(3), Severity::Amber);
        QVERIFY(!line.at(99));
    }

    // Response times: the median is one that was seen (the lower middle),
    // the slowest the largest; late answers count in both.
    void responseTimes() {
        LineHealth line;
        line.list(1);
        QVERIFY(!line.at(1)->medianMs());
        for (qint64 ms : {9, 5, 100, 7})
            line.ended(1, Ending::Answered, ms);
        QCOMPARE(*line.at(1)->medianMs(), 7);
        QCOMPARE(*line.at(1)->slowestMs(), 100);
        play(line, 1, "NL");
        QCOMPARE(*line.at(1)->slowestMs(), 180);
        QCOMPARE(*line.at(1)->medianMs(), 9);
        const velmor::StationHealth& h = *line.at(1);
        QCOMPARE(h.requests, 5);
        QCOMPARE(h.answers, 5);
        QCOMPARE(h.noAnswers, 1);
        QCOMPARE(h.late, 1);
        QCOMPARE(h.missesInRow, 0);
    }
};

QTEST_MAIN(LineHealthTest)
#include "tst_line_view_health.moc"
