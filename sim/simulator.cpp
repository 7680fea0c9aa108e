/*
 * Runs the simulated sensors behind a pseudo-terminal in one loop. run() sleeps in ppoll() until
 * bytes, client events or the next deadline arrive; readMaster() cuts bytes into frames,
 * handleFrame() picks the addressed sensors and answerAs() obtains a reply, which schedule() puts
 * in queue_ with its due time. sendDue() writes it, then applies any deferred register write and
 * counts the reply towards a planned hang-up. clients_ counts open client handles, negative
 * meaning unknown, and replies are dropped while it is zero. Once built, others_ must keep its
 * size, because queued pieces point at its sensors.
 */
#include "sim/simulator.h"

#include "protocol/frames.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace velmor::sim {

using namespace std::chrono_literals;

void Logger::line(const std::string& text) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    std::fprintf(out_, "%9.3f %s\n", seconds, text.c_str());
    std::fflush(out_);
}

std::string hexBytes(std::span<const std::uint8_t> bytes) {
    return spacedHex(bytes);
}

namespace {

std::string rateText(const Sensor& sensor) {
    const auto rate = sensor.baudRate();
    return rate ? std::to_string(*rate) : "none";
}

int autoSendPeriodMs(const Options& options) {
    if (options.faults.unsolicitedMs > 0)
        return options.faults.unsolicitedMs;
    const Sensor& s = options.sensor;
    const int seconds = s.read(reg::AutoSendTime) & 0xFF;
    return s.read(reg::AutoSendEnable) == 1 && seconds > 0 ? seconds * 1000 : 0;
}

} // namespace

std::vector<Sensor> sensorsBeside(const Options& options) {
    std::vector<Sensor> others;
    for (std::size_t k = 0; k < options.moreStations.size(); ++k) {
        // Each further sensor copies the first one's registers, so rate, offsets and readings
        // start equal; with a first ID of 100, stations 5 and 7 get IDs 101 and 102.
        Sensor other = options.sensor;
        other.write(reg::StationAddress, options.moreStations[k]);
        other.setDeviceId(options.sensor.deviceId() + static_cast<std::uint32_t>(k + 1));
        others.push_back(other);
    }
    return others;
}

// A given seed makes drift and noise repeatable; the XOR then gives the noise generator a
// different seed from the drift's.
Simulator::Simulator(Options options, Pty pty, Logger& log)
    : options_(std::move(options)), pty_(std::move(pty)), log_(log), sensor_(options_.sensor),
      drift_(options_.sensor, options_.seed.value_or(std::random_device{}())),
      noiseRng_(options_.seed.value_or(std::random_device{}()) ^ 0x5EED) {
    others_ = sensorsBeside(options_);
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ >= 0 &&
        inotify_add_watch(inotify_, pty_.slavePath.c_str(), IN_OPEN | IN_CLOSE) >= 0) {
        // The slave handle in pty_ was opened before the watch was added, so it is not counted as
        // a client.
        clients_ = 0;
    } else {
        log_.line(std::string("cannot watch the slave for clients (") + std::strerror(errno) +
                  "): unsolicited frames go out whether or not a client listens");
        if (inotify_ >= 0)
            close(inotify_);
        inotify_ = -1;
    }
}

// Pty does not close its descriptors itself, so this object owns them; hangUp() sets them to -1,
// which prevents a second close here.
Simulator::~Simulator() {
    if (inotify_ >= 0)
        close(inotify_);
    if (pty_.master >= 0)
        close(pty_.master);
    if (pty_.slave >= 0)
        close(pty_.slave);
}

// Compares against the first sensor only and returns an empty string on a match, so readMaster()
// checks the others itself.
std::string Simulator::lineMismatch(const std::optional<LineSettings>& line) const {
    if (!line)
        return "line settings unreadable";
    const auto rate = sensor_.baudRate();
    if (!rate)
        return "baud index " + std::to_string(sensor_.read(reg::BaudIndex)) + " has no rate";
    if (line->rate != *rate)
        return "rate " + std::to_string(line->rate) + " != " + std::to_string(*rate);
    // Parity and data bits are not compared: a pseudo-terminal always reports 8N.
    return {};
}

