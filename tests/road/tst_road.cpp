// The road's rules on a line with a clock of the test's own: what answers a
// request, what is passed over and as what, when each request goes out and
// when it ends. Times in milliseconds at 9600 baud unless a case says
// otherwise: a request takes 9 ms on the wire, the response time-out is
// 500 ms, the quiet after an unanswered one 250 ms, a broadcast is heard
// 108 ms past its last answer, and 5 ms of silence stand between two frames
// (3.5 characters, 3.65 ms, rounded up, and one more for the clock's whole
// milliseconds).
#include "support/fake_line.h"
#include "support/frames.h"

#include <QTest>
#include <optional>
#include <string>
#include <vector>

using namespace velmor;
using road::Ms;
using road::Outcome;
using test::frameFromHex;
using test::frameWithCrc;

namespace {

// A request reads as station, function, register and count, so 01 03 00 00 00 01 asks station 1
// for one register from 0. The checksum is left to frameWithCrc, so a byte can change here without
// a new one being worked out by hand.
const Frame kReadTemp1 = frameWithCrc("01 03 00 00 00 01");
const Frame kReadHumidity1 = frameWithCrc("01 03 00 01 00 01");
const Frame kReadTemp2 = frameWithCrc("02 03 00 00 00 01");
// A write is answered by a copy of itself, so these same bytes serve as the request, the adapter's
// echo and the sensor's reply. Which of these a copy counts as depends on when it comes and on
// what the line has shown before.
const Frame kWrite1 = frameWithCrc("01 06 00 10 00 05");
// Station 0 is the broadcast address: several stations may answer, so the first reply does not end
// the request.
const Frame kProbe = frameWithCrc("00 03 00 00 00 01");
const Frame kReply1 = frameWithCrc("01 03 02 00 FA");
const Frame kReply2 = frameWithCrc("02 03 02 00 FB");
const Frame kReply3 = frameWithCrc("03 03 02 00 FC");
// A refusal repeats the request's function with the high bit set, then gives a code: 0x03 becomes
// 0x83 here, and 0x06 becomes 0x86 in the next frame.
const Frame kRefusal1 = frameWithCrc("01 83 02");
const Frame kWriteRefusal1 = frameWithCrc("01 86 02");

// The bytes need not make a whole frame: cases also send a reply in two pieces, one cut short, and
// one with noise in front.
struct Arrival {
    Ms at;
    Frame bytes;
};
struct Submit {
    Submit(Frame f, Ms t = 0, bool whole = false)
        : frame(std::move(f)), at(t), hearWholeWindow(whole) {}
    Frame frame;
    Ms at = 0;
    bool hearWholeWindow = false;
};

// For the tests outside the table, which need what Submit does not carry: a source, or a time-out
// of the request's own. An empty timeoutMs leaves the line's time-out in force.
road::Request ask(Frame frame, const void* source = nullptr, std::optional<Ms> timeoutMs = {}) {
    road::Request request;
    request.frame = std::move(frame);
    request.source = source;
    request.timeoutMs = timeoutMs;
    return request;
}
// The fields down to lineTimeoutMs drive run(); the last four are what rules() compares
// afterwards, and run() does not look at them. The default end of 2000 has to lie past the last
// ending a row expects, which is 1350 at present.
struct Case {
    std::vector<Submit> requests;
    std::vector<Arrival> arrivals;
    Ms until = 2000;           // the line is run until then
    std::optional<Ms> closeAt; // the line closes then
    bool lost = false;         // ... because it went away
    std::int64_t baud = 9600;
    int gapTenths = 35;              // the line's silence between frames
    std::optional<Ms> lineTimeoutMs; // the line's response time-out, set outright
    // What must happen, in words that read well when they differ.
    std::string outcomes;    // "Answered NoAnswer"
    std::string roles;       // "AdapterEcho Reply"
    std::vector<Ms> writes;  // when each request went out
    std::vector<Ms> endings; // when each request ended
};

// There is no default label, so a compiler that warns about unhandled enumerators points here when
// a role is added. The "?" then shows up in a failed comparison instead of a wrong name.
const char* nameOf(FrameRole role) {
    switch (role) {
    case FrameRole::Reply:
        return "Reply";
    case FrameRole::Exception:
        return "Exception";
    case FrameRole::AdapterEcho:
        return "AdapterEcho";
    case FrameRole::OtherStation:
        return "OtherStation";
    case FrameRole::NotAnAnswer:
        return "NotAnAnswer";
    case FrameRole::Unrequested:
        return "Unrequested";
    case FrameRole::AnotherAnswer:
        return "AnotherAnswer";
    case FrameRole::Late:
        return "Late";
    }
    return "?";
}

const char* nameOf(Outcome::Kind kind) {
    switch (kind) {
    case Outcome::Kind::Answered:
        return "Answered";
    case Outcome::Kind::Refused:
        return "Refused";
    case Outcome::Kind::NoAnswer:
        return "NoAnswer";
    case Outcome::Kind::Damaged:
        return "Damaged";
    case Outcome::Kind::LineLost:
        return "LineLost";
    case Outcome::Kind::Cancelled:
        return "Cancelled";
    }
    return "?";
}

// Joins the names with single spaces and none at either end, the form in which the rows write
// them. An empty list gives an empty string, which is how a row says that no frame was given a
// role.
template <typename List, typename Name> std::string words(const List& list, Name name) {
    std::string out;
    for (const auto& item : list)
        out += (out.empty() ? "" : " ") + std::string(name(item));
    return out;
}

// Runs a case to its end.
test::FakeLine run(const Case& c) {
    road::Line settings = test::FakeLine::lineOf(c.baud);
    settings.gapCharacterTenths = c.gapTenths;
    settings.timeoutMs = c.lineTimeoutMs;
    test::FakeLine line(settings);
    // Arrivals are all set up before the clock moves, because running to a request's time may pass
    // some of them: the sensor talking on its own at 10 ms is heard before the request of 100 ms
    // is submitted.
    for (const Arrival& a : c.arrivals)
        line.at(a.at, a.bytes);
    for (const Submit& s : c.requests) {
        // The clock is brought to the request's time first, so a row lists its requests by rising
        // time. Several at the same time simply queue up behind the one in flight.
        line.runUntil(s.at);
        road::Request request;
        request.frame = s.frame;
        request.hearWholeWindow = s.hearWholeWindow;
        line.submit(std::move(request));
    }
    // Closing follows all the submissions, so closeAt must not lie before the last request's time.
    // The run goes on afterwards, so that a write or an ending after the close would be seen.
    if (c.closeAt) {
        line.runUntil(*c.closeAt);
        line.road.close(c.lost);
    }
    line.runUntil(c.until);
    return line;
}

} // namespace

