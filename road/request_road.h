// The road of every request on the line, in plain C++ with no I/O and no
// clock of its own: the window's link drives it with its timer and read
// notifier, the command line with the serial layer's blocking wait, tests
// and fuzz targets directly. Whoever drives it tells it what happened
// (a request was submitted, bytes arrived at t, the request was written at
// t, it is now t) and asks it what to do (what to write next, when to wake
// it). It answers each request exactly once with its outcome and reports
// every frame it passed over, with its role, for the monitor and the
// history.
//
// One request is on the line at a time:
//
//   Idle ──write──> Sent ──answer──> Idle
//                     ├──answer to a broadcast──> Listening ──silence──> Idle
//                     ├──response time-out──> Quiet ──silence──> Idle
//                     └──line closed or lost──> Idle
//
//   Idle   Nothing in flight. Frames that come are Unrequested (a sensor in
//          auto-send mode talks on its own); none is an answer.
//   Sent   The request was written. Each frame found in what comes is
//          tested against it: an exact copy of a read is the adapter's echo
//          (and from then on, until the line closes, the first copy of each
//          write too); a frame that does not answer it is passed over with
//          its role; its answer (a reply, or a refusal from the station
//          asked) ends it. Bytes that make no frame before a frame of the
//          request (its answer or its echo) are skipped as noise. A write's
//          copy on a line not yet known to echo or not may be the adapter's:
//          it is reported as the answer at once, but the line is heard a
//          little longer for the sensor's own copy or its refusal before the
//          request ends with one of them.
//   Listening  A broadcast (or a request asking to hear the whole window)
//          was answered: other stations may answer it too. Their answers
//          are AnotherAnswer, never the request's answer, until no byte has
//          come for the wire time of one more answer plus a margin (at most
//          one response time-out), or, to hear the whole window, until the
//          request's response time-out.
//   Quiet  The request had no answer within its response time-out. What
//          comes now is Late, never an answer. The next request goes out at
//          once when no answer to this one could be taken for its answer (it
//          asks another station, or with another function); otherwise the
//          line is left quiet until no byte has come for the quiet interval
//          (half the response time-out, never under the quiet floor), at
//          most one more response time-out. An answer of this one that
//          comes while a later request is in flight is still Late.
//
// Between any two requests the line keeps at least 3.5 characters of
// silence (1.75 ms above 19200 baud).
#pragma once

#include "protocol/answer.h"
#include "protocol/damage.h"
#include "protocol/frames.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmor {

// What a frame received means for the road.
enum class FrameRole {
    Reply,         // the answer of the request in flight
    Exception,     // the station asked refused the request: the answer, nothing to decode
    AdapterEcho,   // the adapter handing back what it sent
    OtherStation,  // an answer shaped frame from a station that was not asked
    NotAnAnswer,   // a frame with a right checksum that does not answer the request
    Unrequested,   // a frame while no request is in flight
    AnotherAnswer, // another station answering a broadcast already answered
    Late,          // an answer of a request that had already gone unanswered
};

} // namespace velmor

namespace velmor::road {

// Milliseconds of the driver's monotonic clock.
using Ms = std::int64_t;
using RequestId = std::uint64_t;

// How a request ended.
struct Outcome {
    enum class Kind {
        Answered,  // frame is the answer
        Refused,   // frame is the station's exception; code says why
        NoAnswer,  // nothing answered within the response time-out
        Damaged,   // bytes came but made no answer: frame holds them, damage says how
        LineLost,  // the line failed or went away
        Cancelled, // the line was closed, or the request dropped, before it ended
    };
    Outcome() = default;
    explicit Outcome(Kind k, Frame f = {}, std::uint8_t c = 0)
        : kind(k), frame(std::move(f)), code(c) {}

    Kind kind = Kind::NoAnswer;
    Frame frame;
    std::uint8_t code = 0;
    Damage damage;
    // A broadcast, or a request heard for its whole window: the answers
    // of every further station in the order they came (replies and
    // refusals), and whether bytes that made no frame came too.
    std::vector<Frame> further;
    bool damagedToo = false;
    // From the write to the last byte of the answer; -1 when none came.
    Ms responseMs = -1;

