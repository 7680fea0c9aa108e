// A line for the request road with a clock of the test's own: the test
// scripts what the far end sends and when, and runs the road as its drivers
// do (write what it gives, wake it when it asks) until a time, in
// milliseconds, without waiting for them.
#pragma once

#include "road/request_road.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace velmor::test {

class FakeLine {
public:
    explicit FakeLine(std::int64_t baud = 9600, road::Ms marginMs = 0)
        : FakeLine(lineOf(baud, marginMs)) {}
    explicit FakeLine(const road::Line& line)
        : road([this](const road::Event& e) { events.push_back(e); }) {
        road.open(line);
    }
    static road::Line lineOf(std::int64_t baud, road::Ms marginMs = 0) {
        road::Line line;
        line.baud = baud;
        line.marginMs = marginMs;
        return line;
    }

    // The far end sends these bytes at time t (several at one time arrive
    // in the order given, each as a piece of its own).
    void at(road::Ms t, Frame bytes) { arrivals.emplace(t, std::move(bytes)); }
    // The far end answers every request written with this, delay after
    // the write (nullptr: nothing).
    using Responder = std::vector<std::pair<road::Ms, Frame>> (*)(const Frame& request);
    void answerWith(Responder r) { responder = r; }

    road::RequestId submit(road::Request request,
                           road::Road::Place place = road::Road::Place::InTurn) {
        request.done = [this](road::RequestId id, const road::Outcome& o) {
            outcomes.emplace_back(id, o);
            finishedAt.push_back(now);
        };
        const road::RequestId id = road.submit(std::move(request), place);
        pump();
        return id;
    }

    // Runs the road until time t: arrivals, wake-ups and writes, in order.
    void runUntil(road::Ms t) {
        for (int spins = 0;; ++spins) {
            // A road that asks to be woken at once for ever is a fault.
            if (spins > 100000)
                std::abort();
            pump();
            road::Ms next = t;
            if (const auto wake = road.wakeAt())
                next = std::min(next, std::max(now, *wake));
            if (!arrivals.empty())
                next = std::min(next, arrivals.begin()->first);
            now = std::max(now, next);
            bool arrived = false;
            while (!arrivals.empty() && arrivals.begin()->first <= now) {
                road.received(arrivals.begin()->second, now);
                arrivals.erase(arrivals.begin());
                arrived = true;
            }
            road.tick(now);
            pump();
            if (now >= t && !arrived && (!road.wakeAt() || *road.wakeAt() > t))
                return;
        }
    }

    // Roles of the frames received, in order.
    std::vector<FrameRole> roles() const {
        std::vector<FrameRole> out;
        for (const road::Event& e : events)
            if (e.kind == road::Event::Kind::Frame)
                out.push_back(e.role);
        return out;
    }

    road::Road road;
    road::Ms now = 0;
    std::vector<road::Event> events;
    std::vector<std::pair<road::RequestId, road::Outcome>> outcomes;
    std::vector<road::Ms> finishedAt;
    std::vector<std::pair<road::Ms, Frame>> writes; // when, what

private:
    void pump() {
        while (const auto bytes = road.nextWrite(now)) {
            writes.emplace_back(now, *bytes);
            road.written(now);
            if (responder)
                for (auto& [delay, answer] : responder(*bytes))
                    arrivals.emplace(now + delay, std::move(answer));
        }
    }

    std::multimap<road::Ms, Frame> arrivals;
    Responder responder = nullptr;
};

} // namespace velmor::test
