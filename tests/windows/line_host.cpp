// The Linux side of a test built for Windows: runs the test's command (the
// test program under wine) with VELMOR_LINE_HOST naming a loopback port, and
// there keeps the pseudo-terminals and simulators the test asks for, which a
// program under wine cannot make itself. COMn reaches them through the link
// COM-DIR/comn, which the wine prefix maps COMn to and "map" points at a
// device (tests/support/line_host_client.h has the requests).
//   velmor-line-host COM-DIR -- command [argument...]
// Exits with the command's status.
#include "tests/sim/sim_fixture.h"
#include "tests/support/line_host_client.h"
#include "tests/support/pty_peer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cstdio>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

using velmor::test::LineHost;
using velmor::test::PtyPeer;

namespace {

// One test program's connection and what it asked for; all of it goes with
// the connection.
class Client {
public:
    // Takes over fd, which the destructor closes. The lambdas hold this, so a Client must stay at
    // its address, which is why main keeps them by unique_ptr; the senders are members, so the
    // connections end with the object.
    Client(int fd, const QString& comDir)
        : fd_(fd), comDir_(comDir), notifier_(fd, QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { onReadable(); });
        flushing_.setInterval(2);
        QObject::connect(&flushing_, &QTimer::timeout, [this] { flush(); });
    }
    ~Client() {
        // Switched off before the descriptor is closed, so that the notifier does not watch a
        // number the system may already have given to something else.
        notifier_.setEnabled(false);
        ::close(fd_);
        // The next test finds no device behind a port it did not map.
        for (const int com : mapped_)
            QFile::remove(link(QByteArray::number(com)));
    }
    // Set when the connection ends. The object cannot delete itself inside its own notifier's
    // signal, so main asks this later and erases it.
    bool closed() const { return closed_; }

private:
    // One send may take only part of the line, so the loop goes on from what was taken.
    // MSG_NOSIGNAL turns writing to a gone connection into a failed call instead of a SIGPIPE that
    // would end this program.
    void send(const QByteArray& line) {
        const QByteArray all = line + '\n';
        qsizetype done = 0;
        while (done < all.size()) {
            const ssize_t n = ::send(fd_, all.constData() + done, all.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += n;
        }
    }
    // Hex keeps spaces and newlines out of the data, as these separate words and lines: the bytes
    // 01 03 from terminal 2 go as "bytes 2 0103". With no bytes no line is sent.
    void sendBytes(int id, const QByteArray& bytes) {
        if (!bytes.isEmpty())
            send("bytes " + QByteArray::number(id) + ' ' + bytes.toHex());
    }

    void onReadable() {
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        // Zero is the end of the connection, below zero a failure. Terminals and simulators go at
        // once, while the links in COM-DIR stay until the destructor runs.
        if (n <= 0) {
            closed_ = true;
            notifier_.setEnabled(false);
            ptys_.clear();
            sims_.clear();
            return;
        }
        incoming_.append(buffer, n);
        // A read may bring half a request or several. Whole lines are taken out and answered in
        // order, and what follows the last newline waits in incoming_ for the next read.
        for (qsizetype end; (end = incoming_.indexOf('\n')) >= 0;) {
            const QList<QByteArray> words = incoming_.left(end).split(' ');
            incoming_.remove(0, end + 1);
            // A request that throws is answered with an error line, so the test is not left
            // waiting and the requests after it are still handled.
            try {
                send(handle(words));
            } catch (const std::exception& e) {
                send("error " + LineHost::text(QString::fromUtf8(e.what())));
            }
        }
    }

    // Bytes to write are taken at once and go as the line takes them: the
    // program that reads them is the test waiting for this reply.
    void flush() {
        // An entry goes once it is empty or its terminal is gone or closed. With 10 bytes queued
        // and 6 taken, 4 stay and the timer tries again after 2 ms; when no entry is left the
        // timer stops.
        for (auto it = outgoing_.begin(); it != outgoing_.end();) {
            const auto peer = ptys_.find(it->first);
            if (peer != ptys_.end() && peer->second->isOpen())
                it->second.remove(0, peer->second->writeNow(it->second));
            if (peer == ptys_.end() || !peer->second->isOpen() || it->second.isEmpty())
                it = outgoing_.erase(it);
            else
                ++it;
        }
        if (outgoing_.empty())
            flushing_.stop();
        else if (!flushing_.isActive())
            flushing_.start();
    }

    // Text that is no number converts to 0, and since ids start at 1 it ends in the same error as
    // an unknown id.
    PtyPeer& pty(const QByteArray& id) {
        const auto it = ptys_.find(id.toInt());
        if (it == ptys_.end())
            throw std::runtime_error("no pseudo-terminal " + id.toStdString());
        return *it->second;
    }
    simtest::Sim& sim(const QByteArray& id) {
        const auto it = sims_.find(id.toInt());
        if (it == sims_.end())
            throw std::runtime_error("no simulator " + id.toStdString());
        return *it->second;
    }
    // Only the converted number goes into the name, so "03" and "3" both give com3. Anything that
    // is not a number becomes 0 and falls outside 1 to 256.
    QString link(const QByteArray& com) const {
        const int n = com.toInt();
        if (n < 1 || n > 256)
            throw std::runtime_error("no COM port " + com.toStdString());
        return comDir_ + QStringLiteral("/com%1").arg(n);
    }

    // Returns the one reply line of a request or throws. A missing word reads as empty through
    // value(), so requests without an id need no check of their own.
    QByteArray handle(const QList<QByteArray>& words) {
        const QByteArray& verb = words.first();
        const QByteArray id = words.value(1);
        if (verb == "pty") {
            const int n = ++last_;
            auto peer = std::make_unique<PtyPeer>();
            // The id is fixed before the peer is stored, so bytes arriving at any time already
            // carry the number the test is told in the reply.
            peer->watch([this, n](const QByteArray& bytes) { sendBytes(n, bytes); });
            const QString path = peer->slavePath();
            ptys_[n] = std::move(peer);
            return "ok " + QByteArray::number(n) + ' ' + LineHost::text(path);
        }
        if (verb == "sim") {
            QStringList flags;
            for (const QByteArray& word : words.mid(1))
                flags << LineHost::textOf(word);
            auto sim = std::make_unique<simtest::Sim>(flags);
            // Checked before an id is given out: a simulator that failed to start is destroyed by
            // the throw and leaves no entry behind.
            if (!sim->started())
                throw std::runtime_error(sim->startError().toStdString());
            const int n = ++last_;
            const QString path = sim->path();
            sims_[n] = std::move(sim);
            return "ok " + QByteArray::number(n) + ' ' + LineHost::text(path);
        }
        if (verb == "sync") {
            // What the terminals hold is sent before the "ok", so a test that has read the reply
            // already has those bytes.
            for (auto& [n, peer] : ptys_)
                sendBytes(n, peer->readNow());
            return "ok";
        }
        if (verb == "write") {
            // Called just for its exception: without it, bytes for an unknown id would be dropped
            // by flush and still answered with "ok".
            pty(id);
            outgoing_[id.toInt()] += QByteArray::fromHex(words.value(2));
            // The reply says the bytes were accepted, not that the line has taken them; the rest
            // follows by the timer.
            flush();
            return "ok";
        }
        if (verb == "rate")
            return "ok " + QByteArray::number(pty(id).baudRate());
        if (verb == "hangup") {
            pty(id).hangUp();
            return "ok";
        }
        if (verb == "close") {
            // Both kinds share one counter, so an id is in one map at most and erasing from both
            // is right for either. An unknown id is no error here.
            ptys_.erase(id.toInt());
            sims_.erase(id.toInt());
            return "ok";
        }
        if (verb == "log")
            return "ok " + LineHost::text(sim(id).log());
        if (verb == "terminate")
            return "ok " + QByteArray::number(sim(id).terminate());
        if (verb == "exit") {
            const std::optional<int> code = sim(id).waitForExit(words.value(2).toInt());
            return "ok " + (code ? QByteArray::number(*code) : QByteArray("none"));
        }
        if (verb == "map" || verb == "unmap") {
            // Made beside and renamed over: the link is never missing
            // while it moves to another device.
            const QString path = link(id);
            const QString made = path + QStringLiteral(".new");
            // symlink fails if its name exists, so a leftover from an interrupted attempt has to
            // go first.
            QFile::remove(made);
            if (verb == "unmap") {
                QFile::remove(path);
                return "ok";
            }
            // Entered only after link() accepted the number, because the destructor calls link()
            // again for each entry and an exception there would end the program. Entered before
            // the link is made, so a failed attempt is cleaned up too.
            mapped_.insert(id.toInt());
            const QString target = LineHost::textOf(words.value(2));
            if (::symlink(QFile::encodeName(target).constData(),
                          QFile::encodeName(made).constData()) != 0 ||
                ::rename(QFile::encodeName(made).constData(),
                         QFile::encodeName(path).constData()) != 0)
                throw std::runtime_error("cannot point " + path.toStdString() + " at " +
                                         target.toStdString());
            return "ok";
        }
        throw std::runtime_error("unknown request " + verb.toStdString());
    }

    int fd_;
    QString comDir_;
    QSocketNotifier notifier_;
    QByteArray incoming_;
    bool closed_ = false;
    // Raised before use, so the first id is 1; terminals and simulators draw from it together.
    int last_ = 0;
    std::map<int, std::unique_ptr<PtyPeer>> ptys_;
    std::map<int, std::unique_ptr<simtest::Sim>> sims_;
    std::set<int> mapped_;
    // Bytes accepted but not yet taken by the line, by terminal id; flush keeps the timer running
    // while there are entries.
    std::map<int, QByteArray> outgoing_;
    QTimer flushing_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Four at least: the program, COM-DIR, "--" and the command; whatever follows is passed on to
    // the command.
    if (args.size() < 4 || args.at(2) != QLatin1String("--")) {
        std::fprintf(stderr, "usage: velmor-line-host COM-DIR -- command [argument...]\n");
        return 2;
    }
    const QString comDir = QDir(args.at(1)).absolutePath();

    // Closed on exec, as are the accepted sockets, so the command does not inherit them and hold
    // them open.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    // The port stays 0 from the initialization, so the system picks a free one at bind, and
    // getsockname reads it back for the environment variable.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("velmor-line-host: loopback listener");
        return 1;
    }