// The macro specialises a template of Qt's and has to stand at global scope, so the unnamed
// namespace is closed before it and opened again after. It also has to come before Case is used as
// a column type.
Q_DECLARE_METATYPE(Case)

namespace {

// A row of the table, written as what happens on the line and then what
// must come of it.
class Row {
public:
    explicit Row(const char* name) : name_(name) {}
    // Requests and arrivals go into separate lists, so how ask and at are mixed in a chain means
    // nothing to the run; rows put them in the order that reads best.
    Row& ask(Frame frame, Ms at = 0, bool hearWholeWindow = false) {
        c_.requests.emplace_back(std::move(frame), at, hearWholeWindow);
        return *this;
    }
    Row& at(Ms t, Frame bytes) {
        c_.arrivals.push_back({t, std::move(bytes)});
        return *this;
    }
    Row& baud(std::int64_t rate) {
        c_.baud = rate;
        return *this;
    }
    Row& gap(int characterTenths) {
        c_.gapTenths = characterTenths;
        return *this;
    }
    Row& timeout(Ms ms) {
        c_.lineTimeoutMs = ms;
        return *this;
    }
    Row& closeAt(Ms t, bool lost) {
        c_.closeAt = t;
        c_.lost = lost;
        return *this;
    }
    // The row enters the table here, so a chain that does not end in expect tests nothing. The
    // table takes a copy of the case, and the Row itself may end with its statement.
    void expect(std::string outcomes, std::string roles, std::vector<Ms> writes,
                std::vector<Ms> endings) {
        c_.outcomes = std::move(outcomes);
        c_.roles = std::move(roles);
        c_.writes = std::move(writes);
        c_.endings = std::move(endings);
        QTest::newRow(name_) << c_;
    }

private:
    const char* name_;
    Case c_;
};

} // namespace