// Earliest moment at which run() has something to do without new input; nullopt lets ppoll() wait
// indefinitely.
std::optional<Clock::time_point> Simulator::nextWake() const {
    std::optional<Clock::time_point> wake;
    auto consider = [&](Clock::time_point t) {
        if (!wake || t < *wake)
            wake = t;
    };
    if (!queue_.empty())
        consider(queue_.front().due);
    if (auto d = assembler_.deadline())
        consider(*d);
    if (!options_.steady)
        consider(nextDrift_);
    if (unsolicitedPeriodMs_ > 0)
        consider(nextUnsolicited_);
    // A client draining its input raises no event watched here, so a pending hang-up is polled
    // about every 5 ms.
    if (hangupSentAt_)
        consider(Clock::now() + 5ms);
    if (masterIdleUntil_ > Clock::now())
        consider(masterIdleUntil_);
    return wake;
}

int Simulator::run(const volatile std::sig_atomic_t& stop, const sigset_t& waitMask) {
    const auto start = Clock::now();
    nextDrift_ = start + std::chrono::milliseconds(options_.driftIntervalMs);
    log_.line("sensor: station " + std::to_string(sensor_.station()) + ", baud index " +
              std::to_string(sensor_.read(reg::BaudIndex)) + " (" + rateText(sensor_) + "), on " +
              pty_.slavePath);

    while (!stop && !hungUp_) {
        const auto now = Clock::now();
        // Auto-send may be switched on or off by a write at any time.
        if (const int period = autoSendPeriodMs(options_); period != unsolicitedPeriodMs_) {
            unsolicitedPeriodMs_ = period;
            nextUnsolicited_ = now + std::chrono::milliseconds(period);
        }

        pollfd fds[2];
        nfds_t count = 0;
        const bool watchMaster = now >= masterIdleUntil_;
        if (watchMaster)
            fds[count++] = {pty_.master, POLLIN, 0};
        // The index is 0 while the master is left out and 1 otherwise, so the later revents test
        // must use it.
        const nfds_t inotifyIndex = count;
        if (inotify_ >= 0)
            fds[count++] = {inotify_, POLLIN, 0};

        timespec timeout{};
        timespec* timeoutPtr = nullptr;
        if (const auto wake = nextWake()) {
            const auto wait = std::max<Clock::duration>(*wake - now, Clock::duration::zero());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
            timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            timeoutPtr = &timeout;
        }
        // waitMask applies only during the wait, atomically, so a stop signal that the caller
        // keeps blocked elsewhere cannot arrive unseen between testing stop and going to sleep.
        const int ready = ppoll(fds, count, timeoutPtr, &waitMask);
        if (ready < 0 && errno != EINTR) {
            log_.line(std::string("poll: ") + std::strerror(errno));
            return 1;
        }
        if (stop)
            break;
        // A fresh time is taken after sleeping, so deadlines reached meanwhile are served in this
        // turn, and a reply scheduled without delay can go out in the same turn.
        const auto after = Clock::now();
        if (ready > 0) {
            // Bytes first: a client may have written just before it closed.
            if (watchMaster && fds[0].revents)
                readMaster(after);
            if (inotify_ >= 0 && (fds[inotifyIndex].revents & POLLIN))
                readClientEvents();
        }
        for (const auto& piece : assembler_.expire(after))
            log_.line("junk " + hexBytes(piece.bytes) + " (incomplete, gap passed)");
        sendDue(after);
        if (!options_.steady && after >= nextDrift_) {
            drift_.step(sensor_);
            nextDrift_ = after + std::chrono::milliseconds(options_.driftIntervalMs);
        }
        if (unsolicitedPeriodMs_ > 0 && after >= nextUnsolicited_) {
            sendUnsolicited(after);
            nextUnsolicited_ = after + std::chrono::milliseconds(unsolicitedPeriodMs_);
        }
        // After the reply that reaches hangupAfter, the line stays up until the client has read
        // everything: input drained after 8 ms still means waiting until 20 ms, and a client that
        // never reads is cut off after 1 s.
        if (hangupSentAt_) {
            int unread = 0;
            if (ioctl(pty_.slave, FIONREAD, &unread) != 0)
                unread = 0;
            if ((unread == 0 && after - *hangupSentAt_ >= 20ms) || after - *hangupSentAt_ >= 1s)
                hangUp();
        }
    }
    if (!hungUp_)
        log_.line("stopped");
    return 0;
}

