// The POSIX backend: a terminal device opened non-blocking for exclusive use
// (TIOCEXCL and a UUCP lock file) and set through termios2, which carries
// any rate (56000 has no B-constant). <asm/termbits.h> declares termios2 and
// clashes with <termios.h>, so this file uses the ioctl forms of tcflush and
// friends.
#include "serial/backend.h"
#include "serial/device.h"
#include "serial/direction.h"
#include "serial/latency.h"
#include "serial/posix_lock.h"
#include "serial/posix_speed.h"

#include <algorithm>
#include <asm/termbits.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace velmor::serial {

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

Error errorOf(ErrorKind kind, int code) {
    return Error{kind, code, code ? std::strerror(code) : std::string()};
}

// Why an open failed.
Error openError(int code) {
    switch (code) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return errorOf(ErrorKind::Missing, code);
    case EACCES:
    case EPERM:
    case EROFS:
        return errorOf(ErrorKind::Permission, code);
    case EBUSY:
        return errorOf(ErrorKind::InUse, code);
    case ENOTTY:
        return errorOf(ErrorKind::NotSerial, code);
    default:
        return errorOf(ErrorKind::Other, code);
    }
}

// Why a read or write of an open device failed: a device that went away
// (USB adapter pulled, pseudo-terminal's far end closed) says EIO, ENXIO or
// ENODEV.
Error ioError(int code) {
    switch (code) {
    case EIO:
    case ENXIO:
    case ENODEV:
    case EPIPE:
        return errorOf(ErrorKind::Lost, code);
    default:
        return errorOf(ErrorKind::Other, code);
    }
}

// A read of 0 bytes with VMIN 1 on a non-blocking descriptor: a hang-up.
Error hangUp() {
    return errorOf(ErrorKind::Lost, EIO);
}

bool validSettings(const LineSettings& s) {
    return s.rate > 0 && s.dataBits >= 5 && s.dataBits <= 8 &&
           std::strchr("neoms", s.parity) != nullptr && s.parity != '\0' &&
           (s.stopBits == 1 || s.stopBits == 2);
}