    std::vector<std::unique_ptr<Client>> clients;
    QSocketNotifier accepting(listener, QSocketNotifier::Read);
    QObject::connect(&accepting, &QSocketNotifier::activated, [&] {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // Ended clients go before the new one is added: their destructors remove the links they
        // mapped, which would otherwise take away one the new client had just made.
        std::erase_if(clients, [](const auto& client) { return client->closed(); });
        clients.push_back(std::make_unique<Client>(fd, comDir));
    });

    QProcess command;
    command.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELMOR_LINE_HOST"),
                       QStringLiteral("127.0.0.1:%1").arg(ntohs(address.sin_port)));
    command.setProcessEnvironment(environment);
    int status = 1;
    QObject::connect(&command, &QProcess::finished, [&](int code, QProcess::ExitStatus how) {
        // After a crash the code is no exit status, so the result is 1, the same as when the
        // command never started.
        status = how == QProcess::NormalExit ? code : 1;
        app.quit();
    });
    QObject::connect(&command, &QProcess::errorOccurred, [&](QProcess::ProcessError error) {
        // A process that fails to start emits no finished signal, so the event loop has to be
        // ended from here. Other errors are left to finished.
        if (error == QProcess::FailedToStart) {
            std::fprintf(stderr, "velmor-line-host: cannot start %s\n", qPrintable(args.at(3)));
            app.quit();
        }
    });
    command.start(args.at(3), args.mid(4));
    app.exec();
    // Destroys the clients that remain, ended ones included, and with them the links they left in
    // COM-DIR.
    clients.clear();
    ::close(listener);
    return status;
}
