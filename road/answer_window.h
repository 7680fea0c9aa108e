// How long a scan listens to each station for its answer, learnt from the
// answers of this line: the command line's scan and the window's take it
// from here.
//
// Until a sensor has answered, a station is given the wire time of request
// and answer plus 100 ms (the click wait the window gives a sensor); after
// that, three times the slowest answer heard on this line, and never less
// than the wire time plus 20 ms. An answer after its window (the road tells
// it Late, naming its request) still counts and widens the window to fit
// it. A window set outright (--timeout) is kept as it is.
#pragma once

#include "road/request_road.h"

#include <cstddef>
#include <optional>

namespace velmor::road {

class AnswerWindow {
public:
    static constexpr Ms kUnheardMarginMs = 100;
    static constexpr Ms kHeardMultiple = 3;
    static constexpr Ms kHeardFloorMarginMs = 20;

    // line: its rate and a network's round trip (added to every window);
    // fixedMs: the window set outright.
    explicit AnswerWindow(const Line& line, std::optional<Ms> fixedMs = std::nullopt)
        : line_(line), fixed_(fixedMs) {}

    // The window of a request of these many bytes and answer bytes.
    Ms windowMs(std::size_t requestBytes, std::size_t answerBytes) const;
    // The window of this request (checksum included).
    Ms windowMs(std::span<const std::uint8_t> request) const;
    // An answer came this long after its request was written (to its last
    // byte), inside its window or late.
    void heard(Ms responseMs);

    bool heardAny() const { return slowest_ >= 0; }
    // The slowest answer heard; -1 before the first.
    Ms slowestMs() const { return slowest_; }
    bool fixed() const { return fixed_.has_value(); }

private:
    Line line_;
    std::optional<Ms> fixed_;
    Ms slowest_ = -1;
};

} // namespace velmor::road