class RoadTest : public QObject {
    Q_OBJECT
private slots:
    void rules_data() {
        QTest::addColumn<Case>("c");
        // What answers, and what is passed over.
        Row("reply").ask(kReadTemp1).at(30, kReply1).expect("Answered", "Reply", {0}, {30});
        // The first piece stops after the byte count and the second brings the other four bytes.
        // The request ends at 25, with the last byte, and the two pieces count as one Reply.
        Row("reply in two pieces")
            .ask(kReadTemp1)
            .at(20, Frame(kReply1.begin(), kReply1.begin() + 3))
            .at(25, Frame(kReply1.begin() + 3, kReply1.end()))
            .expect("Answered", "Reply", {0}, {25});
        // The copy comes at 9 ms, when the request has just left the wire. It is named and passed
        // over, and the request stays open for the reply at 30.
        Row("adapter echo, then the reply")
            .ask(kReadTemp1)
            .at(9, kReadTemp1)
            .at(30, kReply1)
            .expect("Answered", "AdapterEcho Reply", {0}, {30});
        // Two stray bytes run straight into the reply in one arrival, with no silence to part
        // them, so the frame's start has to be found inside the bytes. The noise gets no role of
        // its own.
        Frame noisy = frameFromHex("FF 00");
        noisy.insert(noisy.end(), kReply1.begin(), kReply1.end());
        Row("noise before the reply, skipped")
            .ask(kReadTemp1)
            .at(30, noisy)
            .expect("Answered", "Reply", {0}, {30});
        Row("refused").ask(kReadTemp1).at(30, kRefusal1).expect("Refused", "Exception", {0}, {30});
        Row("another station's answer is passed over")
            .ask(kReadTemp1)
            .at(30, kReply2)
            .expect("NoAnswer", "OtherStation", {0}, {500});
        // The station is right but the function is not: this refuses a write (0x86) while a read
        // (0x03) is in flight, so it must not end the request as Refused.
        Row("a frame that answers nothing")
            .ask(kReadTemp1)
            .at(30, kWriteRefusal1)
            .expect("NoAnswer", "NotAnAnswer", {0}, {500});
        Row("no answer").ask(kReadTemp1).expect("NoAnswer", "", {0}, {500});
        // Four of seven bytes do not end the request early. It runs to the time-out at 500, and
        // the bytes heard turn what would be NoAnswer into Damaged.
        Row("cut short")
            .ask(kReadTemp1)
            .at(30, Frame(kReply1.begin(), kReply1.begin() + 4))
            .expect("Damaged", "", {0}, {500});
        Row("late answer").ask(kReadTemp1).at(600, kReply1).expect("NoAnswer", "Late", {0}, {500});
        // The same frame twice: at 10 nothing has been asked yet, so it is Unrequested; at 130 it
        // answers the request sent at 100.
        Row("a sensor talking on its own")
            .ask(kReadTemp1, 100)
            .at(10, kReply1)
            .at(130, kReply1)
            .expect("Answered", "Unrequested Reply", {100}, {130});
        // A broadcast is heard until its answers stop.
        Row("broadcast answered by three stations")
            .ask(kProbe)
            .at(30, kReply1)
            .at(45, kReply2)
            .at(60, kReply3)
            .expect("Answered", "Reply AnotherAnswer AnotherAnswer", {0}, {168});
        // Without the flag this request would end at 30 with its first reply. With it the line
        // listens up to the 500 ms time-out, and a second frame from the same station, here with
        // another value, is kept as AnotherAnswer.
        Row("one station heard for the whole window")
            .ask(kReadTemp1, 0, true)
            .at(30, kReply1)
            .at(60, frameWithCrc("01 03 02 00 FB"))
            .expect("Answered", "Reply AnotherAnswer", {0}, {500});
        // A write's copy: the adapter's, or the sensor's.
        Row("write: the adapter's copy, then the sensor's")
            .ask(kWrite1)
            .at(9, kWrite1)
            .at(40, kWrite1)
            .expect("Answered", "Reply Reply", {0}, {40});
        // The copy at 9 may be the adapter's, so it does not settle the write: the refusal that
        // follows within the 100 ms decides the outcome, although a Reply was already noted.
        Row("write: the adapter's copy, then a refusal")
            .ask(kWrite1)
            .at(9, kWrite1)
            .at(40, kWriteRefusal1)
            .expect("Refused", "Reply Exception", {0}, {40});
        // With no second copy the write is taken as answered once 100 ms have passed since the
        // first: 20 + 100 = 120.
        Row("write: one copy, heard 100 ms more")
            .ask(kWrite1)
            .at(20, kWrite1)
            .expect("Answered", "Reply", {0}, {120});
        // The read teaches the line that its adapter echoes. The write's first copy, at 43, is
        // therefore an AdapterEcho and not a Reply, and the write waits for the sensor's own copy
        // at 70.
        Row("write on a line known to echo")
            .ask(kReadTemp1)
            .ask(kWrite1)
            .at(9, kReadTemp1)
            .at(30, kReply1)
            .at(43, kWrite1)
            .at(70, kWrite1)
            .expect("Answered Answered", "AdapterEcho Reply AdapterEcho Reply", {0, 35}, {30, 70});
        // The read was answered without an echo before it, so the write's copy at 60 can only be
        // the sensor's and ends the request at once, with no 100 ms of listening.
        Row("write on a line known not to echo")
            .ask(kReadTemp1)
            .ask(kWrite1)
            .at(30, kReply1)
            .at(60, kWrite1)
            .expect("Answered Answered", "Reply Reply", {0, 35}, {30, 60});
        // Between two requests: 3.5 characters, or the quiet after an
        // unanswered one where its late answer could be taken.
        Row("the next request keeps 3.5 characters of silence")
            .ask(kReadTemp1)
            .ask(kReadTemp2)
            .at(30, kReply1)
            .at(50, kReply2)
            .expect("Answered Answered", "Reply Reply", {0, 35}, {30, 50});
        // The silence no longer shrinks with the character time at this speed: 1.75 ms is rounded
        // up to 2, one more is added for the clock, and the second request goes out at 10 + 3 =
        // 13.
        Row("1.75 ms above 19200 baud")
            .baud(115200)
            .ask(kReadTemp1)
            .ask(kReadTemp2)
            .at(10, kReply1)
            .at(20, kReply2)
            .expect("Answered Answered", "Reply Reply", {0, 13}, {10, 20});
        // Ten characters of ten bits take 10.42 ms at 9600 baud, rounded up to 11, and one more
        // makes 12: the second request goes out at 30 + 12 = 42.
        Row("a longer silence set for the line")
            .gap(100)
            .ask(kReadTemp1)
            .ask(kReadTemp2)
            .at(30, kReply1)
            .at(60, kReply2)
            .expect("Answered Answered", "Reply Reply", {0, 42}, {30, 60});
        Row("a response time-out set for the line")
            .timeout(200)
            .ask(kReadTemp1)
            .ask(kReadTemp2)
            .expect("NoAnswer NoAnswer", "", {0, 200}, {200, 400});
        // A late answer from station 1 cannot be taken for one from station 2, so the second
        // request need not wait for the quiet and goes out at 500.
        Row("after no answer, another station is asked at once")
            .ask(kReadTemp1)
            .ask(kReadTemp2)
            .expect("NoAnswer NoAnswer", "", {0, 500}, {500, 1000});
        // Both requests read one register of station 1, and a reply names no register, so a late
        // answer to the first would pass for the second's. Hence the quiet: 500 + 250 = 750, and
        // the next time-out ends at 1250.
        Row("after no answer, the same station waits for the quiet")
            .ask(kReadTemp1)
            .ask(kReadHumidity1)
            .expect("NoAnswer NoAnswer", "", {0, 750}, {500, 1250});
        // The late frame at 600 starts the quiet afresh, so the next request goes out at 600 + 250
        // = 850 and not at 750.
        Row("a late answer is never the same station's next answer")
            .ask(kReadTemp1)
            .ask(kReadHumidity1)
            .at(600, kReply1)
            .expect("NoAnswer NoAnswer", "Late", {0, 850}, {500, 1350});
        // Station 1's frame arrives while station 2's request is in flight. It is still matched to
        // the request that ended at 500, and it neither ends nor delays the running one.
        Row("a late answer while another station is asked")
            .ask(kReadTemp1)
            .ask(kReadTemp2)
            .at(520, kReply1)
            .at(540, kReply2)
            .expect("NoAnswer Answered", "Late Reply", {0, 500}, {500, 540});
        // The quiet belongs to the station and outlives the exchange with station 2. The late
        // answer at 520 restarts it, so the third request goes out at 520 + 250 = 770.
        Row("the same station after another still waits for the late answer")
            .ask(kReadTemp1)
            .ask(kReadTemp2)
            .ask(kReadHumidity1)
            .at(510, kReply2)
            .at(520, kReply1)
            .expect("NoAnswer Answered NoAnswer", "Reply Late", {0, 500, 770}, {500, 510, 1270});
        // Closing the line.
        Row("closed while in flight, the queue kept")
            .ask(kReadTemp1)
            .ask(kReadTemp2)
            .closeAt(100, false)
            .expect("Cancelled", "", {0}, {100});
        // A lost line ends the waiting request too, as Cancelled and at the same moment. In the
        // row before, the waiting request has no outcome at all, because a plain close keeps it
        // queued.
        Row("lost while in flight, the queue ended")
            .ask(kReadTemp1)
            .ask(kReadTemp2)
            .closeAt(100, true)
            .expect("LineLost Cancelled", "", {0}, {100, 100});
    }
    void rules() {
        QFETCH(Case, c);
        // A failed comparison leaves the function, so the order below counts: kinds and roles come
        // first, since they say more about what went wrong than a time that is off.
        const test::FakeLine line = run(c);
        QCOMPARE(words(line.outcomes, [](const auto& o) { return nameOf(o.second.kind); }),
                 c.outcomes);
        QCOMPARE(words(line.roles(), [](FrameRole r) { return nameOf(r); }), c.roles);
        std::vector<Ms> writes;
        for (const auto& w : line.writes)
            writes.push_back(w.first);
        QCOMPARE(writes, c.writes);
        QCOMPARE(line.finishedAt, c.endings);
    }