std::optional<Error> applyLine(int fd, const LineSettings& s) {
    if (!validSettings(s))
        return errorOf(ErrorKind::BadSettings, EINVAL);
    struct termios2 old {};
    if (ioctl(fd, TCGETS2, &old) != 0)
        return openError(errno);
    struct termios2 tio = old;
    tio.c_iflag &=
        ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &=
        ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
    static constexpr unsigned kSizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag |= kSizes[s.dataBits - 5] | CREAD | CLOCAL;
    switch (s.parity) {
    case 'e':
        tio.c_cflag |= PARENB;
        break;
    case 'o':
        tio.c_cflag |= PARENB | PARODD;
        break;
    case 'm':
        tio.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case 's':
        tio.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    if (s.stopBits == 2)
        tio.c_cflag |= CSTOPB;
    // A standard rate by its constant, so that every reader of the settings
    // sees it; any other through BOTHER.
    const unsigned speed = speedConstant(s.rate);
    const unsigned code = speed ? speed : BOTHER;
    tio.c_cflag |= code | (code << IBSHIFT);
    tio.c_ospeed = s.rate;
    tio.c_ispeed = s.rate;
    tio.c_cc[VMIN] = 1; // with O_NONBLOCK a read of 0 bytes is then a hang-up
    tio.c_cc[VTIME] = 0;
    if (ioctl(fd, TCSETS2, &tio) != 0) {
        const int error = errno;
        ioctl(fd, TCSETS2, &old);
        return errorOf(ErrorKind::BadSettings, error);
    }
    // A driver may round a rate it cannot make; a rate it does not carry at
    // all comes back different.
    struct termios2 check {};
    if (ioctl(fd, TCGETS2, &check) != 0 || check.c_ospeed != s.rate) {
        ioctl(fd, TCSETS2, &old);
        return errorOf(ErrorKind::BadSettings, EINVAL);
    }
    return std::nullopt;
}

class PosixDevice final : public Device {
public:
    ~PosixDevice() override { close(); }

    std::optional<Error> open(const std::string& path, const LineSettings& settings) override {
        close();
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return openError(errno);
        if (!isatty(fd)) {
            ::close(fd);
            return openError(ENOTTY);
        }
        if (std::optional<Error> locked = lock_.acquire(path)) {
            ::close(fd);
            return locked;
        }
        // No other program opens it while we have it (root excepted).
        if (ioctl(fd, TIOCEXCL) != 0) {
            const int error = errno;
            ::close(fd);
            lock_.release();
            return openError(error);
        }
        fd_ = fd;
        path_ = path;
        if (std::optional<Error> refused = applyLine(fd_, settings)) {
            close();
            return refused;
        }
        if (std::optional<Error> refused = applyDirection(direction_)) {
            close();
            return refused;
        }
        settings_ = settings;
        checkLatency();
        discardInput();
        return std::nullopt;
    }

    std::optional<Error> setDirection(const DirectionControl& control) override {
        if (fd_ >= 0)
            if (std::optional<Error> refused = applyDirection(control))
                return refused;
        direction_ = control;
        return std::nullopt;
    }

    std::optional<LatencyReport> latency() const override { return latency_; }

    std::optional<Error> setLine(const LineSettings& settings) override {
        if (fd_ < 0)
            return errorOf(ErrorKind::Other, EBADF);
        if (std::optional<Error> refused = applyLine(fd_, settings))
            return refused;
        settings_ = settings;
        return std::nullopt;
    }

    void close() override {
        if (fd_ < 0)
            return;
        // The driver's RS-485 mode as it was before the open.
        if (savedRs485_)
            ioctl(fd_, TIOCSRS485, &*savedRs485_);
        savedRs485_.reset();
        latency_.reset();
        // The exclusive mark stays on the device while anyone else holds it
        // open (a simulator does): take it off.
        ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        fd_ = -1;
        lock_.release();
    }

    bool isOpen() const override { return fd_ >= 0; }
    LineSettings line() const override { return settings_; }

    std::optional<Error> write(std::span<const std::uint8_t> bytes) override {
        if (fd_ < 0)
            return errorOf(ErrorKind::Other, EBADF);
        return sendFrame(line_, direction_, bytes);
    }

    std::optional<Error> writeBytes(std::span<const std::uint8_t> bytes) {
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
                // The output buffer is full: wait for room, a second at most.
                pollfd pfd{fd_, POLLOUT, 0};
                const timespec second{1, 0};
                const int ready = ppoll(&pfd, 1, &second, nullptr);
                if (ready == 0)
                    return errorOf(ErrorKind::Other, EAGAIN);
                if (ready < 0 && errno != EINTR)
                    return ioError(errno);
                if (ready > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)))
                    return hangUp();
                continue;
            }
            return n == 0 ? hangUp() : ioError(errno);
        }
        return std::nullopt;
    }

    ReadResult readAvailable(std::span<std::uint8_t> into) override {
        if (fd_ < 0)
            return {0, errorOf(ErrorKind::Other, EBADF), false};
        const ssize_t n = ::read(fd_, into.data(), into.size());
        if (n > 0)
            return {static_cast<std::size_t>(n), std::nullopt, false};
        if (n == 0)
            return {0, hangUp(), false};
        if (errno == EAGAIN || errno == EINTR)
            return {};
        return {0, ioError(errno), false};
    }

    ReadResult waitRead(std::span<std::uint8_t> into, std::int64_t deadlineMs) override {
        if (fd_ < 0)
            return {0, errorOf(ErrorKind::Other, EBADF), false};
        // Wait first, then read: an answer is seldom there the moment it is
        // looked for, and each system call less is time off every request.
        for (;;) {
            if (gCatching && gInterrupted)
                return {0, std::nullopt, true};
            pollfd pfd{fd_, POLLIN, 0};
            const timespec left = untilDeadline(deadlineMs);
            const int ready = ppoll(&pfd, 1, &left, waitMask());
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                return {0, ioError(errno), false};
            }
            if (ready == 0) {
                if (monotonicMs() >= deadlineMs)
                    return {};
                continue;
            }
            if (pfd.revents & POLLNVAL)
                return {0, errorOf(ErrorKind::Other, EBADF), false};
            // A hang-up or an error shows in the read that follows.
            const ReadResult got = readAvailable(into);
            if (got.count > 0 || got.error)
                return got;
            if (pfd.revents & (POLLERR | POLLHUP))
                return {0, hangUp(), false};
        }
    }

    void discardInput() override {
        if (fd_ >= 0)
            ioctl(fd_, TCFLSH, TCIFLUSH);
    }

    Handle readHandle() const override { return fd_ >= 0 ? static_cast<Handle>(fd_) : kNoHandle; }

