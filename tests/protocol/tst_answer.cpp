// Whether a frame answers the request in flight, and where frames end in the
// bytes received, however those bytes arrive.
#include "protocol/answer.h"
#include "protocol/frames.h"

#include <QTest>
#include <vector>

using namespace velmor;

// Checks two halves of reception: meaningOf, which judges a whole frame against the request sent,
// and FrameFinder, which finds where frames end in a stream of bytes. The finder cases cut one
// line of bytes into arrivals, feed these in order to a single finder, and compare what it reports
// with the expected lengths. Its skipping form also uses meaningOf, to decide which frames are
// worth passing over noise for. The declaration here lets a FrameMeaning be stored in a test data
// column.
Q_DECLARE_METATYPE(velmor::FrameMeaning)

namespace {

Frame hex(const char* text) {
    const QByteArray raw = QByteArray::fromHex(text);
    return {raw.begin(), raw.end()};
}
// The frame given in hex with its checksum appended.
Frame framed(const char* text) {
    // withChecksum fills the last two bytes of the frame it is given, so room for them is made
    // first. Without the resize it would overwrite data.
    Frame f = hex(text);
    f.resize(f.size() + 2);
    return withChecksum(f);
}

QByteArray bytes(const Frame& f) {
    return QByteArray(reinterpret_cast<const char*>(f.data()), qsizetype(f.size()));
}

} // namespace

