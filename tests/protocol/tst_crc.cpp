// The checksum against frames a standard Modbus master put on the line.
#include "protocol/crc.h"

#include <QRandomGenerator>
#include <QTest>
#include <vector>

using velmor::CheckFrame;
using velmor::FrameCRC;

namespace {

// Checks FrameCRC, CheckFrame and RunningCrc against each other and against known frames. Known
// frames must give back their own last two bytes, and damaged, short or padded buffers must be
// judged as listed. Random streams then show that adding bytes one at a time reaches the same
// verdict as checking each prefix whole. Frames are written as hex text, which this helper turns
// into bytes.
std::vector<std::uint8_t> bytes(const QByteArray& hex) {
    const QByteArray raw = QByteArray::fromHex(hex);
    return {raw.begin(), raw.end()};
}

} // namespace

class FrameCrcTest : public QObject {
    Q_OBJECT
private slots:
    void completesRequests_data() {
        QTest::addColumn<QByteArray>("frame");
        // Frames written by mbpoll (libmodbus) on a pseudo-terminal.
        QTest::newRow("read temperature, station 1") << QByteArray("010300000001840a");
        QTest::newRow("read temperature, station 5") << QByteArray("050300000001858e");
        QTest::newRow("read device id") << QByteArray("010300110002940e");
        QTest::newRow("read 3 from 0x0003, station 17") << QByteArray("110300030003f75b");
        QTest::newRow("read station address") << QByteArray("010300010001d5ca");
        QTest::newRow("write 300 to 0x0001") << QByteArray("01060001012cd847");
        // The highest station number, 247 or f7, with the largest register value, so high bits are
        // set in both.
        QTest::newRow("write 65535 to 0x0010, station 247") << QByteArray("f7060010ffff9d29");
        // The broadcast probe of the baud search.
        QTest::newRow("probe") << QByteArray("0003000000058418");
        // A reply: 25.0 degrees.
        QTest::newRow("temperature reply") << QByteArray("01030200fa3807");
    }
    void completesRequests() {
        QFETCH(QByteArray, frame);
        const auto f = bytes(frame);
        // The checksum covers all but the last two bytes: for an 8-byte request, the first 6. The
        // low byte goes on the line first.
        const velmor::Checksum crc = FrameCRC(f, f.size() - 2);
        QCOMPARE(crc.low, f[f.size() - 2]);
        QCOMPARE(crc.high, f[f.size() - 1]);
        QVERIFY(CheckFrame(f, f.size()));
    }

    void checksBuffers_data() {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<bool>("valid");
        QTest::newRow("valid") << QByteArray("010300000001840a") << true;
        QTest::newRow("checksum bytes swapped") << QByteArray("0103000000010a84") << false;
        QTest::newRow("one data byte changed") << QByteArray("010300000002840a") << false;
        QTest::newRow("length 0") << QByteArray("") << false;
        QTest::newRow("length 1") << QByteArray("ff") << false;
        // 0xFFFF is the checksum of nothing: two bytes FF FF would "match"
        // if short buffers were checked at all.
        QTest::newRow("length 2") << QByteArray("ffff") << false;
        // The checksum run over a frame including its own checksum ends at 0, and a further zero
        // byte keeps it there. A 01 does not, so the row that adds one is invalid.
        QTest::newRow("followed by one zero") << QByteArray("010300000001840a00") << true;
        QTest::newRow("followed by zeros") << QByteArray("010300000001840a000000") << true;
        QTest::newRow("followed by 01") << QByteArray("010300000001840a01") << false;
        // The check starts at the first byte and does not search for a frame further in.
        QTest::newRow("noise before") << QByteArray("7e010300000001840a") << false;
        QTest::newRow("first three bytes") << QByteArray("010300") << false;
    }
    void checksBuffers() {
        QFETCH(QByteArray, buffer);
        QFETCH(bool, valid);
        auto b = bytes(buffer);
        // Kept to show that checking leaves the caller's buffer unchanged.
        const auto copy = b;
        QCOMPARE(CheckFrame(b, b.size()), valid);
        QCOMPARE(b, copy);
    }

    // The reception path tests a growing buffer with a running checksum; it
    // must agree with CheckFrame on every prefix of any byte stream.
    void runningChecksumAgreesWithCheckFrame() {
        // A fixed seed gives the same streams on every run, so a failure can be repeated.
        QRandomGenerator random(20261231);
        for (int round = 0; round < 2000; ++round) {
            std::vector<std::uint8_t> buffer;
            // The upper bound is exclusive: 1 to 3 pieces. Likewise a frame below has 1 to 11 data
            // bytes, and a run of zeros 1 to 3.
            const int pieces = random.bounded(1, 4);
            for (int p = 0; p < pieces; ++p) {
                // Valid frames, zeros and noise, in any order.
                switch (random.bounded(3)) {
                case 0: {
                    std::vector<std::uint8_t> frame(random.bounded(1, 12));
                    for (auto& b : frame)
                        b = static_cast<std::uint8_t>(random.bounded(256));
                    // Taken before the two checksum bytes are appended, so that it covers the data
                    // alone.
                    const auto crc = FrameCRC(frame, frame.size());
                    frame.push_back(crc.low);
                    frame.push_back(crc.high);
                    buffer.insert(buffer.end(), frame.begin(), frame.end());
                    break;
                }
                case 1:
                    buffer.insert(buffer.end(), random.bounded(1, 4), 0);
                    break;
                default:
                    buffer.push_back(static_cast<std::uint8_t>(random.bounded(256)));
                }
            }
            // Started afresh for each buffer, then never reset, so after n bytes it stands for the
            // prefix of length n.
            velmor::RunningCrc running;
            for (std::size_t n = 0; n < buffer.size(); ++n) {
                running.add(buffer[n]);
                // A remainder of 0 is not enough by itself: FF FF also gives 0. The smallest
                // buffer that can be valid is one data byte and two checksum bytes, hence the 3.
                const bool incremental = n + 1 >= 3 && running.value() == 0;
                QCOMPARE(incremental, CheckFrame(buffer, n + 1));
            }
        }
    }
};

QTEST_GUILESS_MAIN(FrameCrcTest)
#include "tst_crc.moc"
