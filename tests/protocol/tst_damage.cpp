// What is wrong with bytes that made no frame, and how that is said.
#include "protocol/damage.h"
#include "protocol/frames.h"

#include <QTest>

using namespace velmor;

namespace {

// Checks how bytes that form no valid frame are explained: damageOf classifies them, damageWords
// puts the result into words, and announcedLength tells from the header how long the frame should
// have been. Cases start from good frames that are then corrupted or cut, or from raw hex. The
// expected words depend on whether the header gives a length to compare with.
Frame hex(const char* text) {
    const QByteArray raw = QByteArray::fromHex(text);
    return {raw.begin(), raw.end()};
}

Frame framed(const char* text) {
    // The two bytes added here are the place withChecksum writes to.
    Frame f = hex(text);
    f.resize(f.size() + 2);
    return withChecksum(f);
}

} // namespace

class DamageTest : public QObject {
    Q_OBJECT
private slots:
    void damage_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("words");
        auto raw = [](const Frame& f) {
            return QByteArray(reinterpret_cast<const char*>(f.data()), qsizetype(f.size()));
        };
        Frame badCrc = framed("01030200fa");
        // Only the last checksum byte changes. The length stays at the announced 7, so the frame
        // cannot be called short.
        badCrc.back() ^= 0xFF;
        Frame badWrite = framed("010600060001");
        // Byte 4 is the high byte of the written value, so here the data is wrong and the checksum
        // is the original one.
        badWrite[4] ^= 0x01;
        const Frame reply = framed("01030200fa");
        QTest::newRow("reply with its checksum damaged") << raw(badCrc) << "checksum wrong";
        QTest::newRow("write echo with a bit flipped") << raw(badWrite) << "checksum wrong";
        // Byte count 2 announces 3 + 2 + 2 = 7 bytes, of which 4 are kept.
        QTest::newRow("reply cut off")
            << raw(Frame(reply.begin(), reply.begin() + 4)) << "too short: 4 of 7 bytes";
        QTest::newRow("exception cut off") << raw(hex("0183")) << "too short: 2 of 5 bytes";
        // Without a function byte no full length is known, so the words give only what arrived.
        QTest::newRow("station byte alone") << raw(hex("01")) << "too short: 1 byte";
        QTest::newRow("exception header, 3 of 5")
            << raw(hex("018302")) << "too short: 3 of 5 bytes";
        QTest::newRow("glitch byte") << raw(hex("00")) << "too short: 1 byte";
        // Function 7e announces no length. Three such bytes still count as too short, while the
        // six of the next row are called a wrong checksum.
        QTest::newRow("noise, no function known, short")
            << raw(hex("ff7e11")) << "too short: 3 bytes";
        QTest::newRow("noise, no function known, long")
            << raw(hex("ff7e11223344")) << "checksum wrong";
        // Two replies on top of each other: longer than announced, no checksum.
        QTest::newRow("two replies run together")
            << raw(hex("0103020103020105")) << "checksum wrong";
    }
    void damage() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, words);
        const std::span<const std::uint8_t> span(
            reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
        const Damage d = damageOf(span);
        QCOMPARE(d.length, std::size_t(bytes.size()));
        QCOMPARE(QString::fromStdString(damageWords(d)), words);
    }

    void announcedLengths() {
        // Station, function and byte count, then 10 data bytes and the checksum: 3 + 10 + 2 = 15.
        QCOMPARE(announcedLength(hex("01030a")), std::size_t{15});
        QCOMPARE(announcedLength(hex("0106")), std::size_t{8});
        QCOMPARE(announcedLength(hex("0186")), std::size_t{5});
        QCOMPARE(announcedLength(hex("0103")), std::size_t{0}); // no byte count yet
        // 0 means that the header does not tell the length, here because function 0x10 gives none.
        QCOMPARE(announcedLength(hex("0110")), std::size_t{0});
        QCOMPARE(announcedLength(hex("01")), std::size_t{0});
    }
};

QTEST_APPLESS_MAIN(DamageTest)
#include "tst_damage.moc"
