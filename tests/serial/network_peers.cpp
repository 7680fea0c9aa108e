/*
 * Runs the far ends that network transport tests connect to: child processes (ser2net, a Python
 * server) and sockets held by the test process itself. The process-backed peers take a port from
 * freePort, start their program with it and poll with waitForListener, so a constructor returns
 * once the peer accepts or error_ holds a reason. SensorBehind chains a simulator and, except for
 * Modbus TCP, a Ser2net on its pseudo-terminal. The socket peers bind port 0 and keep that
 * listener. ScriptedPeer also runs a thread, which shares stop_ and received_ with the test.
 */
#include "tests/serial/network_peers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nettest {

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// The pymodbus script: unit, port and the registers from argv.
constexpr const char* kPymodbusScript = R"(
import sys
from pymodbus.server import StartTcpServer
from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusSlaveContext,
                                ModbusServerContext)
unit, port = int(sys.argv[1]), int(sys.argv[2])
values = [int(v) for v in sys.argv[3].split(",")]
slave = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, values), zero_mode=True)
context = ModbusServerContext(slaves={unit: slave}, single=False)
StartTcpServer(context=context, address=("127.0.0.1", port))
)";

// Port 0 lets the kernel choose a free port at bind; callers then read the choice back with
// getsockname.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// SIGTERM comes first so that the program can shut down in order; after 3 s it is killed, and the
// second wait reaps it. A process that did not start is NotRunning, so destructors may call this
// after a failed start.
void stopProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(2000);
    }
}

} // namespace

// Binds port 0, reads back the kernel's choice and closes the socket. The number is not reserved
// afterwards, so start the server on it at once.
std::uint16_t freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Tries at least once, even with a timeout of 0. Each attempt needs a new socket, since one whose
// connect failed cannot portably be reused. Success means a real connection was made and closed,
// so the server has already seen one client come and go.
bool waitForListener(std::uint16_t port, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    do {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(port);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (ok)
            return true;
        usleep(20000);
    } while (timer.elapsed() < timeoutMs);
    return false;
}

// /usr/sbin is often not in an ordinary user's PATH; the Ser2net constructor falls back to the
// same place.
bool ser2netAvailable() {
    return !QStandardPaths::findExecutable("ser2net").isEmpty() ||
           QFileInfo::exists("/usr/sbin/ser2net");
}

QString pymodbusProblem() {
    QProcess python;
    python.start(kPython, {"-c", "import pymodbus.server"});
    if (!python.waitForFinished(10000))
        return QStringLiteral("%1 did not run").arg(kPython);
    // The exit code means something only after a normal exit, so a crashed interpreter must not
    // pass as 0.
    if (python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0)
        return {};
    // The traceback's last line names what is missing.
    const QStringList lines = QString::fromLocal8Bit(python.readAllStandardError())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString last = lines.isEmpty() ? QString() : lines.last().trimmed();
    // The closing quote matters: "No module named 'pymodbus.server'" does not match and gets the
    // general message below, with the traceback line in it.
    if (last.contains(QLatin1String("No module named 'pymodbus'")))
        return QStringLiteral("python3-pymodbus is not installed (scripts/deps test)");
    return QStringLiteral("pymodbus's server does not load in %1: %2 (scripts/deps test)")
        .arg(kPython, last);
}

Ser2net::Ser2net(const QString& device, Mode mode, int rate) : mode_(mode) {
    port_ = freePort();
    const char* accepter = mode == Mode::Raw       ? "tcp"
                           : mode == Mode::Rfc2217 ? "telnet(rfc2217),tcp"
                                                   : "telnet,tcp";
    const QString config = QStringLiteral("connection: &line\n"
                                          "  accepter: %1,127.0.0.1,%2\n"
                                          "  connector: serialdev,%3,%4n81,local\n"
                                          "  options:\n"
                                          "    kickolduser: true\n")
                               .arg(accepter)
                               .arg(port_)
                               .arg(device)
                               .arg(rate);
    QFile file(dir_.filePath("ser2net.yaml"));
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0) {
        error_ = "cannot write the configuration";
        return;
    }
    // Closing flushes what QFile still buffers, so ser2net reads the whole configuration.
    file.close();
    QString program = QStandardPaths::findExecutable("ser2net");
    if (program.isEmpty())
        program = "/usr/sbin/ser2net";
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // With -n ser2net stays in the foreground, so process_ remains the server itself and
    // stopProcess reaches it. The pid file goes into dir_, where instances cannot collide.
    process_.start(program, {"-n", "-u", "-c", file.fileName(), "-P", dir_.filePath("pid")});
    if (!process_.waitForStarted(5000)) {
        error_ = process_.errorString();
        return;
    }
    started_ = waitForListener(port_);
    if (!started_)
        error_ = "ser2net does not listen: " + QString::fromLocal8Bit(process_.readAll());
}

Ser2net::~Ser2net() {
    stopProcess(process_);
}

