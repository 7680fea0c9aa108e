/*
 * Sends queued requests one at a time over a serial line and decides which frame, silence or
 * damage ends each. submit() queues, nextWrite() hands out a frame, and written() or writeFailed()
 * must follow; received() and tick() then move state_ through Sent, Listening, Quiet and Idle. No
 * clock is read here: times come in as now, and wakeAt() tells when to call tick() again. Results
 * are posted to events_ and delivered by flush(). echo_ keeps what was learned of the adapter, and
 * unanswered_ the requests whose late answers may still come.
 */
#include "road/request_road.h"

#include "protocol/wire_time.h"

#include <algorithm>
#include <limits>

namespace velmor::road {

namespace {

constexpr Ms kQuietFloorMs = 100;
constexpr std::int64_t kGapCharacterTenths = 35; // 3.5 characters
// Above this rate the gap is fixed, as Modbus RTU has it.
constexpr std::int64_t kFixedGapAboveBaud = 19200;
constexpr Ms kFixedGapMicroseconds = 1750;

// Milliseconds, rounded up, of this many tenths of a character.
Ms characterTenthsMs(std::int64_t tenths, std::int64_t baud) {
    // A rate of zero or less would otherwise divide by zero or give a negative time.
    const std::int64_t rate = std::max<std::int64_t>(1, baud);
    // Adding the divisor less one makes the integer division round up, so a gap is not cut short
    // by a fraction of a millisecond.
    return (tenths * kBitsPerByte * 1000 + 10 * rate - 1) / (10 * rate);
}

bool isWrite(std::span<const std::uint8_t> request) {
    // The normal reply to this function repeats the request byte for byte, so the reply and an
    // adapter's echo look the same. frameFound() has a separate path for it.
    return request.size() > 1 && request[1] == function::WriteSingleRegister;
}

Frame copyOf(std::span<const std::uint8_t> bytes) {
    return Frame(bytes.begin(), bytes.end());
}

} // namespace

Road::Road(std::function<void(const Event&)> sink) : sink_(std::move(sink)) {}

// ---------------------------------------------------------------------------
// Timing

Ms Road::responseTimeoutMs(const Line& line, std::size_t requestBytes, std::size_t answerBytes) {
    // A timeout set on the line is taken as it stands: neither the computed wire time nor the
    // margin is added to it.
    if (line.timeoutMs)
        return *line.timeoutMs;
    return velmor::responseTimeoutMs(static_cast<std::int64_t>(requestBytes),
                                     static_cast<std::int64_t>(answerBytes), line.baud) +
           line.marginMs;
}

Ms Road::responseTimeoutMs(std::span<const std::uint8_t> request) const {
    return responseTimeoutMs(line_, request.size(), answerLength(request));
}

Ms Road::responseTimeoutMs(const Request& request) const {
    // The request's own timeout goes first, then the line's, then the one computed from both
    // lengths and the rate.
    return request.timeoutMs ? *request.timeoutMs : responseTimeoutMs(request.frame);
}

Ms Road::quietFloorMs() const {
    return std::max(kQuietFloorMs, characterTenthsMs(kGapCharacterTenths, line_.baud));
}

Ms Road::quietIntervalMs(Ms timeoutMs) const {
    return std::max(quietFloorMs(), silentIntervalMs(timeoutMs));
}

Ms Road::frameGapMs() const {
    // Above 19200 baud the 1750 microseconds become (1750 + 999) / 1000 = 2 ms; at 19200 and below
    // the gap is 3.5 characters.
    const Ms standard = line_.baud > kFixedGapAboveBaud
                            ? (kFixedGapMicroseconds + 999) / 1000
                            : characterTenthsMs(kGapCharacterTenths, line_.baud);
    // The line's setting can lengthen the gap but not shorten it below the standard one.
    if (line_.gapCharacterTenths <= kGapCharacterTenths)
        return standard;
    return std::max(standard, characterTenthsMs(line_.gapCharacterTenths, line_.baud));
}

Ms Road::lineFreeAt() const {
    // The clock counts whole milliseconds: one more keeps the whole gap
    // however far into its millisecond the last byte came.
    return std::max(lastByte_, lineBusyUntil_) + frameGapMs() + 1;
}

// ---------------------------------------------------------------------------
// Events

void Road::post(Event event, Completion done) {
    // Queues without delivering, so that handlers run when the caller reaches flush(), after its
    // own state changes are complete.
    events_.push_back({std::move(event), std::move(done)});
}

void Road::flush() {
    // A handler of one event may call the road again: what that makes is
    // delivered by the outer loop, in order.
    if (flushing_)
        return;
    flushing_ = true;
    while (!events_.empty()) {
        // Taken off the queue before the handlers run, since they may post more events. The sink
        // hears of an event before the request's own completion does.
        Pending pending = std::move(events_.front());
        events_.pop_front();
        if (sink_)
            sink_(pending.event);
        if (pending.done)
            pending.done(pending.event.id, pending.event.outcome);
    }
    flushing_ = false;
}

void Road::finish(InFlight& flight, Outcome outcome) {
    Event event{Event::Kind::Finished};
    event.id = flight.id;
    event.request = flight.frame;
    event.outcome = std::move(outcome);
    // The completion is moved out and cleared, so it runs at most once even if the same flight is
    // seen again. finish() leaves state_ alone; callers set that themselves.
    Completion done = std::move(flight.request.done);
    flight.request.done = nullptr;
    post(std::move(event), std::move(done));
}

// ---------------------------------------------------------------------------
// Opening and closing

void Road::open(const Line& line) {
    line_ = line;
    open_ = true;
    // What was learned about the adapter holds for one opening: the next one may go through
    // another.
    echo_ = Echo::Unknown;
    unanswered_.clear();
}

void Road::close(bool lost) {
    const Outcome::Kind ending = lost ? Outcome::Kind::LineLost : Outcome::Kind::Cancelled;
    // A frame handed out by nextWrite() but not yet confirmed by written() has no answer to weigh,
    // so it ends at once.
    if (writing_) {
        writing_ = false;
        finish(current_, Outcome{ending});
    } else {
        switch (state_) {
        case State::Idle:
            break;
        case State::Sent:
            reportLeftover();
            // The held copy was already shown as a reply, so the request ends as answered even
            // though the line is closing.
            if (current_.writeCopyHeld) {
                Outcome outcome{Outcome::Kind::Answered, current_.heldCopy};
                outcome.responseMs = current_.heldResponse;
                tellAnswer(outcome);
                finish(current_, std::move(outcome));
            } else {
                finish(current_, Outcome{ending});
            }
            break;
        case State::Listening:
            endListening();
            break;
        // The request itself ended in expire(); what remains is to report its unread bytes.
        case State::Quiet:
            reportLeftover();
            break;
        }
    }
    state_ = State::Idle;
    open_ = false;
    echo_ = Echo::Unknown;
    unanswered_.clear();
    // A plain close keeps the queue for the next open(); a lost line cancels what is waiting.
    if (lost)
        dropQueued();
    flush();
}

// ---------------------------------------------------------------------------
// Submitting and writing

RequestId Road::submit(Request request, Place place) {
    if (request.frame.size() >= 3)
        completeChecksum(request.frame);
    // Refused requests still get a Finished event and their completion, with id 0 and the outcome
    // Cancelled.
    if (!open_ || request.frame.size() < 8) {
        InFlight dropped;
        dropped.frame = request.frame;
        dropped.request = std::move(request);
        finish(dropped, Outcome{Outcome::Kind::Cancelled});
        flush();
        return 0;
    }
    // One waiting request per source: a second returns 0 and its completion is not called. A
    // request already handed out does not count, and a null source is not limited.
    if (request.source && isQueued(request.source))
        return 0;
    const RequestId id = nextId_++;
    // Whether it has to wait for the line: it shows as queued.
    const bool busy = writing_ || state_ == State::Sent || state_ == State::Listening ||
                      (state_ == State::Quiet && mistakable(request.frame)) ||
                      (place == Place::InTurn && !queue_.empty());
    const void* source = request.source;
    // The last field records that the request was announced as queued, so that leaving the queue
    // is announced for the same requests and no others.
    Waiting waiting{id, std::move(request), busy && source};
    if (place == Place::AheadOfQueue)
        queue_.push_front(std::move(waiting));
    else
        queue_.push_back(std::move(waiting));
    if (busy && source) {
        Event event{Event::Kind::QueueChanged};
        event.id = id;
        event.source = source;
        event.queued = true;
        post(std::move(event));
    }
    flush();
    return id;
}

bool Road::isQueued(const void* source) const {
    return source && std::any_of(queue_.begin(), queue_.end(),
                                 [source](const Waiting& w) { return w.request.source == source; });
}

void Road::dropQueued() {
    std::deque<Waiting> dropped;
    // Emptied first, so that requests submitted by handlers during the flush below go into a fresh
    // queue and are not cancelled with the old ones.
    dropped.swap(queue_);
    for (Waiting& waiting : dropped) {
        if (waiting.reported) {
            Event event{Event::Kind::QueueChanged};
            event.id = waiting.id;
            event.source = waiting.request.source;
            post(std::move(event));
        }
        InFlight flight;
        flight.id = waiting.id;
        flight.frame = waiting.request.frame;
        flight.request = std::move(waiting.request);
        finish(flight, Outcome{Outcome::Kind::Cancelled});
    }
    flush();
}

namespace {

// A late answer names its station and function: it can be taken for the
// answer of a request to the same station (or of a broadcast, or after one)
// with the same function, a refusal included.
bool answerCouldBeTaken(const Frame& unanswered, const Frame& next) {
    // Too short to compare, so the cautious answer is given and the next request waits.
    if (unanswered.size() < 2 || next.size() < 2)
        return true;
    // After function 3 to station 1 went unanswered, function 3 to station 2 may go out early, and
    // so may function 6 to station 1. Function 3 to station 1 must wait, because a late answer
    // would fit it.
    const bool stations =
        unanswered[0] == kBroadcast || next[0] == kBroadcast || unanswered[0] == next[0];
    return stations && unanswered[1] == next[1];
}

} // namespace

bool Road::mistakable(const Frame& next) const {
    // Meant for Quiet, where current_ still holds the request that went unanswered.
    return answerCouldBeTaken(current_.frame, next);
}

Ms Road::clearOfLateAnswers(const Frame& next, Ms now) const {
    // Each matching request holds the next one back until its quiet has passed since the last
    // byte, but no longer than its limit. With quietFrom 1000, quiet 300 and until 1500, a byte at
    // 1100 gives 1400, and a byte at 1300 gives 1500.
    Ms clear = now;
    for (const Unanswered& u : unanswered_)
        if (u.until > now && answerCouldBeTaken(u.frame, next))
            clear = std::max(clear, std::min(u.until, std::max(u.quietFrom, lastByte_) + u.quiet));
    return clear;
}

// Hands out the next frame when the line allows it, else nothing. After a frame the caller must
// report written() or writeFailed(); until then no other frame is given.
std::optional<Frame> Road::nextWrite(Ms now) {
    if (!open_ || writing_ || queue_.empty())
        return std::nullopt;
    if (state_ == State::Sent || state_ == State::Listening)
        return std::nullopt;
    if (state_ == State::Quiet && mistakable(queue_.front().request.frame))
        return std::nullopt;
    if (now < lineFreeAt() || now < clearOfLateAnswers(queue_.front().request.frame, now))
        return std::nullopt;
    if (state_ == State::Quiet) {
        // The unanswered request's late answer may still come: it is known
        // by its station and function until its quiet would have ended.
        reportLeftover();
        // Saved before current_ is replaced below: lateFor() and clearOfLateAnswers() need the old
        // frame and its times.
        unanswered_.push_back(
            {current_.id, current_.frame, current_.writtenAt, silenceFrom_, silence_, holdLimit_});
        state_ = State::Idle;
    }
    Waiting next = std::move(queue_.front());
    queue_.pop_front();
    if (next.reported) {
        Event event{Event::Kind::QueueChanged};
        event.id = next.id;
        event.source = next.request.source;
        post(std::move(event));
    }
    current_ = InFlight{};
    current_.id = next.id;
    // The frame and the timeout are taken while next.request is still whole; it is moved from just
    // after.
    current_.frame = next.request.frame;
    current_.broadcastLike = current_.frame[0] == kBroadcast || next.request.hearWholeWindow;
    current_.timeout = responseTimeoutMs(next.request);
    current_.request = std::move(next.request);
    // Bytes left from earlier must not join the start of this request's answer.
    buffer_.clear();
    finder_.reset();
    writing_ = true;
    flush();
    return current_.frame;
}

void Road::written(Ms now) {
    if (!writing_)
        return;
    writing_ = false;
    state_ = State::Sent;
    current_.writtenAt = now;
    // The timeout and the response times both count from this moment.
    deadline_ = now + current_.timeout;
    // The bytes are taken to need their wire time from now on, which lineFreeAt() respects.
    // received() shortens this if something comes back sooner.
    lineBusyUntil_ = now + wireTimeMs(static_cast<std::int64_t>(current_.frame.size()), line_.baud);
    std::erase_if(unanswered_, [now](const Unanswered& u) { return u.until < now; });
    Event event{Event::Kind::Written};
    event.id = current_.id;
    event.request = current_.frame;
    event.bytes = current_.frame;
    post(std::move(event));
    flush();
}

void Road::writeFailed() {
    if (!writing_)
        return;
    // nextWrite() left state_ at Idle, so nothing else needs undoing. The road stays open and its
    // queue stays as it is.
    writing_ = false;
    finish(current_, Outcome{Outcome::Kind::LineLost});
    flush();
}

// ---------------------------------------------------------------------------
// Reception

bool Road::belongs(std::span<const std::uint8_t> frame) const {
    // Tells the finder in received() which frames are worth skipping bytes for: a reply, a refusal
    // or a copy of the current request.
    const FrameMeaning meaning = meaningOf(current_.frame, frame);
    return meaning == FrameMeaning::Reply || meaning == FrameMeaning::Exception ||
           meaning == FrameMeaning::RequestCopy;
}

RequestId Road::lateFor(std::span<const std::uint8_t> frame) const {
    // Newest first, so when several unanswered requests fit, the latest one gets the answer. A
    // copy of the request is no answer, and 0 means that none fits.
    for (auto u = unanswered_.rbegin(); u != unanswered_.rend(); ++u) {
        const FrameMeaning meaning = meaningOf(u->frame, frame);
        if (meaning == FrameMeaning::Reply || meaning == FrameMeaning::Exception)
            return u->id;
    }
    return 0;
}

void Road::received(std::span<const std::uint8_t> bytes, Ms now) {
    if (bytes.empty())
        return;
    lastByte_ = now;
    // Whatever comes back came after the request had left the wire.
    lineBusyUntil_ = std::min(lineBusyUntil_, now);
    // Any byte restarts the silence, even one that belongs to no frame.
    if (state_ == State::Listening || state_ == State::Quiet)
        silenceFrom_ = now;
    // The buffer grows until the next request clears it. Bytes beyond kMaxReceived are counted in
    // dropped_ and not searched for frames, but they have already moved the times above.
    const std::size_t room = kMaxReceived - std::min(kMaxReceived, buffer_.size());
    const std::size_t taken = std::min(room, bytes.size());
    dropped_ += bytes.size() - taken;
    if (taken == 0) {
        flush();
        return;
    }
    const std::size_t before = buffer_.size();
    buffer_.insert(buffer_.end(), bytes.begin(),
                   bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    // The buffer does not move while the finder runs: a frame's handling
    // changes only the road's state, never the buffer.
    const std::span<const std::uint8_t> all(buffer_);
    auto found = [&](std::size_t at, std::size_t n) { frameFound(all.subspan(at, n), now); };
    if (state_ == State::Idle) {
        finder_.take(all.subspan(before), found);
    } else {
        // An answer of the request, a refusal, or the request's echo.
        const std::size_t lengths[] = {answerLength(current_.frame), 5, 8};
        // Bytes in front of a frame that belongs to the request are reported as damaged and
        // skipped, so that noise before an answer does not cost the answer.
        finder_.takeSkipping(
            all, before, lengths, [this](std::span<const std::uint8_t> f) { return belongs(f); },
            [&](std::size_t at, std::size_t n) {
                Event event{Event::Kind::Damaged};
                event.id = current_.id;
                event.bytes = copyOf(all.subspan(at, n));
                event.skipped = true;
                post(std::move(event));
            },
            found);
    }
    // Delivered last, once the finder is done: a handler may call nextWrite(), which clears the
    // buffer that the spans above point into.
    flush();
}

void Road::frameEvent(const Frame& frame, FrameRole role, RequestId answers, Ms now) {
    Event event{Event::Kind::Frame};
    event.id = state_ == State::Idle ? 0 : current_.id;
    event.request = current_.frame;
    event.bytes = frame;
    event.role = role;
    event.answers = answers;
    // The time counts from the request the frame answers. For an earlier request, both that time
    // and the request shown come from its record in unanswered_; event.id still names the current
    // one.
    if (answers == current_.id && answers != 0)
        event.responseMs = now - current_.writtenAt;
    else if (answers != 0)
        for (const Unanswered& u : unanswered_)
            if (u.id == answers)
                event.responseMs = now - u.writtenAt, event.request = u.frame;
    post(std::move(event));
}

void Road::frameFound(std::span<const std::uint8_t> span, Ms now) {
    const Frame frame = copyOf(span);
    if (state_ == State::Idle) {
        // With no request under way, a frame is either the answer of a remembered request or was
        // not asked for.
        const RequestId late = lateFor(frame);
        frameEvent(frame, late ? FrameRole::Late : FrameRole::Unrequested, late, now);
        return;
    }
    const FrameMeaning meaning = meaningOf(current_.frame, frame);
    const bool answer = meaning == FrameMeaning::Reply || meaning == FrameMeaning::Exception;
    switch (state_) {
    case State::Idle:
        return;
    case State::Quiet:
        // The current request has already expired, so even its proper answer is late; other frames
        // are looked up among the earlier requests.
        frameEvent(frame, FrameRole::Late, answer ? current_.id : lateFor(frame), now);
        return;
    case State::Listening:
        if (answer) {
            // Each station is listed once, while further keeps every frame, a second one from the
            // same station included.
            if (std::find(current_.stations.begin(), current_.stations.end(), frame[0]) ==
                current_.stations.end())
                current_.stations.push_back(frame[0]);
            if (current_.answer)
                current_.answer->further.push_back(frame);
            frameEvent(frame, FrameRole::AnotherAnswer, current_.id, now);
            return;
        }
        frameEvent(frame,
                   meaning == FrameMeaning::RequestCopy ? FrameRole::AdapterEcho
                                                        : FrameRole::NotAnAnswer,
                   0, now);
        return;
    case State::Sent:
        break;
    }
    switch (meaning) {
    case FrameMeaning::RequestCopy:
        echo_ = Echo::Echoes;
        current_.readCopySeen = true;
        frameEvent(frame, FrameRole::AdapterEcho, 0, now);
        return;
    case FrameMeaning::Reply: {
        // A first copy is held while the adapter is unknown. A second copy proves that the adapter
        // echoes, and is the sensor's answer. Once the adapter is known to echo, the first copy is
        // passed over as its own and the next one ends the request; once it is known to be silent,
        // the first copy ends it.
        if (isWrite(current_.frame)) {
            if (current_.writeCopyHeld) {
                // Two copies: the first was the adapter's.
                echo_ = Echo::Echoes;
                current_.writeCopyHeld = false;
            } else if (echo_ == Echo::Echoes && !current_.readCopySeen) {
                current_.readCopySeen = true;
                frameEvent(frame, FrameRole::AdapterEcho, 0, now);
                return;
            } else if (echo_ == Echo::Unknown) {
                // The adapter's copy, or the sensor's: shown as the answer at
                // once (the window's click wait ends on it), but heard a
                // little longer for the sensor's own copy or its refusal
                // before the request ends.
                frameEvent(frame, FrameRole::Reply, current_.id, now);
                current_.writeCopyHeld = true;
                current_.heldCopy = frame;
                current_.copyHeldAt = now;
                current_.heldResponse = now - current_.writtenAt;
                return;
            }
        } else if (echo_ == Echo::Unknown && !current_.readCopySeen) {
            // A read answered without a copy before it shows that the adapter does not echo.
            echo_ = Echo::Silent;
        }
        frameEvent(frame, FrameRole::Reply, current_.id, now);
        Outcome outcome{Outcome::Kind::Answered, frame};
        outcome.responseMs = now - current_.writtenAt;
        answered(std::move(outcome), now);
        return;
    }
    case FrameMeaning::Exception: {
        if (current_.writeCopyHeld) {
            // The copy before a refusal was the adapter's.
            echo_ = Echo::Echoes;
            current_.writeCopyHeld = false;
        }
        frameEvent(frame, FrameRole::Exception, current_.id, now);
        Outcome outcome{Outcome::Kind::Refused, frame,
                        frame.size() > 2 ? frame[2] : std::uint8_t(0)};
        outcome.responseMs = now - current_.writtenAt;
        answered(std::move(outcome), now);
        return;
    }
    case FrameMeaning::OtherStation:
    case FrameMeaning::NotAnAnswer: {
        // Checked first because nextWrite() may ask another station while an answer is
        // outstanding: if station 1 stayed silent and station 2 is being asked, a fitting frame
        // from station 1 is Late, not OtherStation. The current request goes on waiting either
        // way.
        const RequestId late = lateFor(frame);
        frameEvent(frame,
                   late                                    ? FrameRole::Late
                   : meaning == FrameMeaning::OtherStation ? FrameRole::OtherStation
                                                           : FrameRole::NotAnAnswer,
                   late, now);
        return;
    }
    }
}

// Tells of the answer ahead of Finished. For a broadcast the two lie apart: this goes out at the
// first answer, Finished when listening ends.
void Road::tellAnswer(const Outcome& outcome) {
    Event first{Event::Kind::Answered};
    first.id = current_.id;
    first.request = current_.frame;
    first.outcome = outcome;
    Completion early = std::move(current_.request.answered);
    current_.request.answered = nullptr;
    post(std::move(first), std::move(early));
}

void Road::answered(Outcome outcome, Ms now) {
    tellAnswer(outcome);
    if (!current_.broadcastLike) {
        // Set before the events are delivered, so that a completion finds the road ready for the
        // next request.
        state_ = State::Idle;
        finish(current_, std::move(outcome));
        return;
    }
    // Every station hears a broadcast: the line stays open for the others.
    current_.stations.push_back(outcome.frame[0]);
    current_.answer = std::move(outcome);
    // For a whole window, silence must not end the listening, so it is made huge, yet a quarter of
    // the maximum so that adding a time to it does not overflow. The deadline ends it instead.
    if (current_.request.hearWholeWindow)
        hold(State::Listening, std::numeric_limits<Ms>::max() / 4, deadline_ - now, now);
    else
        hold(
            State::Listening,
            furtherAnswerGapMs(static_cast<std::int64_t>(answerLength(current_.frame)), line_.baud),
            current_.timeout, now);
}

void Road::hold(State state, Ms silence, Ms limit, Ms now) {
    state_ = state;
    silence_ = silence;
    silenceFrom_ = now;
    // The hold ends at the earlier of the silence and this limit. Held at 1000 with silence 100
    // and limit 500, a byte at 1050 moves the end to 1150, but no byte moves it past 1500. A limit
    // already passed counts as zero.
    holdLimit_ = now + std::max<Ms>(0, limit);
}

void Road::reportLeftover() {
    if (finder_.pendingLength() == 0)
        return;
    // The bytes left are no frame: later ones start afresh.
    const auto at = static_cast<std::ptrdiff_t>(finder_.start());
    Event event{Event::Kind::Damaged};
    event.id = current_.id;
    event.request = current_.frame;
    event.bytes =
        Frame(buffer_.begin() + at,
              buffer_.begin() + at + static_cast<std::ptrdiff_t>(finder_.pendingLength()));
    // After the copy above, since skipping gives up the pending bytes that start() and
    // pendingLength() describe.
    finder_.skipPending();
    post(std::move(event));
}

void Road::endListening() {
    // Read before reportLeftover(), which empties the pending bytes and would make this false.
    const bool damaged = finder_.pendingLength() > 0;
    reportLeftover();
    state_ = State::Idle;
    Event over{Event::Kind::BroadcastOver};
    over.id = current_.id;
    over.request = current_.frame;
    over.stations = current_.stations;
    post(std::move(over));
    Outcome outcome = current_.answer ? std::move(*current_.answer) : Outcome{};
    outcome.damagedToo = damaged;
    current_.answer.reset();
    finish(current_, std::move(outcome));
}

// ---------------------------------------------------------------------------
// Time

void Road::expire(Ms now) {
    Outcome outcome{Outcome::Kind::NoAnswer};
    // The bytes are copied but stay pending in the finder: the rest may still arrive during Quiet
    // and complete a late frame. If not, reportLeftover() reports them.
    if (finder_.pendingLength() > 0) {
        const auto at = static_cast<std::ptrdiff_t>(finder_.start());
        outcome.kind = Outcome::Kind::Damaged;
        outcome.frame =
            Frame(buffer_.begin() + at,
                  buffer_.begin() + at + static_cast<std::ptrdiff_t>(finder_.pendingLength()));
        outcome.damage = damageOf(outcome.frame);
    }
    // The request finishes now, but current_ is kept through Quiet to recognise its late answer
    // and to hold back requests that could be mistaken for it.
    hold(State::Quiet, quietIntervalMs(current_.timeout), current_.timeout, now);
    Event event{Event::Kind::Expired};
    event.id = current_.id;
    event.request = current_.frame;
    event.timeoutMs = current_.timeout;
    post(std::move(event));
    finish(current_, std::move(outcome));
}

void Road::tick(Ms now) {
    switch (state_) {
    case State::Idle:
        break;
    case State::Sent:
        if (writing_)
            break;
        // While a copy is held, this branch alone decides the ending, so an answered write does
        // not expire. With a floor of 100 ms, a copy held at 2000 is accepted at 2100, or at the
        // deadline if that is sooner.
        if (current_.writeCopyHeld &&
            (now >= current_.copyHeldAt + quietFloorMs() || now >= deadline_)) {
            // Nothing followed the copy: it was the sensor's.
            current_.writeCopyHeld = false;
            if (echo_ == Echo::Unknown)
                echo_ = Echo::Silent;
            Outcome outcome{Outcome::Kind::Answered, current_.heldCopy};
            // Measured when the copy came, so the time spent holding it is not counted as the
            // sensor's.
            outcome.responseMs = current_.heldResponse;
            answered(std::move(outcome), now);
        } else if (!current_.writeCopyHeld && now >= deadline_) {
            expire(now);
        }
        break;
    case State::Listening:
        if (now >= std::min(silenceFrom_ + silence_, holdLimit_))
            endListening();
        break;
    case State::Quiet:
        if (now >= std::min(silenceFrom_ + silence_, holdLimit_)) {
            reportLeftover();
            // The quiet ran its full length, so the request is not added to unanswered_ as it is
            // when nextWrite() cuts the quiet short.
            state_ = State::Idle;
        }
        break;
    }
    flush();
}

std::optional<Ms> Road::writableAt() const {
    if (!open_ || writing_ || queue_.empty())
        return std::nullopt;
    const Frame& next = queue_.front().request.frame;
    if (state_ == State::Idle || (state_ == State::Quiet && !mistakable(next))) {
        // Waiting for an unanswered request's late answer is a quiet, not a gap.
        const Ms free = lineFreeAt();
        // Gives a time when just the frame gap remains. If a late answer is still awaited the
        // result is empty, and wakeAt() gives the time instead.
        return clearOfLateAnswers(next, free) > free ? std::nullopt : std::optional<Ms>(free);
    }
    return std::nullopt;
}

std::optional<Ms> Road::wakeAt() const {
    if (writing_)
        return std::nullopt;
    std::optional<Ms> at;
    // Keeps the smallest of the times offered; with none offered, the result stays empty and there
    // is nothing to wake for.
    auto earliest = [&at](Ms t) { at = at ? std::min(*at, t) : t; };
    switch (state_) {
    case State::Idle:
        break;
    case State::Sent:
        earliest(current_.writeCopyHeld ? std::min(deadline_, current_.copyHeldAt + quietFloorMs())
                                        : deadline_);
        break;
    case State::Listening:
    case State::Quiet:
        // The same moment that tick() tests. Taking the shorter span first keeps the huge silence
        // of a whole window out of the sum.
        earliest(
            std::min(silenceFrom_ + std::min(silence_, holdLimit_ - silenceFrom_), holdLimit_));
        break;
    }
    // These conditions mirror those of nextWrite() and must change with them, or the caller would
    // wake with nothing to send or sleep past a request that could go.
    if (open_ && !queue_.empty() &&
        (state_ == State::Idle ||
         (state_ == State::Quiet && !mistakable(queue_.front().request.frame))))
        earliest(clearOfLateAnswers(queue_.front().request.frame, lineFreeAt()));
    return at;
}

} // namespace velmor::road
