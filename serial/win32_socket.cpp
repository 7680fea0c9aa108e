// Winsock for the network transports, in the shape of the POSIX sockets: a
// name looked up on a thread of its own (getaddrinfo cannot be given a
// deadline, so the caller stops waiting for it at the deadline and the
// lookup finishes by itself), a non-blocking connect watched with select,
// TCP_NODELAY since every request is one small frame that must go at once.
//
// handle() is an event that WSAEventSelect sets when bytes arrive or the
// peer closes, for the window's QWinEventNotifier. Winsock sets it once per
// arrival and again only after a receive, and nothing resets it but us:
// rearm() and waitReadable() reset it, then look whether bytes are still
// there, so the event is never left set with nothing to read, nor clear
// with something.
#include "serial/network_device.h"
#include "serial/socket.h"
#include "serial/win32_shared.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace velmor::serial {

namespace {

Error errorOf(ErrorKind kind, int code) {
    return Error{kind, code, code ? systemText(static_cast<unsigned long>(code)) : std::string()};
}

Error connectError(int code) {
    switch (code) {
    case WSAECONNREFUSED:
        return errorOf(ErrorKind::Refused, code);
    case WSAETIMEDOUT:
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
    case WSAEHOSTDOWN:
    case WSAENETDOWN:
        return errorOf(ErrorKind::TimedOut, code);
    case WSAEACCES:
        return errorOf(ErrorKind::Permission, code);
    default:
        return errorOf(ErrorKind::Other, code);
    }
}

Error ioError(int code) {
    switch (code) {
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENETRESET:
    case WSAENOTCONN:
    case WSAESHUTDOWN:
    case WSAETIMEDOUT:
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
        return errorOf(ErrorKind::Lost, code);
    default:
        return errorOf(ErrorKind::Other, code);
    }
}

Error closedByPeer() {
    return Error{ErrorKind::Lost, 0, {}};
}

// Winsock is started once for the program and left running.
std::optional<Error> startWinsock() {
    static const int code = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (code != 0)
        return errorOf(ErrorKind::Other, code);
    return std::nullopt;
}

timeval untilDeadline(std::int64_t deadlineMs) {
    const std::int64_t left = std::max<std::int64_t>(0, deadlineMs - monotonicMs());
    return {static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000L};
}

// Waits up to `wait` for s to take bytes, or for its connection to be made:
// select()'s result, and whether s failed. Windows reports a connection that
// failed (or was reset) among the exceptions, one that was made among the
// writable.
struct WritableWait {
    int ready;
    bool failed;
};
WritableWait waitWritable(SOCKET s, timeval wait) {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    const int ready = select(0, nullptr, &writable, &failed, &wait);
    return {ready, ready > 0 && FD_ISSET(s, &failed)};
}

// What the lookup thread and its caller share: the caller may stop waiting,
// and then the thread frees what it found.
struct Lookup {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;
    int code = 0;
    addrinfo* result = nullptr;
};

// Addresses of host:port, or the error; gives up at deadlineMs.
addrinfo* resolve(const std::string& host, std::uint16_t port, std::int64_t deadlineMs,
                  Error& error) {
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, host, service = std::to_string(port)] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_protocol = IPPROTO_TCP;
            hints.ai_flags = AI_NUMERICSERV;
            addrinfo* result = nullptr;
            const int code = getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
            std::lock_guard lock(lookup->mutex);
            if (lookup->abandoned) {
                if (result)
                    freeaddrinfo(result);
                return;
            }
            lookup->done = true;
            lookup->code = code;
            lookup->result = result;
            lookup->finished.notify_one();
        }).detach();
    } catch (const std::system_error& e) {
        error = Error{ErrorKind::Other, e.code().value(), e.what()};
        return nullptr;
    }
    std::unique_lock lock(lookup->mutex);
    const std::int64_t left = std::max<std::int64_t>(0, deadlineMs - monotonicMs());
    if (!lookup->finished.wait_for(lock, std::chrono::milliseconds(left),
                                   [&] { return lookup->done; })) {
        lookup->abandoned = true;
        error = Error{ErrorKind::TimedOut, WSAETIMEDOUT, "name lookup timed out"};
        return nullptr;
    }
    if (lookup->code == 0 && lookup->result)
        return lookup->result;
    if (lookup->result)
        freeaddrinfo(lookup->result);
    // WSAHOST_NOT_FOUND, WSANO_DATA, WSATRY_AGAIN and the rest: the name is
    // not known, in the system's words for why.
    error = errorOf(ErrorKind::Unresolved, lookup->code ? lookup->code : WSAHOST_NOT_FOUND);
    return nullptr;
}

// One non-blocking connect to one address; the socket or INVALID_SOCKET
// with error.
SOCKET connectTo(const addrinfo& address, std::int64_t deadlineMs, Error& error) {
    const SOCKET s = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (s == INVALID_SOCKET) {
        error = connectError(WSAGetLastError());
        return INVALID_SOCKET;
    }
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    if (::connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
        const int code = WSAGetLastError();
        if (code != WSAEWOULDBLOCK) {
            error = connectError(code);
            closesocket(s);
            return INVALID_SOCKET;
        }
    }
    const auto [ready, failed] = waitWritable(s, untilDeadline(deadlineMs));
    if (ready == 0) {
        error = errorOf(ErrorKind::TimedOut, WSAETIMEDOUT);
        closesocket(s);
        return INVALID_SOCKET;
    }
    int code = 0;
    int length = sizeof code;
    if (ready == SOCKET_ERROR)
        code = WSAGetLastError();
    else if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length) != 0)
        code = WSAGetLastError();
    else if (code == 0 && failed)
        code = WSAECONNREFUSED;
    if (code != 0) {
        error = connectError(code);
        closesocket(s);
        return INVALID_SOCKET;
    }
    const BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return s;
}