    bool answered() const { return kind == Kind::Answered || kind == Kind::Refused; }
};

using Completion = std::function<void(RequestId, const Outcome&)>;

struct Request {
    Frame frame; // 8 bytes; the checksum is filled in when submitted
    // What asked for it (a button, the trend's poller): one of each source
    // waits in the queue at a time. nullptr: no such limit.
    const void* source = nullptr;
    // Keep hearing answers until the response time-out even after the
    // first (two sensors at one address, every station of a broadcast).
    bool hearWholeWindow = false;
    // The response time-out set outright; unset: from the line's rate.
    std::optional<Ms> timeoutMs;
    // Called once, when the request ends, whatever the ending.
    Completion done;
    // Called at its answer (a reply or a refusal) as soon as it is there,
    // also where the road then listens on for further answers (a broadcast).
    Completion answered;
};

// What the road tells its driver and the views of the line.
struct Event {
    enum class Kind {
        Written,       // request (checksum in) went on the line as wire
        Frame,         // a frame with a right checksum came; role says what it was
        Damaged,       // bytes made no frame: skipped as noise, or left when the request ended
        Expired,       // the request had no answer within timeoutMs; the line is Quiet
        BroadcastOver, // stations answered the request (a broadcast), in order
        Answered,      // the request has its answer (outcome), and may be heard on
        Finished,      // the request ended with outcome
        QueueChanged,  // source's request was queued (queued) or left the queue
    };
    explicit Event(Kind k) : kind(k) {}

    Kind kind;
    RequestId id = 0; // the request in flight (Frame, Damaged), or the one concerned
    Frame request;    // the request concerned, checksum in
    Frame bytes;      // Written: the wire bytes; Frame, Damaged: what came
    FrameRole role = FrameRole::Unrequested;
    // Frame: the request the frame answers (Reply, Exception, AnotherAnswer,
    // Late) and the time since it was written; 0 / -1 otherwise.
    RequestId answers = 0;
    Ms responseMs = -1;
    bool skipped = false; // Damaged: noise before a frame of the request
    Ms timeoutMs = 0;     // Expired
    std::vector<std::uint8_t> stations;
    Outcome outcome;              // Finished
    const void* source = nullptr; // QueueChanged
    bool queued = false;          // QueueChanged
};

// The line the road runs on.
struct Line {
    Line() = default;
    Line(std::int64_t rate, std::int64_t margin = 0) : baud(rate), marginMs(margin) {}

    std::int64_t baud = 9600;
    // Added to every response time-out: a network's round trip (0: local).
    Ms marginMs = 0;
    // The response time-out set outright for every request (the operator's
    // setting); unset: 500 ms, longer where the wire time needs it.
    std::optional<Ms> timeoutMs;
    // The silence kept between frames, in tenths of a character: 35 (3.5
    // characters, 1.75 ms above 19200 baud) and never less.
    int gapCharacterTenths = 35;
};

class Road {
public:
    enum class State { Idle, Sent, Listening, Quiet };
    enum class Place { InTurn, AheadOfQueue };

    // The road keeps at most this many bytes of what came for one request;
    // later bytes are dropped until the next request.
    static constexpr std::size_t kMaxReceived = 32767;

    // sink gets every event, in order, after the call that made it.
    explicit Road(std::function<void(const Event&)> sink = {});

    // The line opened at this rate: what was known about the line before
    // (whether it echoes) is forgotten.
    void open(const Line& line);
    // The rate changed without closing (the same line still).
    void setLine(const Line& line) { line_ = line; }
    const Line& line() const { return line_; }
    // The line closed (lost: it failed or went away): the request in
    // flight and those queued end, Cancelled (or LineLost).
    void close(bool lost = false);
    bool isOpen() const { return open_; }

    // Queues a request (its checksum filled in); a request ahead of the
    // queue goes before those waiting (the baud search's probe, which has
    // its step's time only). Returns 0 without queueing when one of the
    // same source already waits, or the line is closed (then it ends at
    // once, Cancelled).
    RequestId submit(Request request, Place place = Place::InTurn);
    bool isQueued(const void* source) const;
    std::size_t queuedCount() const { return queue_.size(); }
    // The requests waiting end, Cancelled.
    void dropQueued();

    // The wire bytes of the next request when it may go out now; the driver
    // writes them and then calls written(), or writeFailed().
    std::optional<Frame> nextWrite(Ms now);
    void written(Ms now);
    void writeFailed();
    // Bytes came from the line.
    void received(std::span<const std::uint8_t> bytes, Ms now);
    // Time has passed: time-outs and silences end.
    void tick(Ms now);
    // When the driver must call tick() (or nextWrite()) next; nullopt:
    // not before something happens.
    std::optional<Ms> wakeAt() const;
    // When the request at the head of the queue goes out if nothing comes
    // meanwhile, where it waits only for the line's silence between frames
    // (not for an answer, a broadcast's others or a quiet interval).
    std::optional<Ms> writableAt() const;