class AnswerTest : public QObject {
    Q_OBJECT
private slots:
    void meaning_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<FrameMeaning>("meaning");
        const QByteArray readTemp = bytes(withChecksum(readRequest(1, 0x0000, 1)));
        const QByteArray readId = bytes(withChecksum(readRequest(1, 0x0011, 2)));
        // Station 0 is the broadcast address, so the answer carries the number of whichever
        // station replies.
        const QByteArray probe = bytes(withChecksum(readRequest(0, 0x0000, 5)));
        const QByteArray write = bytes(withChecksum(writeRequest(1, 0x0006, 0, 1)));
        const QByteArray broadcastWrite = bytes(withChecksum(writeRequest(0, 0x0006, 0, 1)));
        using M = FrameMeaning;
        QTest::newRow("read reply") << readTemp << bytes(framed("01030200fa")) << M::Reply;
        QTest::newRow("two-register reply")
            << readId << bytes(framed("01030400000100")) << M::Reply;
        // A read request that comes back unchanged is the line's echo, not an answer: a reply to a
        // read has a byte count and data instead.
        QTest::newRow("echo of a read") << readTemp << readTemp << M::RequestCopy;
        QTest::newRow("other station")
            << readTemp << bytes(framed("020302012c")) << M::OtherStation;
        QTest::newRow("function 6 frame to a read")
            << readTemp << bytes(framed("010600000001")) << M::NotAnAnswer;
        // This frame is 7 bytes long, just like a correct one-register reply, and its checksum is
        // right. Only the byte count, 4 where one register needs 2, gives it away.
        QTest::newRow("byte count 4 to a one-register read")
            << readTemp << bytes(framed("0103040000")) << M::NotAnAnswer;
        QTest::newRow("one register to a two-register read")
            << readId << bytes(framed("01030200fa")) << M::NotAnAnswer;
        // An exception carries the request's function with the top bit set: 0x03 becomes 0x83. The
        // next row has 0x86, which belongs to function 6 and so does not answer a read.
        QTest::newRow("exception") << readTemp << bytes(framed("018302")) << M::Exception;
        QTest::newRow("exception of another function")
            << readTemp << bytes(framed("018602")) << M::NotAnAnswer;
        // The station is judged before the exception: 0x83 fits the request, but station 2 was not
        // asked.
        QTest::newRow("exception from another station")
            << readTemp << bytes(framed("028302")) << M::OtherStation;
        // Five registers make 10 data bytes, hence the byte count 0a. Station 7 is accepted
        // because the request went to station 0.
        QTest::newRow("probe answered by station 7")
            << probe << bytes(framed("07030a00fa000700010005fffb")) << M::Reply;
        QTest::newRow("probe's echo") << probe << probe << M::RequestCopy;
        // A device confirms a function 6 write by returning the same bytes, so here an exact copy
        // counts as the reply, unlike for a read.
        QTest::newRow("write echo") << write << write << M::Reply;
        // Station, function and register match, but the value is 0 where 1 was written, so the
        // write is not confirmed.
        QTest::newRow("write echo with another value")
            << write << bytes(framed("010600060000")) << M::NotAnAnswer;
        QTest::newRow("write refused") << write << bytes(framed("018603")) << M::Exception;
        QTest::newRow("broadcast write echoed by station 5")
            << broadcastWrite << bytes(framed("050600060001")) << M::Reply;
    }
    void meaning() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, frame);
        QFETCH(FrameMeaning, meaning);
        const Frame r(request.begin(), request.end());
        const Frame f(frame.begin(), frame.end());
        QCOMPARE(meaningOf(r, f), meaning);
    }

    // The same bytes give the same frames however they are cut into
    // arrivals, as long as a frame whose length does not fit its header
    // comes alone.
    void framesInArrivals_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QList<int>>("cuts"); // arrival sizes; the rest is one more
        QTest::addColumn<QList<int>>("frameLengths");
        const QByteArray echo = bytes(withChecksum(readRequest(1, 0x000B, 1)));
        const QByteArray reply = bytes(framed("010302011c"));
        QTest::newRow("echo and reply at once") << echo + reply << QList<int>{} << QList<int>{8, 7};
        // The echo's 8 bytes and the reply's 7 make 15 arrivals of one byte, which leaves no rest.
        QTest::newRow("echo and reply byte by byte")
            << echo + reply << QList<int>(15, 1) << QList<int>{8, 7};
        QTest::newRow("reply in two pieces") << reply << QList<int>{3} << QList<int>{7};
        // Zeros after a complete frame leave its checksum valid, so all 7 bytes would pass as
        // well. The frame must still be reported as 5 long.
        QTest::newRow("exception then turnaround zeros")
            << bytes(framed("018302")) + QByteArray(2, '\0') << QList<int>{} << QList<int>{5};
        // take does not look for a later start: with one stray byte in front, the reply behind it
        // is not found.
        QTest::newRow("noise costs the reply")
            << QByteArray::fromHex("aa") + reply << QList<int>{} << QList<int>{};
        // The header announces 3 + 4 + 2 = 9 bytes, but the frame has 7. The cut after 7 lets it
        // end with its arrival, so the reply behind it is still found.
        QTest::newRow("wrong byte count alone, then the reply")
            << bytes(framed("0103040000")) + reply << QList<int>{7} << QList<int>{7, 7};
        QTest::newRow("other station then reply")
            << bytes(framed("020302012c")) + reply << QList<int>{} << QList<int>{7, 7};
    }
    void framesInArrivals() {
        QFETCH(QByteArray, line);
        QFETCH(QList<int>, cuts);
        QFETCH(QList<int>, frameLengths);
        FrameFinder finder;
        QList<int> found;
        // Offsets count from the start of the whole line, not of the arrival, and each frame must
        // begin where the one before it ended.
        std::size_t expectedStart = 0;
        auto take = [&](const QByteArray& piece) {
            finder.take({reinterpret_cast<const std::uint8_t*>(piece.constData()),
                         std::size_t(piece.size())},
                        [&](std::size_t at, std::size_t n) {
                            // On a mismatch this leaves only the lambda. The failure is recorded
                            // all the same, and the outer test runs on.
                            QCOMPARE(at, expectedStart);
                            expectedStart += n;
                            found << int(n);
                        });
        };
        qsizetype at = 0;
        for (int cut : cuts) {
            take(line.mid(at, cut));
            at += cut;
        }
        // Cuts that use up the line leave nothing over, and no empty arrival is fed.
        if (at < line.size())
            take(line.mid(at));
        QCOMPARE(found, frameLengths);
    }

    // Skipping: noise before a frame of the request is passed over, however
    // the bytes arrive; bytes before anything else stay as they are.
    void skippingToTheRequestsFrames_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QList<int>>("cuts");
        QTest::addColumn<QString>("found"); // "s2" skipped 2 bytes, "f7" a frame of 7
        const QByteArray request = bytes(withChecksum(readRequest(1, 0x000B, 1)));
        const QByteArray reply = bytes(framed("010302011c"));
        const QByteArray other = bytes(framed("020302011c"));
        QTest::newRow("glitch byte, then the reply")
            << QByteArray(1, '\0') + reply << QList<int>{} << "s1 f7";
        QTest::newRow("glitch byte apart")
            << QByteArray(1, '\xff') + reply << QList<int>{1} << "s1 f7";
        QTest::newRow("noise byte by byte")
            << QByteArray::fromHex("7e11") + reply << QList<int>(9, 1) << "s2 f7";
        QTest::newRow("noise, then the echo and the reply")
            << QByteArray::fromHex("ff") + request + reply << QList<int>{} << "s1 f8 f7";
        QTest::newRow("exception after noise")
            << QByteArray::fromHex("00") + bytes(framed("018302")) << QList<int>{} << "s1 f5";
        // With no acceptable frame behind it the noise is not reported as skipped either, so the
        // expected text is empty.
        QTest::newRow("another station's frame is not skipped to")
            << QByteArray::fromHex("00") + other << QList<int>{} << "";
        QTest::newRow("reply without noise") << reply << QList<int>{3} << "f7";
    }
    void skippingToTheRequestsFrames() {
        QFETCH(QByteArray, line);
        QFETCH(QList<int>, cuts);
        QFETCH(QString, found);
        const Frame request = withChecksum(readRequest(1, 0x000B, 1));
        // The lengths a frame of this request can have: its normal reply (5 bytes and a checksum,
        // 7 here), an exception, and the echo of the request itself.
        const std::size_t lengths[] = {answerLength(request), 5, 8};
        FrameFinder finder;
        QStringList seen;
        std::size_t next = 0;
        QByteArray all;
        auto take = [&](const QByteArray& piece) {
            // takeSkipping is given everything received so far and the index of the first new
            // byte, whereas take gets the new bytes alone. The index must be read before the piece
            // is appended.
            const std::size_t from = std::size_t(all.size());
            all += piece;
            // Built anew for each arrival, since appending may move the bytes and leave an earlier
            // span dangling.
            const std::span<const std::uint8_t> bytes(
                reinterpret_cast<const std::uint8_t*>(all.constData()), std::size_t(all.size()));
            finder.takeSkipping(
                bytes, from, lengths,
                [&](std::span<const std::uint8_t> f) {
                    // A frame from another station or one that does not fit the request is turned
                    // down here, so noise is not skipped to reach it.
                    const FrameMeaning m = meaningOf(request, f);
                    return m == FrameMeaning::Reply || m == FrameMeaning::Exception ||
                           m == FrameMeaning::RequestCopy;
                },
                [&](std::size_t at, std::size_t n) {
                    // Skips and frames share one running position, so together they must cover the
                    // line without gap or overlap: "s1 f8 f7" runs over 0, 1 and 9 up to 16.
                    QCOMPARE(at, next);
                    next += n;
                    seen << QStringLiteral("s%1").arg(n);
                },
                [&](std::size_t at, std::size_t n) {
                    QCOMPARE(at, next);
                    next += n;
                    seen << QStringLiteral("f%1").arg(n);
                });
        };
        qsizetype at = 0;
        for (int cut : cuts) {
            take(line.mid(at, cut));
            at += cut;
        }
        if (at < line.size())
            take(line.mid(at));
        QCOMPARE(seen.join(QLatin1Char(' ')), found);
    }
};

QTEST_APPLESS_MAIN(AnswerTest)
#include "tst_answer.moc"
