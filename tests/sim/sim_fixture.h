// Fixtures for driving velmor-sim from tests: the simulator as a child
// process, a raw client on its slave device, and mbpoll as an independent
// Modbus master.
//
// The simulator is a Linux program. A test built for Windows, under wine,
// has the line host (tests/windows/line_host) run it on the Linux side
// (sim_remote.cpp; the raw client and mbpoll are Linux-only); its path()
// is the Linux device, which mapComPort() puts behind a COM port.
#pragma once

#include "tests/support/frames.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace simtest {

using velmor::test::crcValid;
using velmor::test::spaced;
using velmor::test::withCrc;

// velmor-sim running with the given flags and its log in a temporary file.
class Sim {
public:
    explicit Sim(const QStringList& flags, const QString& link = {});
    ~Sim();

    bool started() const { return !path_.isEmpty(); }
    QString path() const { return path_; }
    QString startError() const { return startError_; }
    QString log() const;
    // Waits until the log contains `text`.
    bool waitForLog(const QString& text, int timeoutMs = 2000) const;
    // SIGTERM, then the exit code (-1 when it did not exit normally).
    int terminate();
    // Exit code once the process ends by itself within timeoutMs, or nullopt.
    std::optional<int> waitForExit(int timeoutMs);

private:
    struct Running; // the simulator's process, as each side holds it
    std::unique_ptr<Running> running_;
    QString path_;
    QString startError_;
};

// A client on the slave device, set raw with termios at a standard rate.
class RawPort {
public:
    struct Chunk {
        qint64 atMs; // since the read began
        QByteArray bytes;
    };

    RawPort() = default;
    ~RawPort();
    RawPort(const RawPort&) = delete;
    RawPort& operator=(const RawPort&) = delete;

    bool open(const QString& path, int rate);
    bool setRate(int rate);
    void close();
    int fd() const { return fd_; }

    bool write(const QByteArray& bytes);
    // Reads until `expected` bytes have come or timeoutMs has passed.
    QByteArray read(int expected, int timeoutMs);
    // Reads for the whole window, keeping the chunks as they came.
    QList<Chunk> readChunks(int windowMs);
    // write, then read: the usual request and reply.
    QByteArray transact(const QByteArray& request, int expected, int timeoutMs = 1000);

private:
    int fd_ = -1;
};

struct MbpollResult {
    int exitCode = -1;
    QString out;
    QString err;
    QList<int> values; // the "[n]: value" lines of a read, in order, signed 16-bit
};

bool mbpollAvailable();
// mbpoll -m rtu -P none -d 8 -s 1 -0 -1 -o 0.3 -b RATE -a STATION ARGS... PATH [VALUES]
MbpollResult mbpoll(const QString& path, int rate, int station, const QStringList& args,
                    const QStringList& values = {});

} // namespace simtest