    State state() const { return state_; }
    // The request in flight (or the last one written), checksum included.
    const Frame& lastRequest() const { return current_.frame; }
    RequestId lastRequestId() const { return current_.id; }
    // Whether this line hands back what it sends (seen since it opened).
    bool lineEchoes() const { return echo_ == Echo::Echoes; }
    // Bytes dropped because the buffer of one request was full (since start).
    std::uint64_t droppedBytes() const { return dropped_; }
    // Bytes received since the request in flight was written.
    const std::vector<std::uint8_t>& received() const { return buffer_; }

    // Response time-out of a request of these many bytes and answer bytes
    // on a line: its setting, else the larger of 500 ms and their wire time
    // plus 100 ms, and the line's margin.
    static Ms responseTimeoutMs(const Line& line, std::size_t requestBytes,
                                std::size_t answerBytes);
    // Response time-out of a request on this line.
    Ms responseTimeoutMs(const Request& request) const;
    Ms responseTimeoutMs(std::span<const std::uint8_t> request) const;
    // The quiet interval after an unanswered request of this time-out.
    Ms quietIntervalMs(Ms timeoutMs) const;
    // The shortest quiet the line is ever asked for: 100 ms, or 3.5
    // characters where that is longer (below 350 baud).
    Ms quietFloorMs() const;
    // Silence between two frames: 3.5 characters, 1.75 ms above 19200, or
    // the line's longer setting.
    Ms frameGapMs() const;

private:
    enum class Echo { Unknown, Echoes, Silent };
    struct InFlight {
        RequestId id = 0;
        Frame frame;
        Request request;
        Ms writtenAt = 0;
        Ms timeout = 0;
        bool broadcastLike = false;
        bool readCopySeen = false;
        bool writeCopyHeld = false; // a write's copy, perhaps the adapter's, waits
        Ms copyHeldAt = 0;
        Frame heldCopy;
        Ms heldResponse = -1;
        std::optional<Outcome> answer;      // Listening: the first answer
        std::vector<std::uint8_t> stations; // stations that answered
    };
    struct Waiting {
        RequestId id;
        Request request;
        bool reported; // its QueueChanged(queued) went out
    };
    // An unanswered request whose late answer could still come.
    struct Unanswered {
        RequestId id;
        Frame frame;
        Ms writtenAt;
        Ms quietFrom; // its quiet interval counts from then, or from the last byte after
        Ms quiet;     // that interval
        Ms until;     // its late answer is looked for until then
    };

    void post(Event event, Completion done = {});
    void flush();
    void finish(InFlight& flight, Outcome outcome);
    void reportLeftover();
    void endListening();
    void expire(Ms now);
    void hold(State state, Ms silence, Ms limit, Ms now);
    void frameFound(std::span<const std::uint8_t> frame, Ms now);
    void frameEvent(const Frame& frame, FrameRole role, RequestId answers, Ms now);
    bool belongs(std::span<const std::uint8_t> frame) const;
    bool mistakable(const Frame& next) const;
    // When a request may go out for the unanswered ones before it whose
    // late answer it could take for its own (now: at once).
    Ms clearOfLateAnswers(const Frame& next, Ms now) const;
    RequestId lateFor(std::span<const std::uint8_t> frame) const;
    void tellAnswer(const Outcome& outcome);
    void answered(Outcome outcome, Ms now);
    Ms lineFreeAt() const;

    std::function<void(const Event&)> sink_;
    struct Pending {
        Event event;
        Completion done; // Finished: the request's own completion, called after the sink
    };
    std::deque<Pending> events_;
    bool flushing_ = false;

    Line line_;
    bool open_ = false;
    State state_ = State::Idle;
    Echo echo_ = Echo::Unknown;
    InFlight current_;
    bool writing_ = false; // nextWrite() gave the bytes; written() not yet called
    std::deque<Waiting> queue_;
    std::vector<Unanswered> unanswered_;
    RequestId nextId_ = 1;

    std::vector<std::uint8_t> buffer_; // what came since the request in flight was written
    FrameFinder finder_;
    std::uint64_t dropped_ = 0;

    Ms silence_ = 0;     // Listening, Quiet: the silence that ends them
    Ms silenceFrom_ = 0; // Listening, Quiet: the silence counts from then
    Ms holdLimit_ = 0;   // Listening, Quiet: they end by then at the latest
    static constexpr Ms kLongAgo = -(Ms(1) << 40);
    Ms lastByte_ = kLongAgo;      // when the last byte came
    Ms deadline_ = 0;             // Sent: the response time-out; held write copy: its end
    Ms lineBusyUntil_ = kLongAgo; // the last frame written has left the wire by then
};

} // namespace velmor::road
