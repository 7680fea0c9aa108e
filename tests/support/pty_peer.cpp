#include "tests/support/pty_peer.h"

#include "sim/pty.h"
#include "tests/support/termios_rates.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace velmor::test {

PtyPeer::PtyPeer() {
    // Made as the simulator makes its line. The slave end is closed again:
    // the program under test is the only one to hold it.
    std::string error;
    std::optional<sim::Pty> pty = sim::openPty(error);
    if (!pty)
        throw std::runtime_error("cannot make a pseudo-terminal: " + error);
    ::close(pty->slave);
    master_ = pty->master;
    slavePath_ = QString::fromStdString(pty->slavePath);
    // Raw both ways, so bytes pass unchanged.
    termios tio{};
    ::tcgetattr(master_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(master_, TCSANOW, &tio);
}

PtyPeer::~PtyPeer() {
    if (master_ >= 0)
        ::close(master_);
}

QByteArray PtyPeer::readNow() {
    QByteArray out;
    char buf[4096];
    for (;;) {
        const ssize_t n = master_ >= 0 ? ::read(master_, buf, sizeof buf) : -1;
        if (n <= 0)
            break;
        out.append(buf, n);
    }
    return out;
}

QByteArray PtyPeer::read(int minBytes, int timeoutMs) {
    QByteArray out;
    const QDeadlineTimer deadline(timeoutMs);
    while (out.size() < minBytes && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        out += readNow();
        if (out.size() < minBytes) {
            pollfd p{master_, POLLIN, 0};
            ::poll(&p, 1, 2);
        }
    }
    return out;
}

void PtyPeer::write(const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.constData() + done, bytes.size() - done);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            throw std::runtime_error("pseudo-terminal write failed");
        if (n > 0)
            done += n;
        else // the line is full: let the program read
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

int PtyPeer::baudRate() const {
    termios tio{};
    if (::tcgetattr(master_, &tio) != 0)
        return -1;
    return rateOf(::cfgetospeed(&tio));
}

void PtyPeer::answer(Responder responder) {
    responder_ = std::move(responder);
    notifier_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { onReadable(); });
}

void PtyPeer::onReadable() {
    pending_ += readNow();
    while (pending_.size() >= 8) {
        const QByteArray request = pending_.left(8);
        pending_.remove(0, 8);
        requests << request;
        for (const Piece& piece : responder_(request)) {
            if (piece.delayMs <= 0)
                write(piece.bytes);
            else
                QTimer::singleShot(piece.delayMs, notifier_.get(), [this, bytes = piece.bytes] {
                    if (master_ >= 0)
                        write(bytes);
                });
        }
    }
}

void PtyPeer::hangUp() {
    notifier_.reset();
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
}

} // namespace velmor::test
