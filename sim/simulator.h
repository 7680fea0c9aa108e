// The simulator's event loop: reads the master end of the pseudo-terminal,
// answers as the sensor, sends scheduled replies and unsolicited frames.
#pragma once

#include "sim/line_settings.h"
#include "sim/modbus_slave.h"
#include "sim/options.h"
#include "sim/pty.h"

#include <csignal>
#include <cstdio>
#include <deque>
#include <random>
#include <string>

namespace velmor::sim {

class Logger {
public:
    explicit Logger(std::FILE* out) : out_(out), start_(Clock::now()) {}
    void line(const std::string& text);

private:
    std::FILE* out_;
    Clock::time_point start_;
};

std::string hexBytes(std::span<const std::uint8_t> bytes);

// The further sensors of --station 3,7 beside the first: copies of it with
// their own station address and the next device IDs.
std::vector<Sensor> sensorsBeside(const Options& options);

class Simulator {
public:
    Simulator(Options options, Pty pty, Logger& log);
    ~Simulator();

    // Serves until `stop` becomes non-zero (signals are let through only while
    // waiting, with `waitMask`) or the line has been hung up. Returns the exit code.
    int run(const volatile std::sig_atomic_t& stop, const sigset_t& waitMask);

private:
    struct Outgoing {
        Clock::time_point due;
        Bytes bytes;
        std::uint32_t rate; // the rate the request came at
        std::string what;   // log suffix
        bool last = true;   // last piece of an answer
        std::optional<DeferredWrite> deferred;
        Sensor* sensor = nullptr; // whose deferred write it is
    };

    std::optional<Clock::time_point> nextWake() const;
    void readMaster(Clock::time_point now);
    void readClientEvents();
    void handleFrame(const Bytes& frame, const LineSettings& line, Clock::time_point now);
    void schedule(Bytes reply, std::size_t requestLength, const LineSettings& line,
                  std::optional<DeferredWrite> deferred, Sensor& sensor, Clock::time_point now);
    void sendDue(Clock::time_point now);
    void sendUnsolicited(Clock::time_point now);
    void applyDeferred(Sensor& sensor, const DeferredWrite& write);
    void answerAs(Sensor& sensor, const Bytes& frame, const LineSettings& line,
                  Clock::time_point now);
    // Why the line cannot carry the sensor's frames now, or empty.
    std::string lineMismatch(const std::optional<LineSettings>& line) const;
    bool writeMaster(const Bytes& bytes);
    void hangUp();

    Options options_;
    Pty pty_;
    Logger& log_;
    Sensor& sensor_;
    // More sensors on the same line (--station 3,7): copies of the first
    // with their own station address and ID; they do not drift.
    std::vector<Sensor> others_;
    FrameAssembler assembler_;
    Drift drift_;
    std::mt19937 noiseRng_;
    std::deque<Outgoing> queue_;

    int inotify_ = -1;
    int clients_ = -1; // -1: unknown (no inotify), always taken as someone listening
    Clock::time_point masterIdleUntil_{};
    bool masterTroubleLogged_ = false;

    Clock::time_point nextDrift_{};
    int unsolicitedPeriodMs_ = 0;
    Clock::time_point nextUnsolicited_{};
    std::string unsolicitedSkip_;

    int answered_ = 0;
    std::optional<Clock::time_point> hangupSentAt_;
    bool hungUp_ = false;
};

} // namespace velmor::sim
