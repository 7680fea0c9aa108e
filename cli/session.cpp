#include "cli/session.h"

#include "protocol/answer.h"
#include "protocol/exceptions.h"
#include "protocol/frames.h"
#include "protocol/wire_time.h"

#include <vector>

namespace velmor::cli {

std::string hexText(std::span<const std::uint8_t> bytes) {
    return spacedHex(bytes);
}

std::int64_t Session::timeoutFor(const Frame& request) const {
    if (timeoutMs_)
        return *timeoutMs_;
    return responseTimeoutMs(static_cast<std::int64_t>(request.size()),
                             static_cast<std::int64_t>(answerLength(request)), line_.line().rate);
}

void Session::trace(const char* what, std::span<const std::uint8_t> bytes) {
    if (verbose_)
        std::fprintf(verbose_, "%s %s\n", what, hexText(bytes).c_str());
}

Answer Session::ask(Frame request) {
    completeChecksum(request);
    // Whatever came before belongs to no request of ours.
    line_.discardInput();
    if (verbose_)
        std::fprintf(verbose_, "send %u baud: %s\n", line_.line().rate, hexText(request).c_str());
    if (line_.write(request))
        return {Answer::LineFailed, {}, 0};
    const std::int64_t deadline = monotonicMs() + timeoutFor(request);

    std::vector<std::uint8_t> received;
    FrameFinder finder;
    std::uint8_t buffer[256];
    for (;;) {
        const serial::ReadResult got = line_.waitRead(buffer, deadline);
        const long n = got.interrupted ? -2 : got.error ? -1 : static_cast<long>(got.count);
        if (n == 0)
            break;
        if (n < 0) {
            if (verbose_ && finder.pendingLength() > 0)
                trace("recv (no frame):", std::span(received).subspan(finder.start()));
            return {n == -2 ? Answer::Interrupted : Answer::LineFailed, {}, 0};
        }
        const std::size_t before = received.size();
        received.insert(received.end(), buffer, buffer + n);
        std::optional<Answer> answer;
        finder.take(std::span(received).subspan(before), [&](std::size_t at, std::size_t length) {
            if (answer)
                return;
            const std::span<const std::uint8_t> frame = std::span(received).subspan(at, length);
            switch (meaningOf(request, frame)) {
            case FrameMeaning::Reply:
                trace("recv:", frame);
                answer = Answer{Answer::Reply, Frame(frame.begin(), frame.end()), 0};
                break;
            case FrameMeaning::Exception:
                trace("recv (refused):", frame);
                answer = Answer{Answer::Exception, Frame(frame.begin(), frame.end()), frame[2]};
                break;
            case FrameMeaning::RequestCopy:
                trace("recv (adapter echo, passed over):", frame);
                break;
            case FrameMeaning::OtherStation:
                trace("recv (another station, passed over):", frame);
                break;
            case FrameMeaning::NotAnAnswer:
                trace("recv (no answer to this request, passed over):", frame);
                break;
            }
        });
        if (answer)
            return *answer;
    }
    if (verbose_ && finder.pendingLength() > 0)
        trace("recv (no frame):", std::span(received).subspan(finder.start()));
    if (verbose_)
        std::fprintf(verbose_, "no answer within %lld ms\n",
                     static_cast<long long>(timeoutFor(request)));
    return {Answer::NoAnswer, {}, 0};
}

std::string failureText(const Answer& answer, const Frame& request, const Session& session) {
    switch (answer.kind) {
    case Answer::Reply:
        return {};
    case Answer::Exception:
        return "station " + std::to_string(answer.frame[0]) +
               " refused: " + exceptionText(answer.code) + ".";
    case Answer::NoAnswer:
        return (request[0] == kBroadcast
                    ? "no sensor answered"
                    : "station " + std::to_string(request[0]) + " did not answer") +
               " within " + std::to_string(session.timeoutFor(request)) + " ms at " +
               std::to_string(session.line().line().rate) + " baud.";
    case Answer::LineFailed:
        return "the serial device failed or went away (unplugged?).";
    case Answer::Interrupted:
        return "interrupted.";
    }
    return {};
}

} // namespace velmor::cli
