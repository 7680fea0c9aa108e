/*
 * Turns hex text into frames, with or without a checksum, and frames back into text. The builders
 * rest on one another, so both container types get identical bytes.
 */
#include "tests/support/frames.h"

#include "protocol/crc.h"

namespace velmor::test {

Frame frameFromHex(const char* hex) {
    const QByteArray raw = QByteArray::fromHex(hex);
    return Frame(raw.begin(), raw.end());
}

Frame frameWithCrc(const char* hex) {
    Frame frame = frameFromHex(hex);
    // Taken before the pushes below, so it covers only the given bytes; the low byte goes first,
    // as Modbus RTU sends it.
    const Checksum crc = FrameCRC(frame, frame.size());
    frame.push_back(crc.low);
    frame.push_back(crc.high);
    return frame;
}

QByteArray withCrc(const QByteArray& hex) {
    const Frame frame = frameWithCrc(hex.constData());
    return QByteArray(reinterpret_cast<const char*>(frame.data()),
                      static_cast<qsizetype>(frame.size()));
}

bool crcValid(const QByteArray& frame) {
    return CheckFrame(bytesOf(frame), static_cast<std::size_t>(frame.size()));
}

QString spaced(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' ')).toUpper();
}

QString spaced(std::span<const std::uint8_t> bytes) {
    return spaced(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                             static_cast<qsizetype>(bytes.size())));
}

} // namespace velmor::test
