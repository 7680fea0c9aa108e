#include "cli/session.h"

#include "protocol/answer.h"
#include "protocol/exceptions.h"
#include "protocol/frames.h"
#include "protocol/wire_time.h"

#include <algorithm>
#include <vector>

namespace velmor::cli {

namespace {

// The quiet asked of the line after an unanswered request.
constexpr std::int64_t kQuietFloorMs = 100;
constexpr std::int64_t kQuietCharacterTenths = 35; // 3.5 characters

} // namespace

std::string hexText(std::span<const std::uint8_t> bytes) {
    return spacedHex(bytes);
}

std::int64_t Session::timeoutFor(const Frame& request) const {
    if (timeoutMs_)
        return *timeoutMs_;
    return responseTimeoutMs(static_cast<std::int64_t>(request.size()),
                             static_cast<std::int64_t>(answerLength(request)), line_.line().rate) +
           line_.responseMarginMs();
}

std::int64_t Session::quietMs() const {
    const std::int64_t rate = std::max<std::int64_t>(1, line_.line().rate);
    const std::int64_t characters =
        (kQuietCharacterTenths * kBitsPerByte * 1000 + 10 * rate - 1) / (10 * rate);
    return std::max(kQuietFloorMs, characters);
}

void Session::trace(const char* what, std::span<const std::uint8_t> bytes) {
    if (verbose_)
        std::fprintf(verbose_, "%s %s\n", what, hexText(bytes).c_str());
}

bool Session::waitForQuiet() {
    const std::int64_t start = monotonicMs();
    const std::int64_t latest = start + *quietBefore_;
    // The window's rule: half the time-out the request had, and never less
    // than the line's own quiet.
    const std::int64_t quiet = std::max(quietMs(), silentIntervalMs(*quietBefore_));
    quietBefore_.reset();
    std::int64_t lastByte = start;
    std::vector<std::uint8_t> late;
    std::uint8_t buffer[256];
    bool fine = true;
    for (;;) {
        const std::int64_t until = std::min(latest, lastByte + quiet);
        const serial::ReadResult got = line_.waitRead(buffer, until);
        const long n = got.interrupted ? -2 : got.error ? -1 : static_cast<long>(got.count);
        if (n == 0 && monotonicMs() >= until)
            break;
        if (n < 0) {
            fine = false;
            break;
        }
        late.insert(late.end(), buffer, buffer + n);
        lastByte = monotonicMs();
    }
    if (verbose_ && !late.empty())
        std::fprintf(verbose_, "recv (late, after the time-out; not taken as an answer): %s\n",
                     hexText(late).c_str());
    return fine;
}

Answer Session::ask(Frame request, bool wholeWindow) {
    completeChecksum(request);
    if (quietBefore_ && !waitForQuiet())
        return {interrupted() ? Answer::Interrupted : Answer::LineFailed, {}, 0};
    // Whatever came before belongs to no request of ours.
    line_.discardInput();
    if (verbose_)
        std::fprintf(verbose_, "send %u baud: %s\n", line_.line().rate, hexText(request).c_str());
    if (line_.write(request))
        return {Answer::LineFailed, {}, 0};
    // A transport with its own framing (Modbus TCP) shows what it sent.
    if (const auto wire = line_.wireSent(); wire && verbose_)
        trace("  on the wire:", *wire);
    const std::int64_t timeout = timeoutFor(request);
    const std::int64_t deadline = monotonicMs() + timeout;
    const bool broadcast = request[0] == kBroadcast || wholeWindow;

    std::vector<std::uint8_t> received;
    FrameFinder finder;
    std::uint8_t buffer[256];
    std::optional<Answer> answer;
    // A write's echo may be the adapter's copy of it, with the sensor's
    // refusal behind: the line is heard a little longer after it.
    const bool write = request[1] == function::WriteSingleRegister;
    bool echoHeard = false;
    std::int64_t until = deadline;
    for (;;) {
        const serial::ReadResult got = line_.waitRead(buffer, until);
        const long n = got.interrupted ? -2 : got.error ? -1 : static_cast<long>(got.count);
        if (n == 0)
            break;
        if (n < 0) {
            if (verbose_ && finder.pendingLength() > 0)
                trace("recv (no frame):", std::span(received).subspan(finder.start()));
            return {n == -2 ? Answer::Interrupted : Answer::LineFailed, {}, 0};
        }
        if (const auto wire = line_.takeWireReceived(); wire && verbose_ && !wire->empty())
            trace("  received on the wire:", *wire);
        const std::size_t before = received.size();
        received.insert(received.end(), buffer, buffer + n);
        bool refusedAfterEcho = false;
        finder.take(std::span(received).subspan(before), [&](std::size_t at, std::size_t length) {
            if (answer && !broadcast && !echoHeard)
                return;
            const std::span<const std::uint8_t> frame = std::span(received).subspan(at, length);
            const FrameMeaning meaning = meaningOf(request, frame);
            if (meaning == FrameMeaning::Reply || meaning == FrameMeaning::Exception) {
                const bool refused = meaning == FrameMeaning::Exception;
                trace(refused ? "recv (refused):" : "recv:", frame);
                const Answer one{refused ? Answer::Exception : Answer::Reply,
                                 Frame(frame.begin(), frame.end()),
                                 refused ? frame[2] : std::uint8_t(0)};
                if (echoHeard && refused) {
                    answer = one;
                    refusedAfterEcho = true;
                } else if (!answer) {
                    answer = one;
                } else if (broadcast) {
                    answer->more.push_back(one.frame);
                }
                return;
            }
            trace(meaning == FrameMeaning::RequestCopy    ? "recv (adapter echo, passed over):"
                  : meaning == FrameMeaning::OtherStation ? "recv (another station, passed over):"
                                                          : "recv (no answer to this request, "
                                                            "passed over):",
                  frame);
        });
        if (refusedAfterEcho)
            return *answer;
        if (answer && !broadcast) {
            if (!write || answer->kind != Answer::Reply)
                return *answer;
            echoHeard = true;
            until = std::min(deadline, monotonicMs() + quietMs());
        }
    }
    if (echoHeard && finder.pendingLength() == 0)
        return *answer;
    const std::span<const std::uint8_t> rest = finder.pendingLength() > 0
                                                   ? std::span(received).subspan(finder.start())
                                                   : std::span<const std::uint8_t>{};
    if (!rest.empty() && verbose_)
        std::fprintf(verbose_, "recv (no frame: %s): %s\n", damageWords(damageOf(rest)).c_str(),
                     hexText(rest).c_str());
    if (answer) {
        // Answers to a broadcast that collided on the line.
        answer->damagedToo = !rest.empty();
        return *answer;
    }
    quietBefore_ = timeout;
    if (!rest.empty()) {
        if (verbose_)
            std::fprintf(verbose_, "no valid answer within %lld ms\n",
                         static_cast<long long>(timeout));
        Answer damaged{Answer::Damaged, Frame(rest.begin(), rest.end()), 0};
        damaged.damage = damageOf(rest);
        return damaged;
    }
    if (verbose_)
        std::fprintf(verbose_, "no answer within %lld ms\n", static_cast<long long>(timeout));
    return {Answer::NoAnswer, {}, 0};
}

std::string failureText(const Answer& answer, const Frame& request, const Session& session) {
    const std::string who = request[0] == kBroadcast ? std::string("no sensor")
                                                     : "station " + std::to_string(request[0]);
    const std::string where =
        (session.line().setsRate() ? " at " + std::to_string(session.line().line().rate) + " baud"
                                   : std::string(" at the server's rate")) +
        (session.deviceName().empty() ? "" : " on " + session.deviceName());
    switch (answer.kind) {
    case Answer::Reply:
        return {};
    case Answer::Exception:
        return "station " + std::to_string(answer.frame[0]) +
               " refused: " + exceptionText(answer.code) + ".";
    case Answer::NoAnswer:
        return (request[0] == kBroadcast ? "no sensor answered" : who + " did not answer") +
               " within " + std::to_string(session.timeoutFor(request)) + " ms" + where + ".";
    case Answer::Damaged:
        if (answer.damage.kind == Damage::Kind::TooShort)
            return "an answer came cut short (" + std::to_string(answer.damage.length) +
                   (answer.damage.announced ? " of " + std::to_string(answer.damage.announced)
                                            : std::string()) +
                   " bytes): check wiring and termination, or wait longer with --timeout.";
        return "an answer came with a wrong checksum: check wiring and termination, or several "
               "sensors answering address 0.";
    case Answer::LineFailed:
        if (session.line().responseMarginMs() > 0)
            return "the server of " + session.deviceName() +
                   " closed the connection (or the network failed).";
        return "the serial device " + session.deviceName() + " failed or went away (unplugged?).";
    case Answer::Interrupted:
        return "interrupted.";
    }
    return {};
}

} // namespace velmor::cli