void Simulator::readClientEvents() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = read(inotify_, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_Q_OVERFLOW) {
                // Lost events make the count unreliable for good, so it stays at -1, which the
                // test for zero in sendDue() treats as a client being present.
                clients_ = -1;
                log_.line("lost count of clients: taking the port as open from now on");
            } else if (clients_ < 0) {
                // Count lost: every frame goes out.
            } else if (event->mask & IN_OPEN) {
                ++clients_;
                log_.line("client opened the port (" + std::to_string(clients_) + " open)");
            } else if (event->mask & IN_CLOSE) {
                clients_ = std::max(0, clients_ - 1);
                log_.line("client closed the port (" + std::to_string(clients_) + " open)");
                if (clients_ == 0) {
                    // Nobody reads what is left: a closed serial port drops it.
                    int unread = 0;
                    if (ioctl(pty_.slave, FIONREAD, &unread) == 0 && unread > 0)
                        log_.line("discarded " + std::to_string(unread) + " unread bytes");
                    // The simulator's own slave handle keeps the terminal alive, so without this
                    // flush the next client would receive bytes meant for the previous one.
                    tcflush(pty_.slave, TCIFLUSH);
                }
            }
            // Events vary in length: a name of event->len bytes may follow the header, so the next
            // one starts after both.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void Simulator::readMaster(Clock::time_point now) {
    std::uint8_t buffer[512];
    for (;;) {
        const ssize_t n = read(pty_.master, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n <= 0) {
            // No slave end open (EIO) or a hang-up: wait and look again.
            if (!masterTroubleLogged_)
                log_.line(std::string("line: ") + (n == 0 ? "end of file" : std::strerror(errno)) +
                          " on the master, polling again");
            masterTroubleLogged_ = true;
            // Skipping the master for 50 ms keeps ppoll() from returning at once, over and over,
            // while the condition lasts; the message appears once until a read succeeds.
            masterIdleUntil_ = now + 50ms;
            return;
        }
        masterTroubleLogged_ = false;
        const std::span<const std::uint8_t> bytes(buffer, static_cast<std::size_t>(n));
        if (options_.faults.echo) {
            // The adapter hears itself whatever the sensor makes of the bytes.
            const Bytes echo(bytes.begin(), bytes.end());
            if (writeMaster(echo))
                log_.line("echo " + hexBytes(echo));
        }
        const auto line = readLineSettings(pty_.master);
        std::string mismatch = lineMismatch(line);
        for (const Sensor& other : others_)
            if (line && other.baudRate() == line->rate)
                mismatch.clear(); // another sensor on the line listens at this rate
        if (!mismatch.empty()) {
            // Bytes gathered before the mismatch must not be joined to ones that arrive after the
            // line matches again.
            const Bytes pending = assembler_.clear();
            if (!pending.empty())
                log_.line("junk " + hexBytes(pending) + " (line changed)");
            log_.line("ignored: " + mismatch + ": " + hexBytes(bytes));
            continue;
        }
        // line holds a value here: without one lineMismatch() returns text, and the loop above
        // clears it only when line is set.
        assembler_.setGap(interFrameGap(line->rate, line->bitsPerChar()));
        for (const auto& piece : assembler_.feed(bytes, now)) {
            if (piece.frame)
                handleFrame(piece.bytes, *line, now);
            else
                log_.line("junk " + std::to_string(line->rate) + " " + hexBytes(piece.bytes));
        }
    }
}

