// A pseudo-terminal whose slave end the program under test opens as its
// serial device, while the test reads and writes the master end.
//
// On Linux the master end is held here (pty_peer_local.cpp). A Windows build
// under wine cannot make one: there the line host (tests/windows/line_host)
// keeps the pseudo-terminal on the Linux side and the test drives its master
// end over a loopback connection (pty_peer_remote.cpp). Either way the slave
// path is a Linux device, which mapComPort() puts behind a COM port.
#pragma once

#include "tests/support/frames.h"

#include <QByteArray>
#include <QList>
#include <QObject>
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
    bool isOpen() const;

    // Bytes the program wrote, waiting up to timeoutMs for at least minBytes
    // (while the Qt event loop keeps running).
    QByteArray read(int minBytes, int timeoutMs = 1000);
    // Everything available now, without waiting.
    QByteArray readNow();
    void write(const QByteArray& bytes);
    // As many of bytes as the line takes now, without waiting: how many.
    // (The line host queues the rest itself and passes it on as the line
    // takes it: a test waiting on its host cannot let the program read.)
    qsizetype writeNow(const QByteArray& bytes);
    // The baud rate the program set on the line.
    int baudRate() const;
    // As an unplugged adapter: the slave end sees a hang-up.
    void hangUp();

    // Calls back, from the event loop, with the bytes the program writes as
    // they come (readNow() then gets only what came since the last call).
    using BytesCallback = std::function<void(const QByteArray& bytes)>;
    void watch(BytesCallback callback);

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
    // Waits up to ms for the program to write something.
    void waitForBytes(int ms);
    void takeRequests(const QByteArray& bytes);

    struct Master; // the master end, as each side holds it
    std::unique_ptr<Master> master_;
    // What delayed answers are timed against: gone with the peer.
    std::unique_ptr<QObject> timers_ = std::make_unique<QObject>();
    Responder responder_;
    QByteArray pending_;
    QString slavePath_;
};

// COMn (in the window and in velmor) stands for device from now on: the
// environment variable VELMOR_COMn here, the port wine maps to a link the
// line host points at device under wine. unmapComPort: no device behind it.
void mapComPort(int com, const QString& device);
void unmapComPort(int com);
// Whether COMn is the system's own port (the Windows build, under wine)
// rather than the device VELMOR_COMn names.
bool comPortsAreTheSystems();
// How the window's messages name COMn with the device behind it:
// "COM3 (/dev/pts/4)"; under wine, where COMn is the system's own port, "COM3".
QString portWithDevice(int com, const QString& device);

} // namespace velmor::test