    // What an outcome carries beside its kind.
    void outcomesCarryTheirFrames() {
        {
            test::FakeLine line;
            line.at(30, kRefusal1);
            line.submit(ask(kReadTemp1));
            line.runUntil(100);
            const Outcome& o = line.outcomes.at(0).second;
            QCOMPARE(o.code, std::uint8_t(2));
            QCOMPARE(o.frame, kRefusal1);
            QCOMPARE(o.responseMs, Ms(30));
        }
        {
            test::FakeLine line;
            line.at(30, Frame(kReply1.begin(), kReply1.begin() + 4));
            line.submit(ask(kReadTemp1));
            line.runUntil(2000);
            const Outcome& o = line.outcomes.at(0).second;
            QCOMPARE(o.damage.kind, Damage::Kind::TooShort);
            QCOMPARE(o.damage.length, std::size_t(4));
            // The third byte announces two data bytes, so the whole frame is 3 + 2 + 2 for the
            // checksum = 7, of which 4 came.
            QCOMPARE(o.damage.announced, std::size_t(7));
            // The bytes are reported once, when the request's quiet ends.
            int damaged = 0;
            for (const auto& e : line.events)
                damaged += e.kind == road::Event::Kind::Damaged;
            QCOMPARE(damaged, 1);
        }
        {
            test::FakeLine line;
            line.at(30, kReply1);
            line.at(45, kReply2);
            line.submit(ask(kProbe));
            line.runUntil(2000);
            const Outcome& o = line.outcomes.at(0).second;
            QCOMPARE(o.frame, kReply1);
            // The first answer is the outcome's frame, and later ones are gathered in further in
            // the order they came.
            QCOMPARE(o.further, std::vector<Frame>{kReply2});
            const auto over =
                std::find_if(line.events.begin(), line.events.end(), [](const road::Event& e) {
                    return e.kind == road::Event::Kind::BroadcastOver;
                });
            QVERIFY(over != line.events.end());
            QCOMPARE(over->stations, (std::vector<std::uint8_t>{1, 2}));
        }
    }