void Simulator::handleFrame(const Bytes& frame, const LineSettings& line, Clock::time_point now) {
    log_.line("rx " + std::to_string(line.rate) + " " + hexBytes(frame));
    std::string stations = std::to_string(sensor_.station());
    for (const Sensor& other : others_)
        stations += "," + std::to_string(other.station());
    bool taken = false;
    // A sensor must match both the station and the rate, since sensors may have moved to different
    // rates. More than one can match, and each then goes through answerAs() on its own.
    auto take = [&](Sensor& sensor) {
        if (!addressedTo(sensor, frame[0]) || sensor.baudRate() != line.rate)
            return;
        taken = true;
        answerAs(sensor, frame, line, now);
    };
    take(sensor_);
    for (Sensor& other : others_)
        take(other);
    if (!taken)
        log_.line("not answered: for station " + std::to_string(frame[0]) + ", this is " +
                  stations);
}

void Simulator::answerAs(Sensor& sensor, const Bytes& frame, const LineSettings& line,
                         Clock::time_point now) {
    // The file is looked up for each frame, so silence can be switched on and off during a run.
    // Returning before respond() leaves the sensor unchanged.
    if (options_.faults.silent || (!options_.faults.silentWhile.empty() &&
                                   access(options_.faults.silentWhile.c_str(), F_OK) == 0)) {
        log_.line("silent: not answered");
        return;
    }
    Response response;
    // respond() is bypassed, so the request is refused without reaching the sensor.
    if (options_.faults.exception) {
        response.reply = exceptionFrame(replyAddress(sensor), frame[1], *options_.faults.exception);
        response.note = "exception fault: code " + std::to_string(*options_.faults.exception);
    } else {
        response = respond(sensor, frame);
    }
    if (!response.note.empty())
        log_.line(response.note);
    if (response.reply.empty())
        return;
    schedule(std::move(response.reply), frame.size(), line, response.deferred, sensor, now);
}

void Simulator::schedule(Bytes reply, std::size_t requestLength, const LineSettings& line,
                         std::optional<DeferredWrite> deferred, Sensor& sensor,
                         Clock::time_point now) {
    std::string what;
    if (options_.faults.badCrc) {
        // Inverting all bits of the last byte makes it differ whatever its value. back() needs a
        // non-empty reply, which answerAs() has checked.
        reply.back() ^= 0xFF;
        what += ", bad crc";
    }
    if (options_.faults.noise > 0) {
        std::uniform_int_distribution<int> byte(1, 255);
        Bytes noisy;
        for (int i = 0; i < options_.faults.noise; ++i)
            noisy.push_back(static_cast<std::uint8_t>(byte(noiseRng_)));
        noisy.insert(noisy.end(), reply.begin(), reply.end());
        reply = std::move(noisy);
        what += ", " + std::to_string(options_.faults.noise) + " noise bytes first";
    }
    auto due = now;
    if (options_.delay)
        due += wireTime(requestLength + reply.size(), line.rate, line.bitsPerChar()) +
               std::chrono::milliseconds(options_.turnaroundMs);
    // sendDue() looks only at the front of the queue, so due times must not decrease along it; a
    // short reply waits behind an earlier one.
    if (!queue_.empty())
        due = std::max(due, queue_.back().due);

    const std::size_t pieces = std::min<std::size_t>(options_.faults.split, reply.size());
    std::size_t at = 0;
    for (std::size_t k = 0; k < pieces; ++k) {
        // The remainder goes to the first pieces: 8 bytes in 3 pieces become 3, 3 and 2.
        const std::size_t size = reply.size() / pieces + (k < reply.size() % pieces ? 1 : 0);
        Outgoing out;
        out.due = due + k * std::chrono::milliseconds(options_.faults.splitPauseMs);
        out.bytes.assign(reply.begin() + at, reply.begin() + at + size);
        out.rate = line.rate;
        out.what = what;
        if (pieces > 1)
            out.what += ", piece " + std::to_string(k + 1) + "/" + std::to_string(pieces);
        out.last = k + 1 == pieces;
        if (out.last)
            out.deferred = deferred;
        out.sensor = &sensor;
        at += size;
        queue_.push_back(std::move(out));
    }
}

