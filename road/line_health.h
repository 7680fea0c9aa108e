// The health of each sensor of a line polled in turn: its counts (requests,
// answers, no answers, damaged answers, refusals, late answers), its
// response times (median, slowest), whom to ask in a round, and the note of
// each poll in words. Plain C++: `velmor watch` and `velmor scan --health`
// keep it, and so can the window's view of the line. It is told what the
// request road says (each request's ending, the frames it passed over) and
// keeps no clock of its own.
//
// Rules:
// - A poll (one or more requests to a station) is missed when nothing at
//   all came to any of its requests. After three missed polls in a row the
//   station is asked once every ten rounds only, so that the others keep
//   their pace; its first answer brings it back to every round. A station
//   alone on the line is asked every round.
// - Damaged answers at a station while another station of the line answers
//   cleanly: two sensors at one address. Damaged with no clean station to
//   compare: two sensors at one address, or wiring.
// - A frame shaped as the answer to a request to one station but from
//   another: that other sensor answers for the station asked.
// - A frame while nothing was asked, or one that answers nothing asked: the
//   sensor it names talks on its own between polls (auto-send).
// - An answer after its request's wait (Late): counted, and its time is one
//   of the station's response times.
// - Condition: Missed after a missed poll, Failing after three in a row or
//   a damaged answer, Clean otherwise.
#pragma once

#include "road/request_road.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velmor::road {

class LineHealth {
public:
    static constexpr int kMissesBeforeBackOff = 3;
    static constexpr int kBackOffRounds = 10;

    struct Counts {
        std::uint64_t requests = 0;
        std::uint64_t answers = 0; // replies in time
        std::uint64_t noAnswers = 0;
        std::uint64_t damaged = 0;
        std::uint64_t refusals = 0;
        std::uint64_t late = 0; // answers after their wait (counted as no answers too)
        // requests = answers + noAnswers + damaged + refusals
    };
    enum class Condition { Clean, Missed, Failing };

    struct Station {
        std::uint8_t station = 0;
        Counts counts;
        int missesInRow = 0;
        bool lastPollDamaged = false;
        bool backedOff() const { return missesInRow >= kMissesBeforeBackOff; }
        // Of every answer heard, late ones included; -1 before the first.
        Ms medianMs() const;
        Ms slowestMs() const;

        // How many answers took each time: exact, and small however long
        // the line is watched (the times an answer takes are few).
        std::map<Ms, std::uint64_t> times;
        std::uint64_t timed = 0;
        // The poll under way.
        int pollRequests = 0;
        bool pollHeard = false; // something came: an answer, a refusal, damaged bytes
        bool pollDamaged = false;
        int skipped = 0; // rounds passed over since it was last asked
        std::vector<std::string> notes;
    };

    explicit LineHealth(std::vector<std::uint8_t> stations = {});

    // Starts a round: the stations to poll in it, in their order. A station
    // backed off is in one round of every kBackOffRounds.
    std::vector<std::uint8_t> round();
    // A request of a poll of the station ended so; responseMs from its
    // outcome (-1: none). Cancelled and lost requests do not count.
    void ended(std::uint8_t station, Outcome::Kind kind, Ms responseMs);
    // Any event of the road: the frames it passed over make notes and late
    // answers.
    void seen(const Event& event);
    // The poll of the station is done: its note, in words, of what this
    // poll and the frames since the last one said ("" when all is well).
    std::string endPoll(std::uint8_t station);

    const Station* station(std::uint8_t station) const;
    const std::vector<Station>& stations() const { return stations_; }
    Condition condition(std::uint8_t station) const;

private:
    Station* find(std::uint8_t station);
    void note(std::uint8_t station, std::string text);
    bool anotherIsClean(std::uint8_t station) const;

    std::vector<Station> stations_;
    std::vector<std::string> lineNotes_; // of stations not polled, for the next poll's note
};

// "damaged answers: two sensors at one address, or wiring", as the scan
// names a station that answers with damaged bytes.
std::string damagedWords(bool anotherIsClean);

} // namespace velmor::road
