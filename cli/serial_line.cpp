// <asm/termbits.h> declares struct termios2, which carries any rate (56000
// has no B-constant), and clashes with <termios.h>: this file uses the
// ioctl forms of tcflush and friends instead.
#include "cli/serial_line.h"

#include <algorithm>
#include <asm/termbits.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor::cli {

namespace {

volatile std::sig_atomic_t gInterrupted = 0;
bool gCatching = false;
sigset_t gWaitMask; // the mask during waits: interrupts let through

void onInterrupt(int) {
    gInterrupted = 1;
}

const sigset_t* waitMask() {
    return gCatching ? &gWaitMask : nullptr;
}

timespec untilDeadline(std::int64_t deadlineMs) {
    const std::int64_t left = std::max<std::int64_t>(0, deadlineMs - monotonicMs());
    return {static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
}

bool setLine(int fd, std::uint32_t rate) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    tio.c_iflag &=
        ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
    tio.c_ospeed = rate;
    tio.c_ispeed = rate;
    tio.c_cc[VMIN] = 1; // with O_NONBLOCK a read of 0 bytes is then a hang-up
    tio.c_cc[VTIME] = 0;
    if (ioctl(fd, TCSETS2, &tio) != 0)
        return false;
    // A driver may round a rate it cannot make; a rate it does not carry at
    // all comes back different.
    struct termios2 check {};
    return ioctl(fd, TCGETS2, &check) == 0 && check.c_ospeed == rate;
}

OpenProblem problemOf(int error) {
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return OpenProblem::Missing;
    case EACCES:
    case EPERM:
        return OpenProblem::Permission;
    case EBUSY:
        return OpenProblem::InUse;
    case ENOTTY:
        return OpenProblem::NotSerial;
    default:
        return OpenProblem::Other;
    }
}

} // namespace

std::int64_t monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void catchInterrupts() {
    if (gCatching)
        return;
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    // Outside the waits the signals stay pending; a wait lets them in, so
    // none is lost between a check of the flag and the wait.
    sigprocmask(SIG_BLOCK, &blocked, &gWaitMask);
    sigdelset(&gWaitMask, SIGINT);
    sigdelset(&gWaitMask, SIGTERM);
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    gCatching = true;
}

bool interrupted() {
    if (gCatching && !gInterrupted) {
        // Take a pending signal in now.
        const timespec zero{};
        ppoll(nullptr, 0, &zero, &gWaitMask);
    }
    return gInterrupted != 0;
}

bool sleepUntil(std::int64_t deadlineMs) {
    while (!interrupted()) {
        if (monotonicMs() >= deadlineMs)
            return true;
        const timespec left = untilDeadline(deadlineMs);
        ppoll(nullptr, 0, &left, waitMask());
    }
    return false;
}

SerialLine::~SerialLine() {
    close();
}

std::optional<OpenFailure> SerialLine::open(const std::string& path, std::uint32_t rate) {
    close();
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return OpenFailure{problemOf(error), std::strerror(error)};
    }
    if (!isatty(fd)) {
        ::close(fd);
        return OpenFailure{OpenProblem::NotSerial, std::strerror(ENOTTY)};
    }
    // Like the window's port: no other program opens it while we have it.
    if (ioctl(fd, TIOCEXCL) != 0) {
        const int error = errno;
        ::close(fd);
        return OpenFailure{problemOf(error), std::strerror(error)};
    }
    fd_ = fd;
    if (!setLine(fd_, rate)) {
        const int error = errno;
        close();
        return OpenFailure{OpenProblem::BadRate, error ? std::strerror(error) : ""};
    }
    rate_ = rate;
    discardInput();
    return std::nullopt;
}

bool SerialLine::setRate(std::uint32_t rate) {
    if (fd_ < 0 || !setLine(fd_, rate))
        return false;
    rate_ = rate;
    discardInput();
    return true;
}

void SerialLine::close() {
    if (fd_ < 0)
        return;
    // The exclusive mark stays on the device while anyone else holds it
    // open (a simulator does): take it off.
    ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
    rate_ = 0;
}

void SerialLine::discardInput() {
    if (fd_ >= 0)
        ioctl(fd_, TCFLSH, TCIFLUSH);
}

bool SerialLine::write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd pfd{fd_, POLLOUT, 0};
            const timespec second{1, 0};
            if (ppoll(&pfd, 1, &second, nullptr) <= 0)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

long SerialLine::read(std::span<std::uint8_t> into, std::int64_t deadlineMs) {
    // Wait first, then read: an answer is seldom there the moment it is
    // looked for, and each system call less is time off every request.
    for (;;) {
        if (gCatching && gInterrupted)
            return -2;
        pollfd pfd{fd_, POLLIN, 0};
        const timespec left = untilDeadline(deadlineMs);
        const int ready = ppoll(&pfd, 1, &left, waitMask());
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (ready == 0) {
            if (monotonicMs() >= deadlineMs)
                return 0;
            continue;
        }
        if (pfd.revents & (POLLERR | POLLNVAL))
            return -1;
        const ssize_t n = ::read(fd_, into.data(), into.size());
        if (n > 0)
            return static_cast<long>(n);
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return -1; // hang-up or a failing device
    }
}

} // namespace velmor::cli
