// The health of the sensors of one line, in plain C++ with no Qt and no
// clock: how long a scan listens to a station, what each listed sensor's
// requests came to since the scan, which stations a round of polling asks,
// and the words and severity of each sensor's row. The line view feeds it
// the outcome of every request; it decides nothing about the line itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

using HealthMs = std::int64_t;

// How long a scan listens to each station for its answer: until a sensor
// has answered, the wire time of request and answer plus 100 ms (the
// window's click wait); after that three times the slowest answer seen on
// the line, never less than the wire time plus 20 ms. A late answer widens
// it as any other.
// How one request to a station ended.
enum class Ending { Answered, Refused, NoAnswer, Damaged, Late };

enum class Severity { Normal, Amber, Red };

// One listed sensor's requests since the scan.
struct StationHealth {
    // The row looks back on this many of the station's last requests.
    static constexpr std::size_t kRecent = 10;

    int requests = 0;
    int answers = 0; // replies and refusals, late ones too
    int noAnswers = 0;
    int damaged = 0;
    int refusals = 0;
    int late = 0;        // answers that came after their time-out (also in noAnswers)
    int missesInRow = 0; // requests in a row without any answer, now
    std::uint8_t lastRefusal = 0;
    std::deque<Ending> recent; // the last kRecent endings, oldest first
    // Response times in ms, from writing the request to the answer's last
    // byte, with how often each came: exact median and slowest in little room.
    std::map<HealthMs, int> times;

    // Other stations that answered requests to this one, with how often.
    std::map<std::uint8_t, int> answeredBy;
    int unrequested = 0; // frames it sent while nothing asked it

    std::optional<HealthMs> medianMs() const;
    std::optional<HealthMs> slowestMs() const;
    int recentCount(Ending ending) const;
};

// The listed sensors of a line and the rounds in which they are polled:
// every round asks each sensor in turn, but one that has missed three
// answers in a row only every tenth round, so that a silent station does
// not hold the others up.
class LineHealth {
public:
    static constexpr int kMissesToBackOff = 3;
    static constexpr int kBackOffRounds = 10;

    // Forgets everything: the stations of a new scan, none listed yet.
    void clear();
    // Lists a station found by the scan (its scan request recorded too).
    void list(std::uint8_t station);
    bool listed(std::uint8_t station) const { return stations_.count(station) != 0; }
    std::vector<std::uint8_t> stations() const;
    const StationHealth* at(std::uint8_t station) const;

    // A request to the station ended; responseMs for an answer, -1 else.
    void ended(std::uint8_t station, Ending ending, HealthMs responseMs = -1,
               std::uint8_t refusal = 0);
    // The answer of a request already counted unanswered came after all.
    void lateAnswer(std::uint8_t station, HealthMs responseMs);
    // Station `by` answered a request to `asked`.
    void answeredBy(std::uint8_t asked, std::uint8_t by);
    // The station sent a frame while no request to it was in flight.
    void unrequested(std::uint8_t station);

    // The stations the next round asks, in turn; counts the round.
    std::vector<std::uint8_t> nextRound();
    int rounds() const { return rounds_; }
    // Asked only every kBackOffRounds-th round now.
    bool backedOff(std::uint8_t station) const;

    Severity severity(std::uint8_t station) const;
    // The row's note: why it is amber or red, and what else was seen of the
    // sensor, in words; empty when there is nothing to say.
    std::string note(std::uint8_t station) const;

private:
    struct Entry {
        StationHealth health;
        int skip = 0; // rounds to pass over before it is asked again
    };
    std::map<std::uint8_t, Entry> stations_;
    int rounds_ = 0;
};

} // namespace velmor
