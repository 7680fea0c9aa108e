/*
 * Serves Modbus TCP by turning each MBAP frame into the RTU frame it stands for, letting respond
 * answer that, and wrapping the reply again. listenOn opens the socket first; serveModbusTcp then
 * runs one ppoll loop in a single thread that accepts clients, reads into a buffer per client and
 * cuts whole frames from it with mbapLength. The sensors are shared by all connections, so a
 * register written by one client is what the others read next. The loop also moves the first
 * sensor's drift along between requests.
 */
#include "sim/modbus_tcp_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace velmor::sim {

namespace {

// The length field counts from the unit identifier on, so that byte belongs to the counted part
// and not to these six.
constexpr std::size_t kHeader = 6; // transaction, protocol, length

// State of one connection, keyed by its socket: received bytes not yet cut into a frame, and the
// name taken at accept time, because a peer that has gone can no longer be looked up for the log.
struct Client {
    Bytes buffer;
    std::string name;
};

std::string peerName(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    char host[NI_MAXHOST] = "?";
    char port[NI_MAXSERV] = "?";
    // The numeric flags keep getnameinfo from asking a name server, which would hold up the one
    // loop that serves everybody. If a lookup fails the question marks stay.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, port,
                    sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
    return std::string(host) + ":" + port;
}

} // namespace

// Needs at least kHeader bytes. For example 00 01 00 00 00 06 01 03 00 00 00 01 loses its first
// six bytes and gains the checksum, giving 01 03 00 00 00 01 84 0A.
Bytes rtuFromMbap(std::span<const std::uint8_t> mbap) {
    Bytes rtu(mbap.begin() + kHeader, mbap.end());
    appendCrc(rtu);
    return rtu;
}

// Needs at least the two checksum bytes, or the subtraction wraps. The reply 01 03 02 00 FA 38 07
// under transaction 1 has length 5 and becomes 00 01 00 00 00 05 01 03 02 00 FA; bytes 2 and 3
// stay zero as the protocol identifier.
Bytes mbapFromRtu(std::uint16_t transaction, std::span<const std::uint8_t> rtu) {
    const std::size_t length = rtu.size() - 2;
    Bytes mbap(kHeader + length);
    mbap[0] = static_cast<std::uint8_t>(transaction >> 8);
    mbap[1] = static_cast<std::uint8_t>(transaction);
    mbap[4] = static_cast<std::uint8_t>(length >> 8);
    mbap[5] = static_cast<std::uint8_t>(length);
    std::copy_n(rtu.begin(), length, mbap.begin() + kHeader);
    return mbap;
}

std::optional<std::size_t> mbapLength(std::span<const std::uint8_t> buffer) {
    if (buffer.size() < kHeader)
        return 0;
    const unsigned protocol = static_cast<unsigned>(buffer[2] << 8 | buffer[3]);
    const std::size_t length = static_cast<std::size_t>(buffer[4] << 8 | buffer[5]);
    // The least is unit plus function code, the most is unit plus a 253-byte PDU. The result may
    // exceed what buffer holds, so the caller still has to compare it with the buffer's size.
    if (protocol != 0 || length < 2 || length > 254)
        return std::nullopt;
    return kHeader + length;
}

int listenOn(const ListenAddress& where, std::string& error, std::uint16_t& boundPort) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(where.port);
    if (const int code = getaddrinfo(where.host.c_str(), service.c_str(), &hints, &found)) {
        error = "cannot listen on " + where.host + ": " + gai_strerror(code);
        return -1;
    }
    int fd = -1;
    // Tries the resolved addresses in order and keeps the first that can be bound and listened on.
    // A failure before that leaves its text in error, so success is told by the return value and
    // not by an empty error.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        const int on = 1;
        // Lets a restarted simulator bind its port again while connections of the previous run are
        // still in TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 8) != 0) {
            error = "cannot listen on " + where.host + ":" + service + ": " + std::strerror(errno);
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0)
        return -1;
    // With port 0 the kernel picks the port, so the real one has to be read back from the socket.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    boundPort =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return fd;
}

