/*
 * Carries requests and pseudo-terminal bytes over a single socket shared by the whole test
 * program. receive() drains the socket and sorts complete lines: terminal bytes go to toDeliver_
 * when their id has a callback, else to kept_, and other lines are replies for call(). deliver()
 * then runs the callbacks, from the notifier, a zero timer or waitForBytes(), but not while call()
 * waits. So bytes can turn up during a request without running test code inside it.
 */
#include "tests/support/line_host_client.h"

#include <QDir>
#include <QTimer>
#include <QtGlobal>

#include <windows.h>

#include <stdexcept>

namespace velmor::test {

namespace {
constexpr int kReplyTimeoutMs = 30000;
}

LineHost& LineHost::get() {
    static LineHost host;
    return host;
}

LineHost::LineHost() {
    const QByteArray address = qgetenv("VELMOR_LINE_HOST");
    const qsizetype colon = address.lastIndexOf(':');
    // Zero is refused as well as -1: an address such as ":5000" names no host.
    if (colon <= 0)
        throw std::runtime_error("VELMOR_LINE_HOST is not set: run this test through the line host "
                                 "(tests/windows/line_host)");
    const std::string host = address.left(colon).toStdString();
    const auto port = static_cast<std::uint16_t>(address.mid(colon + 1).toUInt());
    if (const auto error = socket_.connect(host, port, serial::monotonicMs() + 5000))
        throw std::runtime_error("cannot reach the line host at " + address.toStdString() + ": " +
                                 error->systemText);
    notifier_ = std::make_unique<ReadNotifier>(socket_.handle(), &context_);
    QObject::connect(notifier_.get(), &ReadNotifier::activated, &context_, [this] {
        try {
            receive();
        } catch (const std::exception& e) {
            // Ends the program here, since an exception must not pass out of a slot into Qt's
            // event loop.
            qFatal("%s", e.what()); // no test can go on without its line
        }
        deliver();
    });
}

QString LineHost::linuxPath(const QString& path) {
    // Only a letter, a colon and at least one more character count as a Windows path, so
    // "/dev/pts/4" comes back unchanged.
    if (path.size() < 3 || path.at(1) != QLatin1Char(':') || !path.at(0).isLetter())
        return path;
    using ToUnix = char*(__cdecl*)(const wchar_t*);
    static const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix)
        return path;
    const std::wstring windows = QDir::toNativeSeparators(path).toStdWString();
    char* unixName = toUnix(windows.c_str());
    if (!unixName)
        return path;
    const QString linuxName = QString::fromUtf8(unixName);
    // Wine allocates the name on the process heap, so it is freed there, once copied.
    HeapFree(GetProcessHeap(), 0, unixName);
    return linuxName;
}

void LineHost::receive() {
    for (;;) {
        std::uint8_t buffer[4096];
        const serial::ReadResult got = socket_.receive(buffer);
        if (got.error)
            throw std::runtime_error("the line host went away");
        if (got.count == 0)
            break;
        incoming_.append(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(got.count));
    }
    socket_.rearm();
    // An unfinished line stays in incoming_ for the next call: "ok 3", a newline and "bytes 3 01"
    // give one reply and leave "bytes 3 01".
    for (qsizetype end; (end = incoming_.indexOf('\n')) >= 0;) {
        const QList<QByteArray> words = incoming_.left(end).split(' ');
        incoming_.remove(0, end + 1);
        if (words.first() == "bytes" && words.size() == 3) {
            const int id = words.at(1).toInt();
            const QByteArray bytes = QByteArray::fromHex(words.at(2));
            if (callbacks_.contains(id))
                toDeliver_.append({id, bytes});
            else
                kept_[id] += bytes;
        } else {
            replies_.append(words);
        }
    }
}

void LineHost::deliver() {
    // Not inside a request: a callback that sends one would nest.
    if (inCall_)
        return;
    while (!toDeliver_.isEmpty()) {
        // The item is taken off the list and the callback copied before it runs, because it may
        // itself use watch(), forget() or call(), which change these containers.
        const auto [id, bytes] = toDeliver_.takeFirst();
        if (const auto callback = callbacks_.value(id))
            callback(bytes);
    }
}

QList<QByteArray> LineHost::call(const QList<QByteArray>& words) {
    const QByteArray line = words.join(' ') + '\n';
    if (const auto error = socket_.send(
            {reinterpret_cast<const std::uint8_t*>(line.constData()), std::size_t(line.size())}))
        throw std::runtime_error("the line host went away");
    inCall_ = true;
    const std::int64_t deadline = serial::monotonicMs() + kReplyTimeoutMs;
    try {
        while (replies_.isEmpty()) {
            if (socket_.waitReadable(deadline) != serial::Socket::Wait::Readable)
                throw std::runtime_error("no reply from the line host to " +
                                         words.first().toStdString());
            receive();
        }
    } catch (...) {
        inCall_ = false;
        throw;
    }
    inCall_ = false;
    // Bytes read while waiting have already left the socket, so the notifier cannot be relied on
    // to announce them; the timer hands them over. It is set before the reply is examined, so an
    // error reply does not hold them back.
    if (!toDeliver_.isEmpty())
        QTimer::singleShot(0, &context_, [this] { deliver(); });
    QList<QByteArray> reply = replies_.takeFirst();
    if (reply.first() == "ok")
        return reply.mid(1);
    throw std::runtime_error("line host: " + textOf(reply.value(1)).toStdString());
}

void LineHost::watch(int id, std::function<void(const QByteArray&)> callback) {
    callbacks_[id] = std::move(callback);
    // Bytes that came before the watch are queued now, ahead of those that arrive later for this
    // id.
    if (const QByteArray kept = kept_.take(id); !kept.isEmpty())
        toDeliver_.append({id, kept});
    QTimer::singleShot(0, &context_, [this] { deliver(); });
}

QByteArray LineHost::takeBytes(int id) {
    return kept_.take(id);
}

void LineHost::forget(int id) {
    callbacks_.remove(id);
    kept_.remove(id);
    toDeliver_.removeIf([id](const auto& item) { return item.first == id; });
}

void LineHost::waitForBytes(int ms) {
    if (socket_.waitReadable(serial::monotonicMs() + ms) == serial::Socket::Wait::Readable)
        receive();
    deliver();
}

} // namespace velmor::test
