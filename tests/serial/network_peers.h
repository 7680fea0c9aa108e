// The far ends of the network transports in tests, all on 127.0.0.1: ser2net
// in front of a pseudo-terminal (raw, telnet with or without RFC 2217),
// pymodbus's TCP server holding registers, and small scripted TCP peers.
#pragma once

#include "tests/sim/sim_fixture.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace nettest {

// A loopback port nobody listens on now.
std::uint16_t freePort();
// Whether something accepts connections on 127.0.0.1:port, within timeoutMs.
bool waitForListener(std::uint16_t port, int timeoutMs = 5000);

// ser2net serving one pseudo-terminal on a loopback port, with its own
// configuration file; stopped when destroyed.
class Ser2net {
public:
    enum class Mode { Raw, Rfc2217, TelnetOnly };
    Ser2net(const QString& device, Mode mode, int rate = 9600);
    ~Ser2net();
    bool started() const { return started_; }
    QString startError() const { return error_; }
    std::uint16_t port() const { return port_; }
    // "tcp://127.0.0.1:PORT" or "rfc2217://127.0.0.1:PORT".
    QString address() const;

private:
    QTemporaryDir dir_;
    QProcess process_;
    Mode mode_;
    std::uint16_t port_ = 0;
    bool started_ = false;
    QString error_;
};

enum Transport { RawTcp, Rfc2217, ModbusTcp };

// velmor-sim behind one transport: on its pseudo-terminal behind ser2net
// (raw or RFC 2217), or as its own Modbus TCP gateway; simFlags go to it
// (--steady always, --no-delay on the pseudo-terminal).
class SensorBehind {
public:
    SensorBehind(Transport transport, const QStringList& simFlags);
    ~SensorBehind();
    bool started() const { return !address_.isEmpty(); }
    QString startError() const { return error_; }
    QString address() const { return address_; }
    simtest::Sim& sim() { return *sim_; }

private:
    std::unique_ptr<simtest::Sim> sim_;
    std::unique_ptr<Ser2net> server_;
    QString address_;
    QString error_;
};

// A loopback port whose listener never accepts and whose queue is full:
// the system drops further connection requests, so a connect gets no
// answer, as from a host that is not there.
class BlackHole {
public:
    BlackHole();
    ~BlackHole();
    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    QList<int> queued_;
    std::uint16_t port_ = 0;
};

bool ser2netAvailable();
// Empty when Debian's python3 loads pymodbus's server; else why not, in
// words for a skip ("python3-pymodbus is not installed", or the module its
// server lacks).
QString pymodbusProblem();

// pymodbus's Modbus TCP server holding `registers` from address 0 for one
// unit; stopped when destroyed.
class PymodbusServer {
public:
    PymodbusServer(int unit, const QList<int>& registers);
    ~PymodbusServer();
    bool started() const { return started_; }
    QString startError() const { return error_; }
    QString address() const;

private:
    QProcess process_;
    std::uint16_t port_ = 0;
    bool started_ = false;
    QString error_;
};

// A TCP peer on a free loopback port that accepts one connection and hands
// each chunk received to the script, which returns what to send back (in
// pieces of pieceSize bytes 15 ms apart, when given); kClose ends the
// connection instead. After a close it takes the next connection.
class ScriptedPeer {
public:
    using Script = std::function<QByteArray(const QByteArray& received)>;
    static inline const QByteArray kClose = QByteArrayLiteral("\x00close\x00");

    explicit ScriptedPeer(Script script, int pieceSize = 0);
    ~ScriptedPeer();
    std::uint16_t port() const { return port_; }
    // Everything received so far.
    QByteArray received() const;

private:
    void serve();

    Script script_;
    int pieceSize_ = 0;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    QByteArray received_;
    std::thread thread_;
};

} // namespace nettest
