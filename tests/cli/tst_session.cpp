// The command line's session on a device with a clock of the test's own:
// velmor drives the same road as the window, so the same bytes give the
// same answers, and its waits are those of the road.
#include "cli/session.h"
#include "support/fake_device.h"
#include "support/frames.h"

#include <QTest>

using namespace velmor;
using test::FakeDevice;
using test::frameWithCrc;
using Ms = FakeDevice::Ms;
using Pieces = std::vector<std::pair<Ms, Frame>>;

namespace {

const Frame kReadTemp1 = frameWithCrc("01 03 00 00 00 01");
const Frame kReadHumidity1 = frameWithCrc("01 03 00 0B 00 01");
const Frame kReadTemp2 = frameWithCrc("02 03 00 00 00 01");
const Frame kWriteLed1 = frameWithCrc("01 06 00 06 00 01");
const Frame kProbe = frameWithCrc("00 03 00 00 00 05");
const Frame kTemp1 = frameWithCrc("01 03 02 00 FA");
const Frame kHumidity1 = frameWithCrc("01 03 02 01 F5");
const Frame kTemp2 = frameWithCrc("02 03 02 00 FB");

Frame join(Frame a, const Frame& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Pieces farEnd(const Frame& request) {
    if (request == kReadTemp1)
        return {{520, kTemp1}}; // after the 500 ms time-out
    if (request == kReadHumidity1)
        return {{30, kHumidity1}};
    if (request == kReadTemp2)
        return {{10, join(test::frameFromHex("FF 00 13"), kTemp2)}}; // noise first
    if (request == kWriteLed1)
        return {{0, request}, {15, frameWithCrc("01 86 02")}}; // echo, then a refusal
    if (request == kProbe)
        return {{10, frameWithCrc("03 03 0A 00 FA 00 03 00 05 00 00 00 00")},
                {40, frameWithCrc("07 03 0A 00 FB 00 07 00 05 00 00 00 00")}};
    return {};
}

} // namespace

class SessionTest : public QObject {
    Q_OBJECT
private slots:
    void askInTurn() {
        FakeDevice device;
        device.answerWith(farEnd);
        cli::Session session(device, nullptr, std::nullopt);
        session.setClock(&FakeDevice::clock, &device);

        // Unanswered within its time-out; another station is asked at once.
        QCOMPARE(session.ask(kReadTemp1).kind, cli::Answer::NoAnswer);
        const cli::Answer second = session.ask(kReadTemp2);
        QCOMPARE(second.kind, cli::Answer::Reply); // the noise before it skipped
        QCOMPARE(second.frame, kTemp2);
        QCOMPARE(device.writes.at(1).first, Ms(500));

        // The same station again: its late answer (at 520) could be taken
        // for this one's, so the line is left quiet 250 ms past it.
        QCOMPARE(session.ask(kReadTemp1).kind, cli::Answer::NoAnswer);
        const cli::Answer humidity = session.ask(kReadHumidity1);
        QCOMPARE(humidity.frame, kHumidity1);
        QCOMPARE(device.writes.at(3).first - device.writes.at(2).first, Ms(500 + 520 + 250 - 500));

        // A broadcast is heard for its whole window: every station that answers.
        const cli::Answer all = session.ask(kProbe);
        QCOMPARE(all.kind, cli::Answer::Reply);
        QCOMPARE(all.more.size(), std::size_t(1));
        QCOMPARE(all.more.front().front(), std::uint8_t(7));
    }

    // A request's own wait (a scan's answer window): an answer after it is
    // told to the listener as late, naming the request it answers, while
    // the next station is asked at once; after the last request the line
    // is heard on for it.
    void ownWaitAndLateAnswers() {
        FakeDevice device;
        device.answerWith([](const Frame& request) -> Pieces {
            if (request == kReadTemp1)
                return {{150, kTemp1}}; // a slow sensor
            if (request == kReadTemp2)
                return {{200, kTemp2}};
            return farEnd(request);
        });
        cli::Session session(device, nullptr, std::nullopt);
        session.setClock(&FakeDevice::clock, &device);
        std::vector<road::Event> late;
        session.setListener([&late](const road::Event& e) {
            if (e.kind == road::Event::Kind::Frame && e.role == FrameRole::Late)
                late.push_back(e);
        });

        const cli::Answer first = session.ask(kReadTemp1, false, 100);
        QCOMPARE(first.kind, cli::Answer::NoAnswer);
        QCOMPARE(first.timeoutMs, std::int64_t(100));
        QVERIFY(first.id != 0);
        QCOMPARE(device.writes.at(0).first, Ms(0));
        const cli::Answer second = session.ask(kReadTemp2, false, 100);
        QCOMPARE(second.kind, cli::Answer::NoAnswer);
        QCOMPARE(device.writes.at(1).first, Ms(100)); // at once: another station
        QCOMPARE(late.size(), std::size_t(1));
        QCOMPARE(late[0].answers, first.id);
        QCOMPARE(late[0].responseMs, Ms(150));
        QCOMPARE(late[0].bytes, kTemp1);

        QVERIFY(session.listen(150));
        QCOMPARE(late.size(), std::size_t(2));
        QCOMPARE(late[1].answers, second.id);
        QCOMPARE(late[1].responseMs, Ms(200));

        // In time, the answer tells how long it took.
        const cli::Answer third = session.ask(kReadHumidity1, false, 100);
        QCOMPARE(third.kind, cli::Answer::Reply);
        QCOMPARE(third.responseMs, Ms(30));
    }

    // A write handed back by the adapter and refused by the sensor, on a
    // line not yet known to echo.
    void refusalBehindTheEcho() {
        FakeDevice device;
        device.answerWith(farEnd);
        cli::Session session(device, nullptr, std::nullopt);
        session.setClock(&FakeDevice::clock, &device);
        const cli::Answer refused = session.ask(kWriteLed1);
        QCOMPARE(refused.kind, cli::Answer::Exception);
        QCOMPARE(refused.code, std::uint8_t(2));
    }
};

QTEST_APPLESS_MAIN(SessionTest)
#include "tst_session.moc"