// TelnetOnly also gives an rfc2217 address: the client then asks for RFC 2217 from a server that
// does not offer it.
QString Ser2net::address() const {
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(mode_ == Mode::Raw ? "tcp" : "rfc2217")
        .arg(port_);
}

BlackHole::BlackHole() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 0);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // A backlog of 0 still queues one; a few more make sure it is full.
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because a connect that finds the queue full would otherwise hold up the
        // constructor.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in to = loopback(port_);
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        queued_.append(fd);
    }
    // Leaves the handshakes time to fill the queue before a test connects.
    usleep(100000);
}

BlackHole::~BlackHole() {
    for (int fd : queued_)
        close(fd);
    close(listener_);
}

// address_ is set last on each path, and started() looks at nothing else, so any early return
// counts as not started and leaves its reason in error_.
SensorBehind::SensorBehind(Transport transport, const QStringList& simFlags) {
    if (transport == ModbusTcp) {
        sim_ = std::make_unique<simtest::Sim>(QStringList{"--steady", "--listen", "modbus-tcp:0"} +
                                              simFlags);
        if (!sim_->started()) {
            error_ = sim_->startError();
            return;
        }
        address_ = sim_->path();
        return;
    }
    sim_ = std::make_unique<simtest::Sim>(QStringList{"--steady", "--no-delay"} + simFlags);
    if (!sim_->started()) {
        error_ = sim_->startError();
        return;
    }
    if (!ser2netAvailable()) {
        error_ = "ser2net is not installed";
        return;
    }
    server_ = std::make_unique<Ser2net>(sim_->path(), transport == RawTcp ? Ser2net::Mode::Raw
                                                                          : Ser2net::Mode::Rfc2217);
    if (!server_->started()) {
        error_ = server_->startError();
        return;
    }
    address_ = server_->address();
}

// ser2net goes before the simulator behind it.
SensorBehind::~SensorBehind() {
    server_.reset();
}

// Registers 10, 20, 30 travel as the argument "10,20,30", which the script splits again. The list
// must not be empty: int("") would end the script before it listens.
PymodbusServer::PymodbusServer(int unit, const QList<int>& registers) {
    port_ = freePort();
    QStringList values;
    for (int v : registers)
        values << QString::number(v);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(kPython, {"-c", kPymodbusScript, QString::number(unit), QString::number(port_),
                             values.join(',')});
    if (!process_.waitForStarted(5000)) {
        error_ = process_.errorString();
        return;
    }
    // Longer than the default 5 s, as Python has to load pymodbus before it can listen.
    started_ = waitForListener(port_, 10000);
    if (!started_)
        error_ = "pymodbus does not listen: " + QString::fromLocal8Bit(process_.readAll());
}

PymodbusServer::~PymodbusServer() {
    stopProcess(process_);
}

QString PymodbusServer::address() const {
    return QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(port_);
}

ScriptedPeer::ScriptedPeer(Script script, int pieceSize)
    : script_(std::move(script)), pieceSize_(pieceSize) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, when the listener and port_ are ready for serve to use.
    thread_ = std::thread([this] { serve(); });
}

// The thread uses listener_ until it ends, so the join comes before the close. An idle thread
// notices stop_ within its 20 ms poll.
ScriptedPeer::~ScriptedPeer() {
    stop_ = true;
    thread_.join();
    close(listener_);
}

QByteArray ScriptedPeer::received() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return received_;
}

// Serves one connection at a time: while fd is open the listener is not polled, and a second
// client waits in the backlog. The script runs on this thread, so state it shares with the test
// needs its own locking.
void ScriptedPeer::serve() {
    int fd = -1;
    while (!stop_) {
        pollfd pfd{fd >= 0 ? fd : listener_, POLLIN, 0};
        if (poll(&pfd, 1, 20) <= 0)
            continue;
        if (fd < 0) {
            fd = accept(listener_, nullptr, nullptr);
            continue;
        }
        char chunk[512];
        // TCP keeps no message boundaries: the script may get part of a request, or several at
        // once, up to 512 bytes.
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            close(fd);
            fd = -1;
            continue;
        }
        const QByteArray bytes(chunk, static_cast<int>(n));
        {
            // Recorded before the script answers, so a test that has the answer also finds the
            // request in received(). The lock is released before the script runs.
            const std::lock_guard<std::mutex> hold(lock_);
            received_ += bytes;
        }
        const QByteArray answer = script_(bytes);
        if (answer == kClose) {
            close(fd);
            fd = -1;
        } else {
            // An answer of 8 bytes with pieceSize 3 goes out as 3, 3 and 2 bytes, with a pause
            // before the second and third. An empty answer makes step 0 when no size is given, but
            // the loop then does not run at all.
            const qsizetype step = pieceSize_ > 0 ? pieceSize_ : answer.size();
            for (qsizetype at = 0; at < answer.size(); at += step) {
                if (at > 0)
                    usleep(15000);
                const QByteArray piece = answer.mid(at, step);
                [[maybe_unused]] const ssize_t sent = write(fd, piece.constData(), piece.size());
            }
        }
    }
    if (fd >= 0)
        close(fd);
}

} // namespace nettest
