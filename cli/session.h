// One request on the line and the frame that answers it, as the command
// line's every command makes them.
#pragma once

#include "protocol/damage.h"
#include "protocol/frames.h"
#include "road/request_road.h"
#include "serial/device.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmor::cli {

// The clock and Ctrl-C of the serial layer, which the commands wait with.
using serial::catchInterrupts;
using serial::interrupted;
using serial::monotonicMs;
using serial::sleepUntil;

struct Answer {
    enum Kind {
        Reply,       // the answer to the request
        Exception,   // the station refused it; code says why
        NoAnswer,    // nothing that answers it before the time-out
        Damaged,     // bytes came, but no valid frame: damage says how
        LineFailed,  // the device failed or went away
        Interrupted, // Ctrl-C
    };
    Answer() = default;
    Answer(Kind k, Frame f = {}, std::uint8_t c = 0) : kind(k), frame(std::move(f)), code(c) {}

    Kind kind = NoAnswer;
    Frame frame; // Reply and Exception: the frame; Damaged: the bytes
    std::uint8_t code = 0;
    Damage damage; // Damaged: what is wrong with the bytes
    // A broadcast: the answers of every further station, in the order they
    // came (replies and refusals), and whether damaged bytes came too.
    std::vector<Frame> more;
    bool damagedToo = false;
    // The road's request and its ending: the request's id (a late answer
    // names it), the wait it was given, and the time from the write to the
    // answer's last byte (-1: none came).
    road::RequestId id = 0;
    std::int64_t timeoutMs = 0;
    std::int64_t responseMs = -1;
    // NoAnswer: what came instead, when something did (the first of it):
    // bytes the transport did not take as a frame (serial/device.h), or
    // another station's answer.
    std::optional<serial::NotTaken> cameInstead;

    bool ok() const { return kind == Reply; }
    bool answered() const { return kind == Reply || kind == Exception; }
};

// The command line's end of the request road (road/request_road.h): each
// ask() submits one request and drives the road with the serial layer's
// blocking wait until the request has ended. The road holds every rule of
// the line (echo, noise, the quiet after an unanswered request, a
// broadcast's further answers); this only moves bytes and traces them.
class Session {
public:
    // verbose: every frame in hex on that stream (nullptr: quiet).
    // timeoutMs: the wait for each answer; unset: the usual time-out grown
    // by the wire time of request and answer at the line's rate.
    Session(serial::Device& line, std::FILE* verbose, std::optional<std::int64_t> timeoutMs);

    // The clock the road is given: the serial layer's, or a test's own
    // (with a device that waits on the same clock).
    using Clock = std::int64_t (*)(void* context);
    void setClock(Clock clock, void* context) {
        clock_ = clock;
        clockContext_ = context;
    }

    // The silence kept between frames, in tenths of a character (35, 3.5
    // characters, at the least).
    void setFrameGap(int characterTenths) { gapTenths_ = characterTenths; }

    // How failures name the device: "COM1 (/dev/ttyUSB0)" or the path.
    void setDeviceName(std::string name) { device_ = std::move(name); }
    const std::string& deviceName() const { return device_; }

    // Completes the checksum, sends the request and waits for its answer.
    // A request to station 0 waits out the whole time-out and collects
    // every station's answer; so does wholeWindow for a request to one
    // station (to see whether two answer at one address). windowMs: this
    // request's wait, before the session's own (a scan's answer window).
    Answer ask(Frame request, bool wholeWindow = false,
               std::optional<std::int64_t> windowMs = std::nullopt);

    // Hears the line for this long with nothing asked, for late answers
    // (told the listener). False when Ctrl-C or a failure of the line ended it.
    bool listen(std::int64_t forMs);

    // Told every event of the road, after the trace: a late answer (with
    // the id of the request it answers), frames from stations not asked,
    // frames while nothing was asked. Also of what comes between asks, as
    // the next ask takes it in.
    using Listener = std::function<void(const road::Event&)>;
    void setListener(Listener listener) { listener_ = std::move(listener); }

    // Waits until untilMs on the session's clock with nothing asked; what
    // comes meanwhile is the road's to judge (a late answer, a sensor
    // talking on its own). False when Ctrl-C ended the wait or the line failed.
    bool pause(std::int64_t untilMs);
    // The session's clock: the serial layer's, or the one set.
    std::int64_t now() const { return clock_ ? clock_(clockContext_) : monotonicMs(); }

    std::int64_t timeoutFor(const Frame& request) const;
    serial::Device& line() { return line_; }
    const serial::Device& line() const { return line_; }

private:
    void trace(const char* what, std::span<const std::uint8_t> bytes);
    void onEvent(const road::Event& event);
    void traceEvent(const road::Event& event);
    // Drives the road until the request submitted has its outcome.
    Answer wait(std::optional<road::Outcome>& outcome);
    // Feeds the road what has come without waiting; false when the line failed.
    bool takeWaiting();
    // After each read of the line: what a transport with its own framing
    // received (traced), and what it did not take, traced and kept as what
    // came instead of the answer while a request is in flight.
    void afterRead();
    void cameInstead(serial::NotTaken note);
    void traceNotTaken(const serial::NotTaken& note);

    serial::Device& line_;
    std::FILE* verbose_;
    std::optional<std::int64_t> timeoutMs_;
    std::string device_;

    road::Road road_;
    Clock clock_ = nullptr;
    void* clockContext_ = nullptr;
    std::uint32_t openRate_ = 0;
    int gapTenths_ = 35;
    road::Line roadLine() const;
    // The damaged bytes an outcome already showed, not shown again when
    // the road reports them left over.
    Frame shownDamaged_;
    Listener listener_;
    std::int64_t expiredAfterMs_ = 0; // the wait of the request that last went unanswered
    std::optional<serial::NotTaken> cameInstead_; // for the request in flight
};

// "01 03 00 00 00 01 84 0A"
std::string hexText(std::span<const std::uint8_t> bytes);

// The line's rate as a message says it: "9600 baud", or "the server's rate"
// where a serial server or gateway keeps its own.
std::string rateText(const serial::Device& line);

// What went wrong, for standard error: "station 1 did not answer within
// 500 ms at 9600 baud on /dev/ttyUSB0." or "station 1 refused: exception 02:
// illegal data address."
std::string failureText(const Answer& answer, const Frame& request, const Session& session);

} // namespace velmor::cli
