// POSIX sockets for the network transports: a name looked up with
// getaddrinfo_a (so that a slow name server cannot hold the caller past its
// deadline), a non-blocking connect watched with poll, TCP_NODELAY since every
// request is one small frame that must go at once.
#include "serial/network_device.h"
#include "serial/socket.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmor::serial {

namespace {

Error errorOf(ErrorKind kind, int code) {
    return Error{kind, code, code ? std::strerror(code) : std::string()};
}

timespec untilDeadline(std::int64_t deadlineMs) {
    const std::int64_t left = std::max<std::int64_t>(0, deadlineMs - monotonicMs());
    return {static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
}

// The signal mask of a wait: the caller's, with the interrupts that
// catchInterrupts() holds back outside waits let through. Without it the
// two signals are not blocked and the mask changes nothing.
sigset_t waitMask() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    sigdelset(&mask, SIGINT);
    sigdelset(&mask, SIGTERM);
    return mask;
}

Error connectError(int code) {
    switch (code) {
    case ECONNREFUSED:
        return errorOf(ErrorKind::Refused, code);
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
        return errorOf(ErrorKind::TimedOut, code);
    case EACCES:
    case EPERM:
        return errorOf(ErrorKind::Permission, code);
    default:
        return errorOf(ErrorKind::Other, code);
    }
}

Error ioError(int code) {
    switch (code) {
    case ECONNRESET:
    case EPIPE:
    case ENOTCONN:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
        return errorOf(ErrorKind::Lost, code);
    default:
        return errorOf(ErrorKind::Other, code);
    }
}

Error closedByPeer() {
    return Error{ErrorKind::Lost, 0, {}};
}

// A lookup that may outlive the wait for it: glibc cannot always cancel one
// that has begun, and then owns the request until it ends, so a lookup given
// up on is left to finish on its own (a few hundred bytes, once per such
// address).
struct Lookup {
    std::string host;
    std::string service;
    addrinfo hints{};
    gaicb request{};
};

// Addresses of host:port, or the error; gives up at deadlineMs.
addrinfo* resolve(const std::string& host, std::uint16_t port, std::int64_t deadlineMs,
                  Error& error) {
    auto* lookup = new Lookup;
    lookup->host = host;
    lookup->service = std::to_string(port);
    lookup->hints.ai_family = AF_UNSPEC;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    lookup->request.ar_name = lookup->host.c_str();
    lookup->request.ar_service = lookup->service.c_str();
    lookup->request.ar_request = &lookup->hints;
    gaicb* list[] = {&lookup->request};
    int code = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
    if (code != 0) {
        delete lookup;
        error = Error{ErrorKind::Unresolved, code, gai_strerror(code)};
        return nullptr;
    }
    for (;;) {
        const timespec left = untilDeadline(deadlineMs);
        gai_suspend(list, 1, &left);
        code = gai_error(&lookup->request);
        if (code != EAI_INPROGRESS)
            break;
        if (monotonicMs() >= deadlineMs) {
            if (gai_cancel(&lookup->request) == EAI_CANCELED)
                delete lookup;
            error = Error{ErrorKind::TimedOut, ETIMEDOUT, "name lookup timed out"};
            return nullptr;
        }
    }
    addrinfo* result = lookup->request.ar_result;
    delete lookup;
    if (code == 0 && result)
        return result;
    if (code == EAI_SYSTEM)
        error = Error{ErrorKind::Unresolved, errno, std::strerror(errno)};
    else
        error = Error{ErrorKind::Unresolved, code, gai_strerror(code)};
    return nullptr;
}

// One non-blocking connect to one address; the socket or -1 with error.
int connectTo(const addrinfo& address, std::int64_t deadlineMs, Error& error) {
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            address.ai_protocol);
    if (fd < 0) {
        error = connectError(errno);
        return -1;
    }
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0 && errno != EINPROGRESS) {
        error = connectError(errno);
        ::close(fd);
        return -1;
    }
    for (;;) {
        pollfd pfd{fd, POLLOUT, 0};
        const timespec left = untilDeadline(deadlineMs);
        const int ready = ppoll(&pfd, 1, &left, nullptr);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            error = errorOf(ErrorKind::TimedOut, ETIMEDOUT);
            ::close(fd);
            return -1;
        }
        break;
    }
    int code = 0;
    socklen_t length = sizeof code;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length) != 0)
        code = errno;
    if (code != 0) {
        error = connectError(code);
        ::close(fd);
        return -1;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

} // namespace

