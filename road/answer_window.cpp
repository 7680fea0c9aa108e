/*
 * Works out how long to wait for an answer from the byte counts, the line and the slowest answer
 * so far, which heard raises and windowMs reads.
 */
#include "road/answer_window.h"

#include "protocol/answer.h"
#include "protocol/wire_time.h"

#include <algorithm>

namespace velmor::road {

Ms AnswerWindow::windowMs(std::size_t requestBytes, std::size_t answerBytes) const {
    if (fixed_)
        return *fixed_;
    const Ms wire = wireTimeMs(static_cast<std::int64_t>(requestBytes + answerBytes), line_.baud) +
                    line_.marginMs;
    if (!heardAny())
        return wire + kUnheardMarginMs;
    // A slowest answer of 50 ms gives 150 ms, unless the floor is higher.
    return std::max(kHeardMultiple * slowest_, wire + kHeardFloorMarginMs);
}

Ms AnswerWindow::windowMs(std::span<const std::uint8_t> request) const {
    return windowMs(request.size(), answerLength(request));
}

void AnswerWindow::heard(Ms responseMs) {
    slowest_ = std::max(slowest_, responseMs);
}

} // namespace velmor::road
