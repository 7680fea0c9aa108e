// A pseudo-terminal whose slave end the program under test opens as its
// serial device, while the test reads and writes the master end.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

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

private:
    int master_ = -1;
    QString slavePath_;
};

// Message boxes that record their texts and answer OK at once.
} // namespace velmor::test
