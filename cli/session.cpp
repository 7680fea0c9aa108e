/*
 * Moves bytes between the serial device and the request road, and turns what the road reports into
 * a hex trace and an Answer. ask() submits a request, then wait() loops: write what the road
 * offers, sleep until its next wake time, hand over what was read, tick. The road reports back
 * through onEvent and through the request's done callback, whose outcome ends the loop. Some
 * members carry a fact from one event to a later one, so the order of events matters. pause() and
 * listen() read and tick without submitting a request.
 */
#include "cli/session.h"

#include "commission/steps.h"

#include "protocol/answer.h"
#include "protocol/exceptions.h"
#include "protocol/frames.h"

#include <algorithm>
#include <vector>

namespace velmor::cli {

std::string hexText(std::span<const std::uint8_t> bytes) {
    return spacedHex(bytes);
}

std::string rateText(const serial::Device& line) {
    // A rate of 0 stands for a line that keeps its own rate; failureText passes the same 0.
    return commission::rateWords(line.setsRate() ? line.line().rate : 0);
}

// The road's callback captures this, so the session must stay where it was built while its road is
// in use. The device is held by reference and the stream is not closed here: both must outlive the
// session.
Session::Session(serial::Device& line, std::FILE* verbose, std::optional<std::int64_t> timeoutMs)
    : line_(line), verbose_(verbose), timeoutMs_(timeoutMs),
      road_([this](const road::Event& event) { onEvent(event); }) {}

// Built afresh for each use, so a rate, margin or frame gap changed between requests takes effect
// at the next ask().
road::Line Session::roadLine() const {
    road::Line line;
    line.baud = line_.line().rate;
    line.marginMs = line_.responseMarginMs();
    line.timeoutMs = timeoutMs_;
    line.gapCharacterTenths = gapTenths_;
    return line;
}

// Knows nothing of ask()'s windowMs, which ask() looks at first.
std::int64_t Session::timeoutFor(const Frame& request) const {
    // --timeout is the line's time-out set outright.
    return road::Road::responseTimeoutMs(roadLine(), request.size(), answerLength(request));
}

void Session::trace(const char* what, std::span<const std::uint8_t> bytes) {
    if (verbose_)
        std::fprintf(verbose_, "%s %s\n", what, hexText(bytes).c_str());
}

void Session::onEvent(const road::Event& event) {
    using Kind = road::Event::Kind;
    // What came instead belongs to one request: without this reset, a note from the last request
    // would explain the silence after the next.
    if (event.kind == Kind::Written)
        cameInstead_.reset();
    traceEvent(event);
    // Counts only while a request is in flight. The emptiness checks guard the reads of byte 0,
    // the station address, in both frames.
    if (event.kind == Kind::Frame && event.role == FrameRole::OtherStation &&
        road_.state() == road::Road::State::Sent && !event.bytes.empty() && !event.request.empty())
        cameInstead(serial::NotTaken{event.bytes,
                                     "an answer from station " + std::to_string(event.bytes[0]),
                                     "(station " + std::to_string(event.request[0]) + " was asked)",
                                     "a sensor answers for another station"});
    if (event.kind == Kind::Expired) {
        // Half a frame the transport still holds is what came, as it stands.
        if (std::optional<serial::NotTaken> held = line_.unfinished()) {
            // Trace before keeping: the next line moves the note's contents away.
            traceNotTaken(*held);
            cameInstead(std::move(*held));
        }
    }
    if (listener_)
        listener_(event);
}

void Session::traceEvent(const road::Event& event) {
    using Kind = road::Event::Kind;
    // A quiet session leaves expiredAfterMs_ and shownDamaged_ untouched, which is fine as long as
    // only the trace below reads them.
    if (!verbose_)
        return;
    switch (event.kind) {
    case Kind::Written:
        // A serial server or gateway keeps its own rate: ours would mislead.
        if (line_.setsRate())
            std::fprintf(verbose_, "send %u baud: %s\n", line_.line().rate,
                         hexText(event.request).c_str());
        else
            trace("send at the server's rate:", event.request);
        return;
    case Kind::Frame:
        switch (event.role) {
        case FrameRole::Reply:
        case FrameRole::AnotherAnswer:
            // These two roles do not tell a refusal from a reply, so the shape does: station,
            // function with the exception bit, code and two checksum bytes make 5. So 01 83 02 C0
            // F1 is shown as refused. The size test comes first and also guards bytes[1].
            trace(event.bytes.size() == 5 && (event.bytes[1] & function::ExceptionBit)
                      ? "recv (refused):"
                      : "recv:",
                  event.bytes);
            return;
        case FrameRole::Exception:
            trace("recv (refused):", event.bytes);
            return;
        case FrameRole::AdapterEcho:
            trace("recv (adapter echo, passed over):", event.bytes);
            return;
        case FrameRole::OtherStation:
            trace("recv (another station, passed over):", event.bytes);
            return;
        case FrameRole::NotAnAnswer:
            trace("recv (no answer to this request, passed over):", event.bytes);
            return;
        case FrameRole::Late:
            trace("recv (late, after the time-out; not taken as an answer):", event.bytes);
            return;
        case FrameRole::Unrequested:
            trace("recv (while nothing was asked, passed over):", event.bytes);
            return;
        }
        return;
    case Kind::Damaged:
        if (event.skipped) {
            trace("recv (noise before a frame, skipped):", event.bytes);
        } else if (event.bytes != shownDamaged_) {
            std::fprintf(verbose_, "recv (no frame: %s): %s\n",
                         damageWords(damageOf(event.bytes)).c_str(), hexText(event.bytes).c_str());
        }
        // Finished prints an outcome's damaged bytes and remembers them, so the same bytes
        // reported here are passed over once. Forgetting them now lets an equal burst that comes
        // later be printed.
        shownDamaged_.clear();
        return;
    case Kind::Finished:
        if (event.outcome.kind == road::Outcome::Kind::Damaged) {
            std::fprintf(verbose_, "recv (no frame: %s): %s\n",
                         damageWords(event.outcome.damage).c_str(),
                         hexText(event.outcome.frame).c_str());
            shownDamaged_ = event.outcome.frame;
            std::fprintf(verbose_, "no valid answer within %lld ms\n",
                         static_cast<long long>(expiredAfterMs_));
        } else if (event.outcome.kind == road::Outcome::Kind::NoAnswer) {
            std::fprintf(verbose_, "no answer within %lld ms\n",
                         static_cast<long long>(expiredAfterMs_));
        }
        return;
    case Kind::Expired:
        // The Finished case prints this number, so the road has to report Expired before it.
        expiredAfterMs_ = event.timeoutMs;
        return;
    case Kind::Answered:
    case Kind::BroadcastOver:
    case Kind::QueueChanged:
        return;
    }
}

void Session::traceNotTaken(const serial::NotTaken& note) {
    // The joined text is a temporary that lives until trace() returns, so trace() must not keep
    // the pointer.
    trace(("recv (not taken: " + note.words() + "):").c_str(), note.bytes);
}

void Session::cameInstead(serial::NotTaken note) {
    // The first note wins; later ones for the same request are traced but not kept.
    if (!cameInstead_)
        cameInstead_ = std::move(note);
}

void Session::afterRead() {
    // The wire bytes are taken from the device even when nothing is traced.
    if (const auto wire = line_.takeWireReceived(); wire && verbose_ && !wire->empty())
        trace("  received on the wire:", *wire);
    for (serial::NotTaken& note : line_.takeNotTaken()) {
        traceNotTaken(note);
        // What was left over with no request in flight is traced, but must not pass for the reason
        // a later request failed.
        if (road_.state() == road::Road::State::Sent)
            cameInstead(std::move(note));
    }
}

// Reads in rounds of up to 256 bytes until a round brings none. afterRead() runs before the count
// is tested, so notes are collected even from a round with no bytes.
bool Session::takeWaiting() {
    std::uint8_t buffer[256];
    for (;;) {
        const serial::ReadResult got = line_.readAvailable(buffer);
        if (got.error)
            return false;
        afterRead();
        if (got.count == 0)
            return true;
        road_.received(std::span(buffer, got.count), now());
    }
}

// Returns true at once when untilMs has already passed. Ctrl-C leaves the road open here, whereas
// listen() closes it.
bool Session::pause(std::int64_t untilMs) {
    std::uint8_t buffer[256];
    for (;;) {
        const std::int64_t t = now();
        if (t >= untilMs)
            return true;
        const serial::ReadResult got = line_.waitRead(buffer, untilMs);
        if (got.interrupted)
            return false;
        if (got.error) {
            // With the road closed, the next ask() opens it anew.
            road_.close(true);
            return false;
        }
        afterRead();
        // Before the first ask() no road is open: bytes are still read off the line, then dropped.
        if (got.count > 0 && road_.isOpen())
            road_.received(std::span(buffer, got.count), now());
        if (road_.isOpen())
            road_.tick(now());
    }
}

Answer Session::ask(Frame request, bool wholeWindow, std::optional<std::int64_t> windowMs) {
    // The request needs at least its station byte, read below. The checksum goes in first because
    // the road's copy and the size timeoutFor() reckons with are both taken from this frame.
    completeChecksum(request);
    // A changed rate, say 9600 to 19200, opens the road again. At the same rate the open road is
    // kept, with what it knows of earlier requests, and only given the current margin, time-out
    // and gap.
    if (!road_.isOpen() || openRate_ != line_.line().rate) {
        road_.open(roadLine());
        openRate_ = line_.line().rate;
    } else {
        road_.setLine(roadLine());
    }
    // What came since the last request is the road's to judge (a late
    // answer keeps the line quiet for a request it could be taken for).
    if (!takeWaiting()) {
        road_.close(true);
        return {Answer::LineFailed, {}, 0};
    }
    std::optional<road::Outcome> outcome;
    road::Request asked;
    asked.frame = request;
    asked.hearWholeWindow = wholeWindow || request[0] == kBroadcast;
    asked.timeoutMs = windowMs;
    // Only for the answer's report: the road gets windowMs itself. With a window of 200 this is
    // 200, without one it is the reckoned time-out. Worked out before asked is moved away.
    const std::int64_t timeout = asked.timeoutMs ? *asked.timeoutMs : timeoutFor(request);
    // The callback writes to a local of this call, so it must not run after ask() has returned.
    asked.done = [&outcome](road::RequestId, const road::Outcome& o) { outcome = o; };
    const road::RequestId id = road_.submit(std::move(asked));
    Answer answer = wait(outcome);
    answer.id = id;
    answer.timeoutMs = timeout;
    answer.responseMs = outcome ? outcome->responseMs : -1;
    return answer;
}

// Runs until the done callback set up in ask() fills outcome, or until the line fails or Ctrl-C
// ends the wait.
Answer Session::wait(std::optional<road::Outcome>& outcome) {
    std::uint8_t buffer[256];
    while (!outcome) {
        if (const std::optional<Frame> bytes = road_.nextWrite(now())) {
            if (line_.write(*bytes)) {
                road_.writeFailed();
                break;
            }
            road_.written(now());
            // A transport with its own framing (Modbus TCP) shows what it sent.
            if (const auto wire = line_.wireSent(); wire && verbose_)
                trace("  on the wire:", *wire);
            continue;
        }
        const std::int64_t t = now();
        // With no wake time set, the road is looked at again after a second.
        const std::int64_t until = road_.wakeAt().value_or(t + 1000);
        // A wake time may already be past: at t = 5000 with a wake at 4980, the deadline becomes
        // 5000.
        const serial::ReadResult got = line_.waitRead(buffer, std::max(until, t));
        if (got.interrupted) {
            road_.close();
            return {Answer::Interrupted, {}, 0};
        }
        if (got.error) {
            road_.close(true);
            break;
        }
        // Must precede received(): that may end the request, and afterRead() keeps notes only
        // while the state is still Sent.
        afterRead();
        if (got.count > 0)
            road_.received(std::span(buffer, got.count), now());
        // Ticked after the bytes are handed over, so that an answer read in this round is judged
        // before the road looks at its time-out.
        road_.tick(now());
    }
    // A break can leave the loop without an outcome; then the line is what failed.
    if (!outcome)
        return {Answer::LineFailed, {}, 0};
    using Kind = road::Outcome::Kind;
    switch (outcome->kind) {
    case Kind::Answered: {
        Answer answer{Answer::Reply, outcome->frame, 0};
        answer.more = outcome->further;
        answer.damagedToo = outcome->damagedToo;
        return answer;
    }
    case Kind::Refused: {
        Answer answer{Answer::Exception, outcome->frame, outcome->code};
        answer.more = outcome->further;
        answer.damagedToo = outcome->damagedToo;
        return answer;
    }
    case Kind::NoAnswer: {
        Answer none{Answer::NoAnswer, {}, 0};
        none.cameInstead = cameInstead_;
        return none;
    }
    case Kind::Damaged: {
        Answer damaged{Answer::Damaged, outcome->frame, 0};
        damaged.damage = outcome->damage;
        return damaged;
    }
    case Kind::LineLost:
        return {Answer::LineFailed, {}, 0};
    case Kind::Cancelled:
        return {Answer::Interrupted, {}, 0};
    }
    return {Answer::NoAnswer, {}, 0};
}

bool Session::listen(std::int64_t forMs) {
    // Without an open road there is no late answer to wait for: returns at once, not after forMs.
    if (!road_.isOpen())
        return true;
    const std::int64_t until = now() + forMs;
    std::uint8_t buffer[256];
    while (now() < until) {
        // Wakes early for the road's own timing: with until at 10000 and a wake at 9400, it waits
        // to 9400, ticks and goes round again.
        const std::int64_t wake = std::min(until, road_.wakeAt().value_or(until));
        const serial::ReadResult got = line_.waitRead(buffer, std::max(wake, now()));
        if (got.interrupted || got.error) {
            // The argument tells the road whether the line failed (true) or Ctrl-C ended the
            // listening (false).
            road_.close(got.error.has_value());
            return false;
        }
        afterRead();
        if (got.count > 0)
            road_.received(std::span(buffer, got.count), now());
        road_.tick(now());
    }
    return true;
}

std::string failureText(const Answer& answer, const Frame& request, const Session& session) {
    using commission::Failure;
    Failure failure;
    switch (answer.kind) {
    case Answer::Reply:
        return {};
    case Answer::Exception:
        // The station is taken from the answer, not the request: a broadcast asks station 0, but a
        // real station refuses. The frame must not be empty.
        failure = {Failure::Refused, answer.frame[0], answer.code, {}, 0};
        break;
    case Answer::NoAnswer:
        // What came in place of an answer is named rather than "did not answer".
        if (answer.cameInstead)
            return answer.cameInstead->what + " came " + answer.cameInstead->detail + ": " +
                   answer.cameInstead->advice + ".";
        // The kind stays at Failure's default. An answer without a time-out of its own gets the
        // one reckoned for the request.
        failure.timeoutMs = answer.timeoutMs > 0 ? answer.timeoutMs : session.timeoutFor(request);
        break;
    case Answer::Damaged:
        failure.kind = Failure::Damaged;
        failure.damage = answer.damage;
        break;
    case Answer::LineFailed:
        failure.kind = Failure::LineFailed;
        break;
    case Answer::Interrupted:
        failure.kind = Failure::Interrupted;
        break;
    }
    return commission::failureWords(failure, request,
                                    {session.line().setsRate() ? session.line().line().rate : 0,
                                     session.deviceName(), session.line().responseMarginMs() > 0});
}

} // namespace velmor::cli