private:
    // The line under the direction control.
    struct Line final : LineDriver {
        PosixDevice& device;
        explicit Line(PosixDevice& d) : device(d) {}
        std::optional<Error> setRts(bool raised) override {
            const int bits = TIOCM_RTS;
            if (ioctl(device.fd_, raised ? TIOCMBIS : TIOCMBIC, &bits) != 0)
                return ioError(errno);
            return std::nullopt;
        }
        std::optional<Error> writeBytes(std::span<const std::uint8_t> bytes) override {
            return device.writeBytes(bytes);
        }
        // tcdrain: TCSBRK with a non-zero argument sends no break.
        std::optional<Error> drain() override {
            while (ioctl(device.fd_, TCSBRK, 1) != 0)
                if (errno != EINTR)
                    return ioError(errno);
            return std::nullopt;
        }
        void pause(int ms) override {
            timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
            while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
            }
        }
    };

    // Sets the open device up for the control: RTS at its receiving level
    // for the RTS modes, the driver's RS-485 mode for kernel (and off again
    // for the others, when this open had set it).
    std::optional<Error> applyDirection(const DirectionControl& control) {
        if (control.mode != DirectionMode::Kernel && savedRs485_) {
            ioctl(fd_, TIOCSRS485, &*savedRs485_);
            savedRs485_.reset();
        }
        switch (control.mode) {
        case DirectionMode::Auto:
            // RTS raised again, as the open leaves it, after an RTS mode.
            if (direction_.mode == DirectionMode::Rts ||
                direction_.mode == DirectionMode::RtsInverted)
                line_.setRts(true);
            return std::nullopt;
        case DirectionMode::Rts:
        case DirectionMode::RtsInverted:
            if (std::optional<Error> failed = line_.setRts(rtsWhileReceiving(control.mode)))
                return noRtsLine(path_, failed->systemCode, failed->systemText);
            return std::nullopt;
        case DirectionMode::Kernel:
            break;
        }
        serial_rs485 before{};
        if (ioctl(fd_, TIOCGRS485, &before) != 0) {
            const int code = errno;
            return noRs485Mode(path_, code, std::strerror(code));
        }
        serial_rs485 wanted = savedRs485_ ? *savedRs485_ : before;
        wanted.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        wanted.flags &= ~static_cast<__u32>(SER_RS485_RTS_AFTER_SEND | SER_RS485_RX_DURING_TX);
        wanted.delay_rts_before_send = static_cast<__u32>(control.delayBeforeMs);
        wanted.delay_rts_after_send = static_cast<__u32>(control.delayAfterMs);
        serial_rs485 taken{};
        errno = 0;
        if (ioctl(fd_, TIOCSRS485, &wanted) != 0 || ioctl(fd_, TIOCGRS485, &taken) != 0 ||
            !(taken.flags & SER_RS485_ENABLED)) {
            const int code = errno;
            return noRs485Mode(path_, code, code ? std::strerror(code) : std::string());
        }
        if (!savedRs485_)
            savedRs485_ = before;
        return std::nullopt;
    }

    // The adapter's latency timer, for the device the path stands for.
    void checkLatency() {
        char resolved[PATH_MAX];
        const std::string device = ::realpath(path_.c_str(), resolved) ? resolved : path_;
        const std::string name = device.substr(device.find_last_of('/') + 1);
        const int fd = fd_;
        latency_ = checkSysfsLatency(sysfsRoot(), name, path_, [fd] {
            serial_struct info{};
            if (ioctl(fd, TIOCGSERIAL, &info) != 0)
                return false;
            info.flags |= ASYNC_LOW_LATENCY;
            return ioctl(fd, TIOCSSERIAL, &info) == 0;
        });
    }

    int fd_ = -1;
    std::string path_;
    LineSettings settings_;
    LockFile lock_;
    DirectionControl direction_;
    Line line_{*this};
    std::optional<serial_rs485> savedRs485_; // the driver's, while this open changed it
    std::optional<LatencyReport> latency_;
};

} // namespace

std::unique_ptr<Device> makeSerialPortDevice() {
    return std::make_unique<PosixDevice>();
}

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

} // namespace velmor::serial
