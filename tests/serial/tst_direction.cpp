// The RS-485 direction control against a recording stand-in for the line:
// when RTS changes, when the bytes go and when they have left the wire, on
// a clock of the stand-in's own (a pause moves it on by the time asked, a
// drain by the bytes' wire time), so that the delays are checked exactly.
#include "serial/direction.h"

#include <QTest>

#include <string>
#include <vector>

using namespace velmor::serial;

namespace {

// A byte takes 1 ms on this line.
class RecordingLine final : public LineDriver {
public:
    std::vector<std::string> events; // "t rts+", "t rts-", "t write N", "t drained"
    int now = 0;
    int queued = 0; // bytes handed over, not yet on the wire
    bool failWrite = false;

    std::optional<Error> setRts(bool raised) override {
        // Changing RTS while bytes are still on their way cuts the frame.
        log(raised ? "rts+" : "rts-" + std::string(queued ? " early" : ""));
        return std::nullopt;
    }
    std::optional<Error> writeBytes(std::span<const std::uint8_t> bytes) override {
        if (failWrite)
            return Error{ErrorKind::Lost, 5, "gone"};
        log("write " + std::to_string(bytes.size()));
        queued += static_cast<int>(bytes.size());
        return std::nullopt;
    }
    std::optional<Error> drain() override {
        now += queued;
        queued = 0;
        log("drained");
        return std::nullopt;
    }
    void pause(int ms) override { now += ms; }

private:
    void log(const std::string& what) { events.push_back(std::to_string(now) + " " + what); }
};

const std::vector<std::uint8_t> kFrame{1, 3, 0, 0, 0, 1, 0x84, 0x0A};

} // namespace

class DirectionTest : public QObject {
    Q_OBJECT
private slots:
    void frameOnTheLine_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::addColumn<QStringList>("events");
        const int rts = int(DirectionMode::Rts), inverted = int(DirectionMode::RtsInverted);
        QTest::newRow("auto: the bytes alone")
            << int(DirectionMode::Auto) << 0 << 0 << QStringList{"0 write 8"};
        QTest::newRow("kernel: the driver switches")
            << int(DirectionMode::Kernel) << 3 << 4 << QStringList{"0 write 8"};
        QTest::newRow("rts, no delays")
            << rts << 0 << 0 << QStringList{"0 rts+", "0 write 8", "8 drained", "8 rts-"};
        QTest::newRow("rts, delays kept")
            << rts << 3 << 5 << QStringList{"0 rts+", "3 write 8", "11 drained", "16 rts-"};
        QTest::newRow("rts-inverted: lowered for the frame")
            << inverted << 2 << 1 << QStringList{"0 rts-", "2 write 8", "10 drained", "11 rts+"};
    }
    void frameOnTheLine() {
        QFETCH(int, mode);
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(QStringList, events);
        RecordingLine line;
        QVERIFY(!sendFrame(line, {DirectionMode(mode), before, after}, kFrame));
        QStringList seen;
        for (const std::string& e : line.events)
            seen << QString::fromStdString(e);
        QCOMPARE(seen, events);
    }

    // A write that fails leaves the transceiver listening, and says why.
    void failedWriteReleasesRts() {
        RecordingLine line;
        line.failWrite = true;
        const std::optional<Error> failed = sendFrame(line, {DirectionMode::Rts, 2, 2}, kFrame);
        QVERIFY(failed && failed->kind == ErrorKind::Lost);
        QCOMPARE(line.events, (std::vector<std::string>{"0 rts+", "2 rts-"}));
    }

    void words() {
        for (DirectionMode mode : {DirectionMode::Auto, DirectionMode::Rts,
                                   DirectionMode::RtsInverted, DirectionMode::Kernel})
            QCOMPARE(directionOfWord(directionWord(mode)), mode);
        QVERIFY(!directionOfWord("RTS"));
        QVERIFY(!directionOfWord(""));
    }

    // A network transport switches no transceiver: auto alone, the others
    // refused in words.
    void networkDeviceTakesAutoOnly() {
        const std::unique_ptr<Device> device = makeDevice("tcp://127.0.0.1:1");
        QVERIFY(!device->setDirection({}));
        const std::optional<Error> refused = device->setDirection({DirectionMode::Rts, 0, 0});
        QVERIFY(refused && refused->kind == ErrorKind::NoDirectionControl);
        QVERIFY2(refused->systemText.find("Choose auto") != std::string::npos,
                 refused->systemText.c_str());
    }
};

QTEST_GUILESS_MAIN(DirectionTest)
#include "tst_direction.moc"
