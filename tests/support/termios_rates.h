// The standard rates as termios names them, for the test ends of a line.
#pragma once

#include <termios.h>

namespace velmor::test {

struct TermiosRate {
    int rate;
    speed_t speed;
};

inline constexpr TermiosRate kTermiosRates[] = {
    {300, B300},   {600, B600},     {1200, B1200},   {2400, B2400},   {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};

// B0 for a rate termios has no name for.
inline speed_t speedOf(int rate) {
    for (const TermiosRate& r : kTermiosRates)
        if (r.rate == rate)
            return r.speed;
    return B0;
}

// 0 for a speed not in the table.
inline int rateOf(speed_t speed) {
    for (const TermiosRate& r : kTermiosRates)
        if (r.speed == speed)
            return r.rate;
    return 0;
}

} // namespace velmor::test
