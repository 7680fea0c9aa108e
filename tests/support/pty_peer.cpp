/*
 * Builds waiting reads and scripted answers on readNow(), write(), watch() and waitForBytes(),
 * which depend on who holds the master end. Watched bytes collect in pending_ until they make
 * whole requests, whose answers go out at once or by timer.
 */
#include "tests/support/pty_peer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

namespace velmor::test {

QByteArray PtyPeer::read(int minBytes, int timeoutMs) {
    QByteArray out;
    const QDeadlineTimer deadline(timeoutMs);
    while (out.size() < minBytes && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        out += readNow();
        if (out.size() < minBytes)
            waitForBytes(2);
    }
    return out;
}

void PtyPeer::answer(Responder responder) {
    responder_ = std::move(responder);
    watch([this](const QByteArray& bytes) { takeRequests(bytes); });
}

void PtyPeer::takeRequests(const QByteArray& bytes) {
    pending_ += bytes;
    // Twenty bytes make two requests and leave four for the next call.
    while (pending_.size() >= 8) {
        const QByteArray request = pending_.left(8);
        pending_.remove(0, 8);
        requests << request;
        for (const Piece& piece : responder_(request)) {
            if (piece.delayMs <= 0)
                write(piece.bytes);
            else
                QTimer::singleShot(piece.delayMs, timers_.get(), [this, bytes = piece.bytes] {
                    // The line may have been hung up during the delay.
                    if (isOpen())
                        write(bytes);
                });
        }
    }
}

} // namespace velmor::test
