// The simulator as a child process here, the raw client and mbpoll (Linux).
#include "sim_fixture.h"

#include "tests/support/termios_rates.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <span>
#include <termios.h>
#include <unistd.h>

namespace simtest {

// Members are destroyed in reverse order, so the process object goes before the directory that
// holds its log is removed.
struct Sim::Running {
    QTemporaryDir dir;
    QProcess process;
};

// path_ is set only once the simulator has printed its first line; both failures return early with
// startError_ filled and path_ empty, which is what started() tests.
Sim::Sim(const QStringList& flags, const QString& link) : running_(std::make_unique<Running>()) {
    QProcess& process = running_->process;
    QStringList args = flags;
    args << "--log" << running_->dir.filePath("sim.log");
    if (!link.isEmpty())
        args << "--link" << link;
    // Stdout has to carry the device path alone, and stderr is kept apart for the error text
    // below.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QStringLiteral(VELMOR_SIM_PATH), args);
    if (!process.waitForStarted(5000)) {
        startError_ = process.errorString();
        return;
    }
    QElapsedTimer timer;
    timer.start();
    // Waits in slices of 100 ms so that an exit is noticed soon; a partial line does not end the
    // loop, since canReadLine() wants the newline.
    while (!process.canReadLine() && timer.elapsed() < 5000 && process.state() == QProcess::Running)
        process.waitForReadyRead(100);
    if (!process.canReadLine()) {
        // Gives a simulator that is failing time to finish its stderr before it is read.
        process.waitForFinished(1000);
        startError_ = "no device path on stdout; stderr: " +
                      QString::fromLocal8Bit(process.readAllStandardError());
        return;
    }
    path_ = QString::fromLocal8Bit(process.readLine()).trimmed();
}

Sim::~Sim() {
    QProcess& process = running_->process;
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        // SIGTERM gets 2 s to work, then SIGKILL ends a simulator that ignores it, so none
        // outlives its test.
        if (!process.waitForFinished(2000)) {
            process.kill();
            process.waitForFinished(2000);
        }
    }
}

QString Sim::log() const {
    // Opened anew on each call, so it shows what has been written by now; a log not yet created
    // reads as empty, which lets waitForLog() keep polling.
    QFile file(running_->dir.filePath("sim.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll());
}

int Sim::terminate() {
    running_->process.terminate();
    // A timeout gives -1 just as a crash does; the process then still runs and is left to the
    // destructor.
    return waitForExit(3000).value_or(-1);
}

std::optional<int> Sim::waitForExit(int timeoutMs) {
    QProcess& process = running_->process;
    // The state is tested first because waitForFinished() also returns false for a process that
    // has already ended, which would be taken for a timeout.
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(timeoutMs))
        return std::nullopt;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

RawPort::~RawPort() {
    close();
}

bool RawPort::open(const QString& path, int rate) {
    close();
    // O_NONBLOCK keeps the open from waiting for a carrier, O_NOCTTY keeps the device from
    // becoming the controlling terminal, and O_CLOEXEC keeps it out of child processes such as
    // mbpoll.
    fd_ = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        return false;
    return setRate(rate);
}

bool RawPort::setRate(int rate) {
    termios tio{};
    // B0 asks a terminal to hang up, so a rate that maps to it is refused before anything is
    // changed.
    if (fd_ < 0 || tcgetattr(fd_, &tio) != 0 || velmor::test::speedOf(rate) == B0)
        return false;
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&tio, velmor::test::speedOf(rate));
    cfsetospeed(&tio, velmor::test::speedOf(rate));
    return tcsetattr(fd_, TCSANOW, &tio) == 0;
}

void RawPort::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool RawPort::write(const QByteArray& bytes) {
    // The descriptor does not block, so a write may take only part of the bytes; that counts as
    // failure.
    return ::write(fd_, bytes.constData(), bytes.size()) == bytes.size();
}

QByteArray RawPort::read(int expected, int timeoutMs) {
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    while (got.size() < expected) {
        // The timeout covers the whole read: each poll gets only what is left of it, so bytes
        // trickling in cannot extend it.
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            break;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0 || !(p.revents & POLLIN))
            break;
        char buffer[256];
        // Takes whatever waits, up to 256 bytes, so the result can be longer than expected: with 7
        // expected and 8 waiting, the caller sees all 8.
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<int>(n));
    }
    return got;
}

QList<RawPort::Chunk> RawPort::readChunks(int windowMs) {
    QList<Chunk> chunks;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const qint64 left = windowMs - timer.elapsed();
        if (left <= 0)
            break;
        pollfd p{fd_, POLLIN, 0};
        // Silence does not end this read as it does in read(); the loop goes round until the
        // window is over.
        if (poll(&p, 1, static_cast<int>(left)) <= 0 || !(p.revents & POLLIN))
            continue;
        char buffer[256];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        chunks.append({timer.elapsed(), QByteArray(buffer, static_cast<int>(n))});
    }
    return chunks;
}

QByteArray RawPort::transact(const QByteArray& request, int expected, int timeoutMs) {
    if (!write(request))
        return {};
    return read(expected, timeoutMs);
}

bool mbpollAvailable() {
    return !QStandardPaths::findExecutable("mbpoll").isEmpty();
}

MbpollResult mbpoll(const QString& path, int rate, int station, const QStringList& args,
                    const QStringList& values) {
    // -1 makes mbpoll poll once and exit; without it the run would last until the 10 s limit
    // below.
    QStringList all{"-m", "rtu",
                    "-P", "none",
                    "-d", "8",
                    "-s", "1",
                    "-0", "-1",
                    "-o", "0.3",
                    "-b", QString::number(rate),
                    "-a", QString::number(station)};
    all << args << path << values;
    QProcess process;
    process.start(QStandardPaths::findExecutable("mbpoll"), all);
    MbpollResult result;
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        result.err = "mbpoll did not finish";
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    // "[3]: \t5", negative ones as "[0]: \t65501 (-35)"
    static const QRegularExpression valueLine(R"(^\[(\d+)\]:\s+(\d+)(?:\s+\((-\d+)\))?\s*$)",
                                              QRegularExpression::MultilineOption);
    for (auto it = valueLine.globalMatch(result.out); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // Group 3 is the signed form mbpoll adds for negative values: "65501 (-35)" gives -35,
        // while a plain "5" has only group 2 and gives 5.
        result.values.append(m.captured(m.hasCaptured(3) ? 3 : 2).toInt());
    }
    return result;
}

} // namespace simtest