bool Simulator::writeMaster(const Bytes& bytes) {
    // The master is non-blocking, so a full buffer gives an error or a short count; the rest is
    // not sent again.
    const ssize_t n = write(pty_.master, bytes.data(), bytes.size());
    if (n == static_cast<ssize_t>(bytes.size()))
        return true;
    log_.line("tx failed: " +
              (n < 0
                   ? std::string(std::strerror(errno))
                   : std::to_string(n) + " of " + std::to_string(bytes.size()) + " bytes written") +
              " (the client is not reading)");
    return false;
}

void Simulator::sendDue(Clock::time_point now) {
    while (!queue_.empty() && queue_.front().due <= now) {
        Outgoing out = std::move(queue_.front());
        queue_.pop_front();
        // Checked at sending time, because the client may have closed the port or changed its
        // speed since the reply was queued.
        const auto line = readLineSettings(pty_.master);
        if (clients_ == 0) {
            log_.line("dropped " + hexBytes(out.bytes) + ": no client has the port open");
        } else if (!line || line->rate != out.rate) {
            log_.line("dropped " + hexBytes(out.bytes) + ": the line changed to " +
                      (line ? std::to_string(line->rate) : "?") + " before the reply");
        } else {
            // The text in what begins with a comma and a space, which substr(2) cuts off: ", bad
            // crc" is logged as (bad crc).
            const std::string suffix = out.what.empty() ? "" : " (" + out.what.substr(2) + ")";
            if (writeMaster(out.bytes))
                log_.line("tx " + hexBytes(out.bytes) + suffix);
        }
        if (!out.last)
            continue;
        // The write takes effect after the reply, even a dropped one. With a deferred change of
        // baud index from 5 to 6, the reply goes out at 9600 and the sensor listens at 19200
        // afterwards.
        if (out.deferred)
            applyDeferred(*out.sensor, *out.deferred);
        ++answered_;
        if (options_.faults.hangupAfter > 0 && answered_ >= options_.faults.hangupAfter &&
            !hangupSentAt_)
            hangupSentAt_ = now;
    }
}

void Simulator::applyDeferred(Sensor& sensor, const DeferredWrite& write) {
    // Built before the write, so with several sensors a change from station 1 to 7 is logged under
    // the old number, as "station 1: station address now 7".
    const std::string who =
        others_.empty() ? std::string() : "station " + std::to_string(sensor.station()) + ": ";
    sensor.write(write.address, write.value);
    if (write.address == reg::StationAddress)
        log_.line(who + "station address now " + std::to_string(sensor.station()));
    else if (write.address == reg::BaudIndex)
        log_.line(who + "baud index now " + std::to_string(sensor.read(reg::BaudIndex)) + " (" +
                  rateText(sensor) + ")");
}

void Simulator::sendUnsolicited(Clock::time_point) {
    std::string skip;
    if (clients_ == 0)
        skip = "no client has the port open";
    else if (const std::string mismatch = lineMismatch(readLineSettings(pty_.master));
             !mismatch.empty())
        skip = mismatch;
    // Logs only when the reason changes, so a held period adds one line instead of one per frame;
    // run() keeps the timer going meanwhile.
    if (skip != unsolicitedSkip_) {
        log_.line(skip.empty() ? "unsolicited frames resumed" : "unsolicited frames held: " + skip);
        unsolicitedSkip_ = skip;
    }
    if (!skip.empty())
        return;
    const Bytes frame = unsolicitedFrame(sensor_);
    if (writeMaster(frame))
        log_.line("tx " + hexBytes(frame) + " (unsolicited)");
}

// Has to come last in a turn of run(), since both descriptors are gone afterwards; hungUp_ then
// ends the loop.
void Simulator::hangUp() {
    close(pty_.master);
    pty_.master = -1;
    close(pty_.slave);
    pty_.slave = -1;
    hungUp_ = true;
    hangupSentAt_.reset();
    log_.line("hang-up: line closed after " + std::to_string(answered_) + " answered requests");
}

} // namespace velmor::sim
