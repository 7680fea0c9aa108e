#include "protocol/answer.h"

#include "protocol/frames.h"

#include <algorithm>

namespace velmor {

bool lengthFitsHeader(std::uint8_t, std::uint8_t fn, std::uint8_t third, std::size_t length) {
    if (fn & function::ExceptionBit)
        return length == 5;
    if (fn == function::WriteSingleRegister)
        return length == 8;
    if (fn == function::ReadHoldingRegisters)
        return length == 8 || length == 5 + std::size_t{third};
    return false;
}

bool lengthFitsHeader(std::span<const std::uint8_t> frame) {
    return frame.size() >= 3 && lengthFitsHeader(frame[0], frame[1], frame[2], frame.size());
}

std::size_t answerLength(std::span<const std::uint8_t> request) {
    if (request.size() < 6)
        return 5;
    if (request[1] == function::ReadHoldingRegisters)
        return 5 + 2 * std::size_t{wordAt(request, 4)};
    if (request[1] == function::WriteSingleRegister)
        return 8;
    return 5;
}

FrameMeaning meaningOf(std::span<const std::uint8_t> request, std::span<const std::uint8_t> frame) {
    if (request.size() < 8 || frame.size() < 3)
        return FrameMeaning::NotAnAnswer;
    const bool broadcast = request[0] == kBroadcast;
    const bool fromAsked = broadcast || frame[0] == request[0];
    const std::uint8_t fn = request[1];
    const bool copy = std::equal(frame.begin(), frame.end(), request.begin(), request.end());

    if (copy)
        return fn == function::WriteSingleRegister ? FrameMeaning::Reply
                                                   : FrameMeaning::RequestCopy;

    bool shaped = false;
    if (frame[1] == (fn | function::ExceptionBit) && frame.size() == 5)
        shaped = true;
    else if (fn == function::ReadHoldingRegisters)
        shaped =
            frame[1] == fn && frame.size() == answerLength(request) && frame[2] == frame.size() - 5;
    else if (fn == function::WriteSingleRegister)
        // Only a broadcast write's echo may carry another station byte.
        shaped = frame.size() == 8 &&
                 std::equal(frame.begin() + 1, frame.begin() + 6, request.begin() + 1);
    if (!shaped)
        return FrameMeaning::NotAnAnswer;
    if (!fromAsked)
        return FrameMeaning::OtherStation;
    return frame[1] & function::ExceptionBit ? FrameMeaning::Exception : FrameMeaning::Reply;
}

} // namespace velmor