int serveModbusTcp(Options& options, int listener, Logger& log,
                   const volatile std::sig_atomic_t& stop, const sigset_t& waitMask) {
    Sensor& first = options.sensor;
    // Behind the gateway, as on a line, each sensor answers its own station.
    std::vector<Sensor> others = sensorsBeside(options);
    // The first match wins. Broadcast address 0 matches every sensor, so options.sensor alone
    // answers it. The pointers stay valid because others is not resized while serving.
    const auto sensorFor = [&](std::uint8_t station) -> Sensor* {
        if (addressedTo(first, station))
            return &first;
        for (Sensor& other : others)
            if (addressedTo(other, station))
                return &other;
        return nullptr;
    };
    Drift drift(first, options.seed.value_or(std::random_device{}()));
    auto nextDrift = Clock::now() + std::chrono::milliseconds(options.driftIntervalMs);
    std::map<int, Client> clients;
    int answered = 0;
    // Erasing ends the life of the Client, so a reference to it must not be used after this call.
    const auto drop = [&](int fd, const std::string& why) {
        log.line("client " + clients[fd].name + " " + why);
        close(fd);
        clients.erase(fd);
    };
    while (!stop) {
        // Rebuilt on each pass because accepting and dropping change the map. Index 0 is the
        // listener and clients start at 1.
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        for (const auto& [fd, client] : clients)
            fds.push_back({fd, POLLIN, 0});
        timespec wait{0, 100 * 1000000L};
        if (!options.steady) {
            const auto left = nextDrift - Clock::now();
            // Sleeps at most 100 ms, less when a drift step is due sooner: 30 ms left gives
            // 30000000 ns. An overdue step gives 0, since ppoll rejects a negative time.
            if (left < std::chrono::milliseconds(100)) {
                const auto ns = std::max<long long>(
                    0, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
                wait = {0, static_cast<long>(ns)};
            }
        }
        // The mask is swapped in atomically with the wait, so a signal that is blocked outside and
        // open in waitMask cannot slip in between the test of stop and the sleep.
        const int ready = ppoll(fds.data(), fds.size(), &wait, &waitMask);
        if (ready < 0 && errno != EINTR) {
            log.line(std::string("poll failed: ") + std::strerror(errno));
            return 1;
        }
        const auto now = Clock::now();
        if (!options.steady && now >= nextDrift) {
            drift.step(first);
            // Counted from now, so steps missed during a long pass are not made up in a burst.
            nextDrift = now + std::chrono::milliseconds(options.driftIntervalMs);
        }
        if (ready <= 0)
            continue;
        // Accepting comes before the reads, so a descriptor number freed by a drop below cannot
        // pass to a new client while fds still lists it.
        if (fds[0].revents & POLLIN) {
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                const int on = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                clients[fd].name = peerName(fd);
                log.line("client " + clients[fd].name + " connected (" +
                         std::to_string(clients.size()) + " connected)");
            }
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const int fd = fds[i].fd;
            std::uint8_t chunk[1024];
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0) {
                drop(fd, n == 0 ? "closed the connection" : std::strerror(errno));
                continue;
            }
            Client& client = clients[fd];
            client.buffer.insert(client.buffer.end(), chunk, chunk + n);
            bool closed = false;
            while (!closed) {
                const std::optional<std::size_t> length = mbapLength(client.buffer);
                // MBAP has no checksum to find the next frame by, so everything buffered is
                // discarded; the connection stays open.
                if (!length) {
                    log.line("junk " + hexBytes(client.buffer) + " (not MBAP)");
                    client.buffer.clear();
                    break;
                }
                if (*length == 0 || client.buffer.size() < *length)
                    break;
                const Bytes frame(client.buffer.begin(),
                                  client.buffer.begin() + static_cast<std::ptrdiff_t>(*length));
                // Removed before answering, because the paths below that send nothing go straight
                // on to the next frame in the buffer.
                client.buffer.erase(client.buffer.begin(),
                                    client.buffer.begin() + static_cast<std::ptrdiff_t>(*length));
                log.line("rx " + hexBytes(frame));
                const std::uint16_t transaction =
                    static_cast<std::uint16_t>(frame[0] << 8 | frame[1]);
                const Bytes rtu = rtuFromMbap(frame);
                Sensor* asked = rtu.size() < 4 ? nullptr : sensorFor(rtu[0]);
                if (!asked) {
                    std::string here = std::to_string(first.station());
                    for (const Sensor& other : others)
                        here += "," + std::to_string(other.station());
                    log.line("not answered: for station " + std::to_string(rtu[0]) +
                             (others.empty() ? ", this is " : ", these are ") + here);
                    continue;
                }
                Response response = respond(*asked, rtu);
                if (!response.note.empty())
                    log.line(response.note);
                if (response.reply.empty())
                    continue;
                const Bytes reply = mbapFromRtu(transaction, response.reply);
                // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would
                // end the process. A short send counts as failure too, since the client would be
                // left with a torn frame.
                if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(reply.size())) {
                    drop(fd, std::string("send failed: ") + std::strerror(errno));
                    closed = true;
                    break;
                }
                log.line("tx " + hexBytes(reply));
                // Applied after the send, so the echo still carries the old station address.
                if (response.deferred)
                    asked->write(response.deferred->address, response.deferred->value);
                // Counts replies sent to all clients together. With hangupAfter 2 the second reply
                // closes every connection, whoever asked.
                if (options.faults.hangupAfter > 0 && ++answered >= options.faults.hangupAfter) {
                    for (auto& [other, c] : clients)
                        close(other);
                    log.line("hang-up after " + std::to_string(answered) + " answers");
                    return 0;
                }
            }
        }
    }
    for (auto& [fd, client] : clients)
        close(fd);
    return 0;
}

} // namespace velmor::sim
