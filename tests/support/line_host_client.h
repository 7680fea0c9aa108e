// The test's end of the line host (tests/windows/line_host): the Linux
// program that keeps pseudo-terminals and simulators for a test built for
// Windows, which under wine cannot make them itself. One loopback
// connection per test program, to the address in VELMOR_LINE_HOST
// ("127.0.0.1:PORT"), in lines of words:
//   request  verb [argument...]            reply  ok [word...] | error TEXT
// and, at any time, for bytes the program wrote on pseudo-terminal ID:
//   bytes ID HEX
// Texts go percent-encoded, bytes in hex.
#pragma once

#include "link/read_notifier.h"
#include "serial/socket.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <functional>
#include <memory>

namespace velmor::test {

class LineHost {
public:
    // The connection, made at the first use; throws std::runtime_error with
    // the reason when there is no host to reach.
    static LineHost& get();

    // Sends a request and waits for its reply: the words after "ok". An
    // "error" reply throws std::runtime_error with its text.
    QList<QByteArray> call(const QList<QByteArray>& words);

    // Bytes of pseudo-terminal id go to callback, from the event loop.
    void watch(int id, std::function<void(const QByteArray&)> callback);
    // Bytes of pseudo-terminal id not handed to a callback, since the last take.
    QByteArray takeBytes(int id);
    void forget(int id);
    // Takes in what the host sends within ms.
    void waitForBytes(int ms);

    // The Linux name of a file or folder the test names by its Windows path
    // (wine's kernel32 knows the mapping); any other text as it is.
    static QString linuxPath(const QString& path);

    static QByteArray text(const QString& s) { return s.toUtf8().toPercentEncoding(); }
    static QString textOf(const QByteArray& word) {
        return QString::fromUtf8(QByteArray::fromPercentEncoding(word));
    }

private:
    LineHost();
    void receive();
    void deliver();

    serial::Socket socket_;
    QObject context_;
    std::unique_ptr<ReadNotifier> notifier_;
    QByteArray incoming_;
    QList<QList<QByteArray>> replies_;
    QHash<int, QByteArray> kept_;
    QHash<int, std::function<void(const QByteArray&)>> callbacks_;
    QList<std::pair<int, QByteArray>> toDeliver_;
    bool inCall_ = false;
};

} // namespace velmor::test