bool isNoRoute(const Error& error) {
    return error.kind == ErrorKind::TimedOut &&
           (error.systemCode == EHOSTUNREACH || error.systemCode == ENETUNREACH);
}

std::optional<Error> Socket::connect(const std::string& host, std::uint16_t port,
                                     std::int64_t deadlineMs) {
    close();
    Error error;
    addrinfo* addresses = resolve(host, port, deadlineMs, error);
    if (!addresses)
        return error;
    // Every address the name has, in the resolver's order; the first
    // failure that says most is kept (a refusal says more than a time-out).
    std::optional<Error> first;
    for (const addrinfo* a = addresses; a; a = a->ai_next) {
        Error failed;
        const int fd = connectTo(*a, deadlineMs, failed);
        if (fd >= 0) {
            socket_ = readEvent_ = fd;
            freeaddrinfo(addresses);
            return std::nullopt;
        }
        if (!first || (first->kind != ErrorKind::Refused && failed.kind == ErrorKind::Refused))
            first = failed;
        if (monotonicMs() >= deadlineMs)
            break;
    }
    freeaddrinfo(addresses);
    return first.value_or(errorOf(ErrorKind::TimedOut, ETIMEDOUT));
}

void Socket::close() {
    if (socket_ != kNoHandle)
        ::close(static_cast<int>(socket_));
    socket_ = readEvent_ = kNoHandle;
}

void Socket::rearm() {}

std::optional<Error> Socket::send(std::span<const std::uint8_t> bytes) {
    if (!isOpen())
        return errorOf(ErrorKind::Other, EBADF);
    const int fd = static_cast<int>(socket_);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pfd{fd, POLLOUT, 0};
            const timespec second{1, 0};
            const int ready = ppoll(&pfd, 1, &second, nullptr);
            if (ready == 0)
                return errorOf(ErrorKind::Other, EAGAIN);
            if (ready > 0 && (pfd.revents & (POLLERR | POLLHUP)))
                return closedByPeer();
            continue;
        }
        return ioError(n < 0 ? errno : EPIPE);
    }
    return std::nullopt;
}

ReadResult Socket::receive(std::span<std::uint8_t> into) {
    if (!isOpen())
        return {0, errorOf(ErrorKind::Other, EBADF), false};
    const int fd = static_cast<int>(socket_);
    for (;;) {
        const ssize_t n = ::recv(fd, into.data(), into.size(), 0);
        if (n > 0)
            return {static_cast<std::size_t>(n), std::nullopt, false};
        if (n == 0)
            return {0, closedByPeer(), false};
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {};
        return {0, ioError(errno), false};
    }
}

Socket::Wait Socket::waitReadable(std::int64_t deadlineMs) {
    const sigset_t mask = waitMask();
    const int fd = static_cast<int>(socket_);
    for (;;) {
        if (interrupted())
            return Wait::Interrupted;
        pollfd pfd{fd, POLLIN, 0};
        const timespec left = untilDeadline(deadlineMs);
        const int ready = ppoll(&pfd, 1, &left, &mask);
        if (ready > 0)
            return Wait::Readable;
        if (ready < 0 && errno != EINTR)
            return Wait::Readable; // the receive that follows tells what is wrong
        if (ready == 0 && monotonicMs() >= deadlineMs)
            return Wait::TimedOut;
    }
}

} // namespace velmor::serial
