/*
 * Tallies how each station of a polled line answers and turns the tallies into a short text after
 * each poll. The caller takes the due stations from round(), reports each request's ending to
 * ended() and the road's events to seen(), then calls endPoll(). endPoll() judges the poll,
 * updates missesInRow and clears the poll fields; round() and condition() read that count
 * afterwards. Notes wait in their station, or in lineNotes_, until an endPoll() collects them.
 */
#include "road/line_health.h"

#include <algorithm>

namespace velmor::road {

// The words carry no full stop, so a caller can build them into its own sentence; endPoll() adds
// one.
std::string damagedWords(bool anotherIsClean) {
    return anotherIsClean
               ? "damaged answers while the other stations answer cleanly: two sensors at one "
                 "address"
               : "damaged answers: two sensors at one address, or wiring";
}

Ms LineHealth::Station::medianMs() const {
    if (timed == 0)
        return -1;
    // Walks the times in ascending order until the running count passes the middle index. With
    // times 10 (once), 20 (twice) and 50 (once), timed is 4 and middle is 1: the count goes 1,
    // then 3, so 20 is returned.
    std::uint64_t passed = 0;
    const std::uint64_t middle = (timed - 1) / 2; // the lower median
    for (const auto& [ms, n] : times) {
        passed += n;
        if (passed > middle)
            return ms;
    }
    return times.rbegin()->first;
}

Ms LineHealth::Station::slowestMs() const {
    return times.empty() ? -1 : times.rbegin()->first;
}

LineHealth::LineHealth(std::vector<std::uint8_t> stations) {
    for (const std::uint8_t s : stations) {
        Station station;
        station.station = s;
        stations_.push_back(std::move(station));
    }
}

LineHealth::Station* LineHealth::find(std::uint8_t station) {
    for (Station& s : stations_)
        if (s.station == station)
            return &s;
    return nullptr;
}

const LineHealth::Station* LineHealth::station(std::uint8_t station) const {
    return const_cast<LineHealth*>(this)->find(station);
}

std::vector<std::uint8_t> LineHealth::round() {
    std::vector<std::uint8_t> due;
    // Each call advances the skip counts, so call it once per round. A backed-off station last
    // asked with skipped at 0 is passed over while the count goes 1 to 9; the tenth call makes it
    // 10 and asks it again.
    for (Station& s : stations_) {
        // Alone on the line, a station keeps no other waiting.
        if (stations_.size() > 1 && s.backedOff() && ++s.skipped < kBackOffRounds)
            continue;
        s.skipped = 0;
        due.push_back(s.station);
    }
    return due;
}

void LineHealth::ended(std::uint8_t station, Outcome::Kind kind, Ms responseMs) {
    Station* s = find(station);
    // A poll whose requests were all cancelled or lost keeps pollRequests at 0, so endPoll()
    // counts it neither as missed nor as heard.
    if (!s || kind == Outcome::Kind::Cancelled || kind == Outcome::Kind::LineLost)
        return;
    ++s->counts.requests;
    ++s->pollRequests;
    switch (kind) {
    case Outcome::Kind::Answered:
        ++s->counts.answers;
        s->pollHeard = true;
        break;
    case Outcome::Kind::Refused:
        ++s->counts.refusals;
        s->pollHeard = true;
        break;
    case Outcome::Kind::NoAnswer:
        ++s->counts.noAnswers;
        break;
    case Outcome::Kind::Damaged:
        ++s->counts.damaged;
        // Damaged bytes still prove that something is there, so they end a run of misses.
        s->pollHeard = true;
        s->pollDamaged = true;
        break;
    case Outcome::Kind::LineLost:
    case Outcome::Kind::Cancelled:
        break;
    }
    if (responseMs >= 0 && (kind == Outcome::Kind::Answered || kind == Outcome::Kind::Refused)) {
        ++s->times[responseMs];
        ++s->timed;
    }
}

void LineHealth::note(std::uint8_t station, std::string text) {
    // A station not on the line has no list of its own. A text already waiting is not added twice,
    // however often its cause repeats before endPoll().
    std::vector<std::string>& notes = find(station) ? find(station)->notes : lineNotes_;
    if (std::find(notes.begin(), notes.end(), text) == notes.end())
        notes.push_back(std::move(text));
}

void LineHealth::seen(const Event& event) {
    if (event.kind != Event::Kind::Frame || event.bytes.empty())
        return;
    const std::uint8_t from = event.bytes[0];
    const std::string who = "station " + std::to_string(from);
    switch (event.role) {
    case FrameRole::Late: {
        const std::uint8_t asked = event.request.empty() ? from : event.request[0];
        Station* s = find(asked);
        if (!s)
            return;
        ++s->counts.late;
        if (event.responseMs >= 0) {
            ++s->times[event.responseMs];
            ++s->timed;
        }
        // Counts for the poll under way only once one of its requests has ended. A late answer
        // that comes between polls leaves pollHeard alone, so the next poll is judged by what it
        // hears itself.
        s->pollHeard = s->pollHeard || s->pollRequests > 0; // slow, not gone
        note(asked,
             "an answer came late, " + std::to_string(event.responseMs) + " ms after its request.");
        return;
    }
    case FrameRole::OtherStation:
        if (!event.request.empty())
            note(event.request[0], who + " answered the request to station " +
                                       std::to_string(event.request[0]) +
                                       ": a sensor answers for another station.");
        return;
    case FrameRole::Unrequested:
    case FrameRole::NotAnAnswer:
        note(from, who + " talks on its own between polls (auto-send on?).");
        return;
    case FrameRole::Reply:
    case FrameRole::Exception:
    case FrameRole::AdapterEcho:
    case FrameRole::AnotherAnswer:
        return;
    }
}

bool LineHealth::anotherIsClean(std::uint8_t station) const {
    return std::any_of(stations_.begin(), stations_.end(), [station](const Station& s) {
        // Judged over the whole count, not this poll: a single damaged answer at any time rules a
        // station out.
        return s.station != station && s.counts.answers > 0 && s.counts.damaged == 0;
    });
}

std::string LineHealth::endPoll(std::uint8_t station) {
    Station* s = find(station);
    if (!s)
        return {};
    std::vector<std::string> notes;
    const bool alone = stations_.size() == 1;
    if (s->pollRequests > 0) {
        if (!s->pollHeard) {
            ++s->missesInRow;
            // Equality gives the change to slow polling its own note at the third miss; the fourth
            // and later ones take the branch below.
            if (!alone && s->missesInRow == kMissesBeforeBackOff)
                notes.push_back("no answer " + std::to_string(kMissesBeforeBackOff) +
                                " times in a row: asked once every " +
                                std::to_string(kBackOffRounds) +
                                " rounds from now on, so that the others keep their pace.");
            else if (!alone && s->backedOff())
                notes.push_back("no answer " + std::to_string(s->missesInRow) +
                                " times in a row: asked once every " +
                                std::to_string(kBackOffRounds) + " rounds.");
        } else {
            // Must come before the reset: both the test and the text use the old count.
            if (s->backedOff() && !alone)
                notes.push_back("answers again after " + std::to_string(s->missesInRow) +
                                " missed polls: asked every round again.");
            s->missesInRow = 0;
        }
        if (s->pollDamaged)
            notes.push_back(damagedWords(anotherIsClean(station)) + ".");
        s->lastPollDamaged = s->pollDamaged;
    }
    notes.insert(notes.end(), s->notes.begin(), s->notes.end());
    notes.insert(notes.end(), lineNotes_.begin(), lineNotes_.end());
    s->notes.clear();
    lineNotes_.clear();
    s->pollRequests = 0;
    s->pollHeard = false;
    s->pollDamaged = false;
    std::string text;
    for (const std::string& n : notes)
        text += (text.empty() ? "" : " ") + n;
    return text;
}

LineHealth::Condition LineHealth::condition(std::uint8_t station) const {
    const Station* s = this->station(station);
    if (!s)
        return Condition::Clean;
    // One or two misses give Missed, three give Failing. A damaged poll keeps the station Failing
    // until a later poll with a counted request brings no damage.
    if (s->missesInRow >= kMissesBeforeBackOff || s->lastPollDamaged)
        return Condition::Failing;
    return s->missesInRow > 0 ? Condition::Missed : Condition::Clean;
}

} // namespace velmor::road
