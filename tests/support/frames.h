// Frames for tests, written in hex ("01 03 02 00 FA"; spaces are skipped),
// with or without their checksum.
#pragma once

#include "protocol/frames.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <span>

namespace velmor::test {

// The frame given in hex with its Modbus checksum appended.
QByteArray withCrc(const QByteArray& hex);
// The same as bytes.
Frame frameWithCrc(const char* hex);
// The bytes given in hex, as they are.
Frame frameFromHex(const char* hex);

// True when the last two bytes are the checksum of those before.
bool crcValid(const QByteArray& frame);

// "01 03 02 00 FA", for comparisons that read well when they fail.
QString spaced(std::span<const std::uint8_t> bytes);
QString spaced(const QByteArray& bytes);

inline std::span<const std::uint8_t> bytesOf(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
            static_cast<std::size_t>(bytes.size())};
}

} // namespace velmor::test
