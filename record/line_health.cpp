/*
 * Tallies how the requests to each listed station ended and derives from that the stations to ask
 * next, a severity and a note. Outcomes come in through ended(), lateAnswer(), answeredBy() and
 * unrequested(); they are dropped unless list() has entered the station asked first. All of them
 * write to one map of entries, which the queries read. nextRound() also changes state: it uses up
 * the skip count that ended() sets after repeated misses, so it must be called once per round.
 */
#include "record/line_health.h"

#include "protocol/exceptions.h"
#include "protocol/wire_time.h"

#include <algorithm>

namespace velmor {

// ---------------------------------------------------------------------------

std::optional<HealthMs> StationHealth::medianMs() const {
    // Walks the histogram to the middle rank, counted from 0. With 20 ms once, 30 ms twice and 90
    // ms once, count is 4 and rank 1; the 20 ms entry takes one off, rank 0 falls in the next, and
    // the result is 30.
    int count = 0;
    for (const auto& [ms, n] : times)
        count += n;
    if (count == 0)
        return std::nullopt;
    // The lower middle of an even count: a time that was seen.
    int rank = (count - 1) / 2;
    for (const auto& [ms, n] : times) {
        if (rank < n)
            return ms;
        rank -= n;
    }
    return std::nullopt;
}

std::optional<HealthMs> StationHealth::slowestMs() const {
    if (times.empty())
        return std::nullopt;
    // The map is ordered by time, so its last key is the slowest.
    return times.rbegin()->first;
}

int StationHealth::recentCount(Ending ending) const {
    return static_cast<int>(std::count(recent.begin(), recent.end(), ending));
}

// ---------------------------------------------------------------------------

void LineHealth::clear() {
    stations_.clear();
    rounds_ = 0;
}

void LineHealth::list(std::uint8_t station) {
    // A station listed twice keeps its entry and its tallies.
    stations_.try_emplace(station);
}

std::vector<std::uint8_t> LineHealth::stations() const {
    std::vector<std::uint8_t> out;
    for (const auto& [station, entry] : stations_)
        out.push_back(station);
    return out;
}

// The pointer stays good while further stations are listed, since map nodes don't move, but not
// past clear().
const StationHealth* LineHealth::at(std::uint8_t station) const {
    const auto it = stations_.find(station);
    return it == stations_.end() ? nullptr : &it->second.health;
}

void LineHealth::ended(std::uint8_t station, Ending ending, HealthMs responseMs,
                       std::uint8_t refusal) {
    const auto it = stations_.find(station);
    if (it == stations_.end())
        return;
    Entry& e = it->second;
    StationHealth& h = e.health;
    ++h.requests;
    h.recent.push_back(ending);
    // An eleventh ending pushes out the oldest, so recentCount() covers ten requests at most.
    while (h.recent.size() > StationHealth::kRecent)
        h.recent.pop_front();
    switch (ending) {
    case Ending::Answered:
    case Ending::Refused:
    case Ending::Late:
        ++h.answers;
        if (ending == Ending::Refused) {
            ++h.refusals;
            h.lastRefusal = refusal;
        }
        // The late answer also counts as a miss here; lateAnswer() leaves noAnswers alone because
        // the earlier NoAnswer ending has counted it.
        if (ending == Ending::Late)
            ++h.late, ++h.noAnswers;
        // A negative time means none was measured and must stay out of the median.
        if (responseMs >= 0)
            ++h.times[responseMs];
        h.missesInRow = 0;
        e.skip = 0;
        return;
    case Ending::Damaged:
        // Something answered, if not readably: not a silent station.
        ++h.damaged;
        h.missesInRow = 0;
        e.skip = 0;
        return;
    case Ending::NoAnswer:
        ++h.noAnswers;
        // The third miss sets skip to 9: nine rounds pass the station over and the tenth asks it.
        // Another miss then sets 9 again.
        if (++h.missesInRow >= kMissesToBackOff)
            e.skip = kBackOffRounds - 1;
        return;
    }
}

void LineHealth::lateAnswer(std::uint8_t station, HealthMs responseMs) {
    const auto it = stations_.find(station);
    if (it == stations_.end())
        return;
    Entry& e = it->second;
    StationHealth& h = e.health;
    ++h.answers;
    ++h.late;
    if (responseMs >= 0)
        ++h.times[responseMs];
    // Rewrites the newest unanswered request still remembered. If it has already left the last
    // ten, only the totals change.
    const auto last = std::find(h.recent.rbegin(), h.recent.rend(), Ending::NoAnswer);
    if (last != h.recent.rend())
        *last = Ending::Late;
    h.missesInRow = 0;
    e.skip = 0;
}

void LineHealth::answeredBy(std::uint8_t asked, std::uint8_t by) {
    const auto it = stations_.find(asked);
    if (it != stations_.end())
        ++it->second.health.answeredBy[by];
}

void LineHealth::unrequested(std::uint8_t station) {
    const auto it = stations_.find(station);
    if (it != stations_.end())
        ++it->second.health.unrequested;
}

std::vector<std::uint8_t> LineHealth::nextRound() {
    ++rounds_;
    std::vector<std::uint8_t> due;
    for (auto& [station, e] : stations_) {
        // A station that is due keeps skip at 0 until ended() reports its outcome, so the miss
        // itself starts the next pause.
        if (e.health.missesInRow >= kMissesToBackOff && e.skip > 0) {
            --e.skip;
            continue;
        }
        due.push_back(station);
    }
    return due;
}

bool LineHealth::backedOff(std::uint8_t station) const {
    const StationHealth* h = at(station);
    return h && h->missesInRow >= kMissesToBackOff;
}

// Red outranks amber. Endings weigh only while among the last ten, but one answer from another
// station keeps the row amber until clear(). Unrequested frames appear in the note without raising
// the severity.
Severity LineHealth::severity(std::uint8_t station) const {
    const StationHealth* h = at(station);
    if (!h)
        return Severity::Normal;
    if (h->missesInRow >= kMissesToBackOff || h->recentCount(Ending::Damaged) > 0)
        return Severity::Red;
    if (h->recentCount(Ending::NoAnswer) + h->recentCount(Ending::Late) +
            h->recentCount(Ending::Refused) >
        0)
        return Severity::Amber;
    if (!h->answeredBy.empty())
        return Severity::Amber;
    return Severity::Normal;
}

namespace {

std::string times(int n) {
    return n == 1 ? "once" : std::to_string(n) + " times";
}

// Divides by what is really remembered: one miss after four requests reads "1 of the last 4".
std::string ofRecent(int n, const StationHealth& h) {
    return std::to_string(n) + " of the last " + std::to_string(h.recent.size());
}

} // namespace

std::string LineHealth::note(std::uint8_t station) const {
    const StationHealth* h = at(station);
    if (!h)
        return {};
    std::vector<std::string> parts;
    // A backed-off station gets this text instead of the count of missed answers, not both.
    if (h->missesInRow >= kMissesToBackOff)
        parts.push_back("no answer to the last " + std::to_string(h->missesInRow) +
                        " requests: asked once every " + std::to_string(kBackOffRounds) +
                        " rounds");
    else if (const int missed = h->recentCount(Ending::NoAnswer); missed > 0)
        parts.push_back("missed " + ofRecent(missed, *h) + " answers");
    if (const int damaged = h->recentCount(Ending::Damaged); damaged > 0) {
        // Damage at one station while the others answer cleanly is a
        // collision of two answers, not the line.
        bool othersToo = false;
        // The other stations count with all their damage since clear(), this one only with its
        // last ten requests.
        for (const auto& [other, e] : stations_)
            othersToo |= other != station && e.health.damaged > 0;
        parts.push_back("damaged answers (" + ofRecent(damaged, *h) + "): " +
                        (othersToo ? "wiring, termination or noise (other stations too)"
                                   : "two sensors at one address, or wiring"));
    }
    // The slowest time is taken over all answers since the station was listed, not just the late
    // ones.
    if (const int late = h->recentCount(Ending::Late); late > 0)
        parts.push_back("answered late (" + ofRecent(late, *h) + "), slowest " +
                        std::to_string(h->slowestMs().value_or(0)) + " ms");
    if (const int refused = h->recentCount(Ending::Refused); refused > 0)
        parts.push_back("refused " + ofRecent(refused, *h) + ": " + exceptionText(h->lastRefusal));
    for (const auto& [by, n] : h->answeredBy)
        parts.push_back("station " + std::to_string(by) + " answered requests to it (" + times(n) +
                        ")");
    if (h->unrequested > 0)
        parts.push_back(
            "sends on its own between polls (auto-send?): " + std::to_string(h->unrequested) +
            (h->unrequested == 1 ? " frame" : " frames"));
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : "; ") + p;
    return out;
}

} // namespace velmor
