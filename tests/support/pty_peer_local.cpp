// The master end of the pseudo-terminal held in this process (Linux).
#include "tests/support/pty_peer.h"

#include "sim/pty.h"
#include "tests/support/termios_rates.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace velmor::test {

struct PtyPeer::Master {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
};

PtyPeer::PtyPeer() : master_(std::make_unique<Master>()) {
    // Made as the simulator makes its line. The slave end is closed again:
    // the program under test is the only one to hold it.
    std::string error;
    std::optional<sim::Pty> pty = sim::openPty(error);
    if (!pty)
        throw std::runtime_error("cannot make a pseudo-terminal: " + error);
    ::close(pty->slave);
    master_->fd = pty->master;
    slavePath_ = QString::fromStdString(pty->slavePath);
    // Raw both ways, so bytes pass unchanged.
    termios tio{};
    ::tcgetattr(master_->fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(master_->fd, TCSANOW, &tio);
}

PtyPeer::~PtyPeer() {
    master_->notifier.reset();
    if (master_->fd >= 0)
        ::close(master_->fd);
}

bool PtyPeer::isOpen() const {
    return master_->fd >= 0;
}

QByteArray PtyPeer::readNow() {
    QByteArray out;
    char buf[4096];
    for (;;) {
        const ssize_t n = master_->fd >= 0 ? ::read(master_->fd, buf, sizeof buf) : -1;
        if (n <= 0)
            break;
        out.append(buf, n);
    }
    return out;
}

void PtyPeer::waitForBytes(int ms) {
    pollfd p{master_->fd, POLLIN, 0};
    ::poll(&p, 1, ms);
}

void PtyPeer::write(const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_->fd, bytes.constData() + done, bytes.size() - done);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            throw std::runtime_error("pseudo-terminal write failed");
        if (n > 0)
            done += n;
        else // the line is full: let the program read
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

qsizetype PtyPeer::writeNow(const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_->fd, bytes.constData() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR)
            break;
        if (n > 0)
            done += n;
    }
    return done;
}

int PtyPeer::baudRate() const {
    termios tio{};
    if (::tcgetattr(master_->fd, &tio) != 0)
        return -1;
    return rateOf(::cfgetospeed(&tio));
}

void PtyPeer::watch(BytesCallback callback) {
    master_->notifier = std::make_unique<QSocketNotifier>(master_->fd, QSocketNotifier::Read);
    QSocketNotifier* notifier = master_->notifier.get();
    QObject::connect(notifier, &QSocketNotifier::activated, [this, notifier, callback] {
        const QByteArray bytes = readNow();
        if (!bytes.isEmpty()) {
            callback(bytes);
            return;
        }
        // While no program holds the slave end the master reads as hung up
        // without end: look again shortly instead of spinning.
        notifier->setEnabled(false);
        QTimer::singleShot(2, notifier, [notifier] { notifier->setEnabled(true); });
    });
}

void PtyPeer::hangUp() {
    master_->notifier.reset();
    if (master_->fd >= 0)
        ::close(master_->fd);
    master_->fd = -1;
}

void mapComPort(int com, const QString& device) {
    qputenv(qPrintable(QStringLiteral("VELMOR_COM%1").arg(com)), device.toLocal8Bit());
}

void unmapComPort(int com) {
    qunsetenv(qPrintable(QStringLiteral("VELMOR_COM%1").arg(com)));
}

bool comPortsAreTheSystems() {
    return false;
}

QString portWithDevice(int com, const QString& device) {
    return QStringLiteral("COM%1 (%2)").arg(com).arg(device);
}

} // namespace velmor::test
