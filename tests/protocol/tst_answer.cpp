// Whether a frame answers the request in flight, and where frames end in the
// bytes received, however those bytes arrive.
#include "protocol/answer.h"
#include "protocol/frames.h"

#include <QTest>
#include <vector>

using namespace velmor;

Q_DECLARE_METATYPE(velmor::FrameMeaning)

namespace {

Frame hex(const char* text) {
    const QByteArray raw = QByteArray::fromHex(text);
    return {raw.begin(), raw.end()};
}
// The frame given in hex with its checksum appended.
Frame framed(const char* text) {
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
        const QByteArray probe = bytes(withChecksum(readRequest(0, 0x0000, 5)));
        const QByteArray write = bytes(withChecksum(writeRequest(1, 0x0006, 0, 1)));
        const QByteArray broadcastWrite = bytes(withChecksum(writeRequest(0, 0x0006, 0, 1)));
        using M = FrameMeaning;
        QTest::newRow("read reply") << readTemp << bytes(framed("01030200fa")) << M::Reply;
        QTest::newRow("two-register reply")
            << readId << bytes(framed("01030400000100")) << M::Reply;
        QTest::newRow("echo of a read") << readTemp << readTemp << M::RequestCopy;
        QTest::newRow("other station")
            << readTemp << bytes(framed("020302012c")) << M::OtherStation;
        QTest::newRow("function 6 frame to a read")
            << readTemp << bytes(framed("010600000001")) << M::NotAnAnswer;
        QTest::newRow("byte count 4 to a one-register read")
            << readTemp << bytes(framed("0103040000")) << M::NotAnAnswer;
        QTest::newRow("one register to a two-register read")
            << readId << bytes(framed("01030200fa")) << M::NotAnAnswer;
        QTest::newRow("exception") << readTemp << bytes(framed("018302")) << M::Exception;
        QTest::newRow("exception of another function")
            << readTemp << bytes(framed("018602")) << M::NotAnAnswer;
        QTest::newRow("exception from another station")
            << readTemp << bytes(framed("028302")) << M::OtherStation;
        QTest::newRow("probe answered by station 7")
            << probe << bytes(framed("07030a00fa000700010005fffb")) << M::Reply;
        QTest::newRow("probe's echo") << probe << probe << M::RequestCopy;
        QTest::newRow("write echo") << write << write << M::Reply;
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
        QTest::newRow("echo and reply byte by byte")
            << echo + reply << QList<int>(15, 1) << QList<int>{8, 7};
        QTest::newRow("reply in two pieces") << reply << QList<int>{3} << QList<int>{7};
        QTest::newRow("exception then turnaround zeros")
            << bytes(framed("018302")) + QByteArray(2, '\0') << QList<int>{} << QList<int>{5};
        QTest::newRow("noise costs the reply")
            << QByteArray::fromHex("aa") + reply << QList<int>{} << QList<int>{};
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
        std::size_t expectedStart = 0;
        auto take = [&](const QByteArray& piece) {
            finder.take({reinterpret_cast<const std::uint8_t*>(piece.constData()),
                         std::size_t(piece.size())},
                        [&](std::size_t at, std::size_t n) {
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
        if (at < line.size())
            take(line.mid(at));
        QCOMPARE(found, frameLengths);
    }
};

QTEST_APPLESS_MAIN(AnswerTest)
#include "tst_answer.moc"