    // A late frame names the request it answers, and how late it was.
    void lateFramesNameTheirRequest() {
        test::FakeLine line;
        // At 520 the second request, sent at 500, is already in flight, so the frame has to be
        // traced back to one that has ended.
        line.at(520, kReply1);
        const road::RequestId first = line.submit(ask(kReadTemp1));
        line.submit(ask(kReadTemp2));
        line.runUntil(2000);
        const auto late =
            std::find_if(line.events.begin(), line.events.end(),
                         [](const road::Event& e) { return e.role == FrameRole::Late; });
        QVERIFY(late != line.events.end());
        QCOMPARE(late->answers, first);
        // Counted from the sending of the first request at 0, not from its time-out at 500.
        QCOMPARE(late->responseMs, Ms(520));
        QCOMPARE(late->request, kReadTemp1);
    }

    // One request of a source waits at a time; one ahead of the queue goes
    // before those waiting; a completion that submits again is served in
    // order.
    void queueing() {
        test::FakeLine line;
        // Its address is what marks the source; the number itself is not read.
        int source = 0;
        line.submit(ask(kReadTemp1));
        QVERIFY(line.submit(ask(kReadTemp2, &source)) != 0);
        // An id of 0 means the request was not taken, so this frame must not appear among the
        // writes checked below.
        QCOMPARE(line.submit(ask(kReadHumidity1, &source)), road::RequestId(0));
        // The first request is already in flight and is not overtaken; the probe passes the one
        // still waiting.
        line.submit(ask(kProbe), road::Road::Place::AheadOfQueue);
        line.runUntil(5000);
        std::vector<Frame> order;
        for (const auto& w : line.writes)
            order.push_back(w.second);
        QCOMPARE(order, (std::vector<Frame>{kReadTemp1, kProbe, kReadTemp2}));

        test::FakeLine again;
        int asked = 0;
        road::Request first = ask(kReadTemp1);
        // The callback copies itself out of first, so first must live until the run is over and is
        // submitted below as a copy, not moved. It asks again after the first and second endings
        // and stops at the third, which makes three writes.
        first.done = [&](road::RequestId, const Outcome&) {
            if (++asked < 3) {
                road::Request next = ask(kReadTemp2);
                next.done = first.done;
                again.road.submit(std::move(next));
            }
        };
        again.road.submit(first);
        again.runUntil(5000);
        QCOMPARE(again.writes.size(), std::size_t(3));
    }

    // A network line's margin is part of the time-out; one set outright
    // stands.
    void timeOuts() {
        // The default 500 ms and the margin of 200 make 700.
        test::FakeLine network(9600, 200);
        network.submit(ask(kReadTemp1));
        network.runUntil(2000);
        QCOMPARE(network.finishedAt, std::vector<Ms>{700});

        test::FakeLine outright;
        outright.submit(ask(kReadTemp1, nullptr, Ms(50)));
        outright.runUntil(2000);
        QCOMPARE(outright.finishedAt, std::vector<Ms>{50});
    }
};

// No application object is made. Time passes through runUntil, so the cases need neither an event
// loop nor real waiting.
QTEST_APPLESS_MAIN(RoadTest)
#include "tst_road.moc"