SOCKET socketOf(Handle handle) {
    return static_cast<SOCKET>(handle);
}

WSAEVENT eventOf(Handle handle) {
    return reinterpret_cast<WSAEVENT>(handle);
}

// Whether a receive would give something now: bytes, the peer's closing or
// a reset.
bool readableNow(SOCKET s) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval none{0, 0};
    return select(0, &readable, nullptr, nullptr, &none) != 0;
}

// Resets the event (WSAEnumNetworkEvents clears what Winsock recorded along
// with it) and sets it again when a receive would give something.
bool resetUnlessReadable(SOCKET s, WSAEVENT event) {
    WSANETWORKEVENTS happened{};
    WSAEnumNetworkEvents(s, event, &happened);
    if (!readableNow(s))
        return false;
    WSASetEvent(event);
    return true;
}

} // namespace

bool isNoRoute(const Error& error) {
    return error.kind == ErrorKind::TimedOut &&
           (error.systemCode == WSAEHOSTUNREACH || error.systemCode == WSAENETUNREACH);
}

std::optional<Error> Socket::connect(const std::string& host, std::uint16_t port,
                                     std::int64_t deadlineMs) {
    close();
    if (std::optional<Error> failed = startWinsock())
        return failed;
    Error error;
    addrinfo* addresses = resolve(host, port, deadlineMs, error);
    if (!addresses)
        return error;
    // Every address the name has, in the resolver's order; the first
    // failure that says most is kept (a refusal says more than a time-out).
    std::optional<Error> first;
    SOCKET connected = INVALID_SOCKET;
    for (const addrinfo* a = addresses; a; a = a->ai_next) {
        Error failed;
        connected = connectTo(*a, deadlineMs, failed);
        if (connected != INVALID_SOCKET)
            break;
        if (!first || (first->kind != ErrorKind::Refused && failed.kind == ErrorKind::Refused))
            first = failed;
        if (monotonicMs() >= deadlineMs)
            break;
    }
    freeaddrinfo(addresses);
    if (connected == INVALID_SOCKET)
        return first.value_or(errorOf(ErrorKind::TimedOut, WSAETIMEDOUT));
    const WSAEVENT event = WSACreateEvent();
    if (event == WSA_INVALID_EVENT || WSAEventSelect(connected, event, FD_READ | FD_CLOSE) != 0) {
        const Error failed = errorOf(ErrorKind::Other, WSAGetLastError());
        if (event != WSA_INVALID_EVENT)
            WSACloseEvent(event);
        closesocket(connected);
        return failed;
    }
    socket_ = static_cast<Handle>(connected);
    readEvent_ = reinterpret_cast<Handle>(event);
    return std::nullopt;
}

void Socket::close() {
    if (socket_ != kNoHandle)
        closesocket(socketOf(socket_));
    if (readEvent_ != kNoHandle)
        WSACloseEvent(eventOf(readEvent_));
    socket_ = readEvent_ = kNoHandle;
}

void Socket::rearm() {
    if (isOpen())
        resetUnlessReadable(socketOf(socket_), eventOf(readEvent_));
}

std::optional<Error> Socket::send(std::span<const std::uint8_t> bytes) {
    if (!isOpen())
        return errorOf(ErrorKind::Other, WSAENOTSOCK);
    const SOCKET s = socketOf(socket_);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        const int n = ::send(s, reinterpret_cast<const char*>(bytes.data() + done), chunk, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        const int code = n == 0 ? WSAECONNRESET : WSAGetLastError();
        if (code != WSAEWOULDBLOCK)
            return ioError(code);
        const auto [ready, failed] = waitWritable(s, timeval{1, 0});
        if (ready == 0)
            return errorOf(ErrorKind::Other, WSAEWOULDBLOCK);
        if (ready > 0 && failed)
            return closedByPeer();
    }
    return std::nullopt;
}

ReadResult Socket::receive(std::span<std::uint8_t> into) {
    if (!isOpen())
        return {0, errorOf(ErrorKind::Other, WSAENOTSOCK), false};
    const int size = static_cast<int>(std::min<std::size_t>(into.size(), 1 << 20));
    const int n = ::recv(socketOf(socket_), reinterpret_cast<char*>(into.data()), size, 0);
    if (n > 0)
        return {static_cast<std::size_t>(n), std::nullopt, false};
    if (n == 0)
        return {0, closedByPeer(), false};
    const int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK)
        return {};
    return {0, ioError(code), false};
}

Socket::Wait Socket::waitReadable(std::int64_t deadlineMs) {
    const SOCKET s = socketOf(socket_);
    const WSAEVENT event = eventOf(readEvent_);
    HANDLE interrupt = static_cast<HANDLE>(interruptEvent());
    for (;;) {
        if (interrupted())
            return Wait::Interrupted;
        if (resetUnlessReadable(s, event))
            return Wait::Readable;
        const std::int64_t left = deadlineMs - monotonicMs();
        if (left <= 0)
            return Wait::TimedOut;
        const HANDLE events[] = {event, interrupt};
        const DWORD woke =
            WaitForMultipleObjects(interrupt ? 2 : 1, events, FALSE, static_cast<DWORD>(left));
        if (woke == WAIT_FAILED)
            return Wait::Readable; // the receive that follows tells what is wrong
    }
}

} // namespace velmor::serial
