// <asm/termbits.h> declares struct termios2 and clashes with <termios.h>, so
// this file is the only one that includes it.
#include "sim/line_settings.h"

#include "serial/posix_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace velmor::sim {

std::optional<LineSettings> readLineSettings(int fd) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return std::nullopt;
    LineSettings s;
    s.rate = tio.c_ospeed;
    switch (tio.c_cflag & CSIZE) {
    case CS5:
        s.dataBits = 5;
        break;
    case CS6:
        s.dataBits = 6;
        break;
    case CS7:
        s.dataBits = 7;
        break;
    default:
        s.dataBits = 8;
    }
    if (tio.c_cflag & PARENB)
        s.parity = (tio.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
    s.stopBits = (tio.c_cflag & CSTOPB) ? 2 : 1;
    return s;
}

bool setRawLine(int fd, const LineSettings& settings) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CBAUD | (CBAUD << IBSHIFT));
    switch (settings.dataBits) {
    case 5:
        tio.c_cflag |= CS5;
        break;
    case 6:
        tio.c_cflag |= CS6;
        break;
    case 7:
        tio.c_cflag |= CS7;
        break;
    default:
        tio.c_cflag |= CS8;
    }
    if (settings.parity != Parity::None)
        tio.c_cflag |= PARENB | (settings.parity == Parity::Odd ? PARODD : 0);
    if (settings.stopBits == 2)
        tio.c_cflag |= CSTOPB;
    // A standard rate by its constant: a program that reads the line back
    // through the classic termios calls (wine's serial port does) fails on
    // BOTHER. 43000 and 56000 have none.
    const unsigned speed = serial::speedConstant(settings.rate);
    const unsigned code = speed ? speed : BOTHER;
    tio.c_cflag |= CREAD | CLOCAL | code | (code << IBSHIFT);
    tio.c_ospeed = settings.rate;
    tio.c_ispeed = settings.rate;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return ioctl(fd, TCSETS2, &tio) == 0;
}

} // namespace velmor::sim
