// A pseudo-terminal whose slave end the program under test opens as its
// serial device, while the test reads and writes the master end.
#pragma once

#include "tests/support/frames.h"

#include <QByteArray>
#include <QList>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace velmor::test {

class PtyPeer {
public:
    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    QString slavePath() const { return slavePath_; }
    bool isOpen() const { return master_ >= 0; }

    // Bytes the program wrote, waiting up to timeoutMs for at least minBytes
    // (while the Qt event loop keeps running).
    QByteArray read(int minBytes, int timeoutMs = 1000);
    // Everything available now, without waiting.
    QByteArray readNow();
    void write(const QByteArray& bytes);
    // The baud rate the program set on the line.
    int baudRate() const;
    // As an unplugged adapter: the slave end sees a hang-up.
    void hangUp();

    // A piece of an answer: bytes sent delayMs after the request came in.
    struct Piece {
        int delayMs;
        QByteArray bytes;
    };
    using Responder = std::function<QList<Piece>(const QByteArray& request)>;
    // Answers every 8-byte request, from the event loop (so also inside the
    // program's reply wait). Every request seen is kept in requests.
    void answer(Responder responder);
    QList<QByteArray> requests;

private:
    void onReadable();

    int master_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    Responder responder_;
    QByteArray pending_;
    QString slavePath_;
};

} // namespace velmor::test
