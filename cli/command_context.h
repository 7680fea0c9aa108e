// What every command of velmor works with: its options, its streams, the
// line and the session on it; and the steps several commands share (open
// the line, the ID at a station, whether an address is free, who answered
// a broadcast).
#pragma once

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/readings.h"
#include "cli/rows.h"
#include "cli/session.h"
#include "commission/line_steps.h"
#include "commission/steps.h"
#include "sensor/value_checks.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::cli {

using commission::kSettleMs;

struct Context {
    const Options& options;
    std::FILE* out;
    std::FILE* err;
    serial::Device& line;
    Session session;

    Context(const Options& o, std::FILE* outStream, std::FILE* errStream, serial::Device& device)
        : options(o), out(outStream), err(errStream), line(device),
          session(line, o.verbose ? errStream : nullptr, o.timeoutMs) {
        session.setFrameGap(o.frameGapTenths);
    }

    void fail(const std::string& message) const {
        std::fprintf(err, "velmor: %s\n", message.c_str());
        std::fflush(err);
    }
};

// Opens --port at the rate; the exit status (Done when open).
int openLine(Context& c, std::uint32_t rate);

// "3", "3 and 7", "3, 7 and 9"
using commission::listText;

// The answer of one station among a broadcast's answers, as its own Answer.
Answer answerOf(const Answer& all, std::size_t i);

// The stations that answered a probe (or any broadcast), each once, in the
// order they came: a reply names its station in the address register too.
std::vector<int> stationsOf(const Answer& answer);

// Whether a value read back is the one written (a choice lives in the low byte).
using commission::sameValue;

std::string valueWithUnit(const Value& value, std::string_view unit);
Cell cellOf(std::string name, const Value& value);

// The sensor's ID at a station, or why there is none.
struct IdAnswer {
    Answer answer;
    std::optional<std::uint32_t> id;
    Frame request;
};
IdAnswer askId(Context& c, std::uint8_t station, bool wholeWindow = false);

// Whether a sensor answers at an address about to be given.
using commission::AddressCheck;
AddressCheck checkFree(Context& c, std::uint8_t address);

// The session as the line commissioning's steps (commission/line_steps.h)
// run on: each request answered at once, so that a step runs to its end in
// runNow(); Ctrl-C tells a request Stopped.
class SessionLine : public commission::StationLine {
public:
    explicit SessionLine(Context& c) : c_(c) {}
    Task<commission::Asked> ask(Frame request, bool wholeWindow = false) override;
    Task<bool> pause(std::int64_t ms) override;
    RateSet setRate(std::uint32_t rate) override;
    bool setsRate() const override { return c_.line.setsRate(); }
    std::uint32_t rate() const override { return setsRate() ? c_.line.line().rate : 0; }
    std::int64_t nowMs() const override { return c_.session.now(); }

private:
    Context& c_;
};

} // namespace velmor::cli
