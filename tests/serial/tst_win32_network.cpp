// The network transports on Winsock, against a peer inside the test on
// 127.0.0.1: the read handle (an event) is set exactly while something is
// to be read, as the window's notifier needs, and the window's notifier on
// it takes every byte without spinning; the peer's closing is a lost
// device; a wait ends at its deadline; failures to connect in their kinds.
#include "link/read_notifier.h"
#include "serial/device.h"
#include "serial/network_device.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <QElapsedTimer>
#include <QTest>

#include <array>
#include <vector>

using namespace velmor::serial;

namespace {

// A listening socket on 127.0.0.1 and the one connection it takes.
class Peer {
public:
    Peer() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 1);
        int length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Peer() {
        closeConnection();
        if (listener_ != INVALID_SOCKET)
            closesocket(listener_);
    }
    std::uint16_t port() const { return port_; }
    std::string address(const char* scheme = "tcp://") const {
        return scheme + std::string("127.0.0.1:") + std::to_string(port_);
    }
    bool accept() {
        connection_ = ::accept(listener_, nullptr, nullptr);
        return connection_ != INVALID_SOCKET;
    }
    void send(const std::vector<char>& bytes) {
        ::send(connection_, bytes.data(), static_cast<int>(bytes.size()), 0);
    }
    void closeConnection() {
        if (connection_ != INVALID_SOCKET)
            closesocket(connection_);
        connection_ = INVALID_SOCKET;
    }
    void stopListening() {
        closesocket(listener_);
        listener_ = INVALID_SOCKET;
    }

private:
    SOCKET listener_ = INVALID_SOCKET;
    SOCKET connection_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
};

bool signalled(Handle handle, DWORD waitMs) {
    return WaitForSingleObject(reinterpret_cast<HANDLE>(handle), waitMs) == WAIT_OBJECT_0;
}

} // namespace

class Win32NetworkTest : public QObject {
    Q_OBJECT

private slots:
    // What the window does on each wake-up: one readAvailable, then
    // rearm(). The event must be set while bytes wait (also those left by a
    // read that took only part of them) and clear once all are taken.
    void readHandleIsSetExactlyWhileBytesWait() {
        Peer peer;
        std::unique_ptr<Device> device = makeDevice(peer.address());
        QVERIFY(!device->open(peer.address(), {}));
        QVERIFY(peer.accept());
        const Handle handle = device->readHandle();
        QVERIFY(handle != kNoHandle);
        QVERIFY(!signalled(handle, 100));

        peer.send(std::vector<char>(3000, '\x55'));
        std::size_t total = 0;
        int wakeUps = 0;
        std::array<std::uint8_t, 4096> buffer{};
        while (total < 3000 && wakeUps < 50) {
            QVERIFY2(signalled(handle, 2000), "bytes wait, the event is not set");
            ++wakeUps;
            const ReadResult got = device->readAvailable(buffer);
            QVERIFY(!got.error);
            total += got.count;
            device->rearm();
        }
        QCOMPARE(total, std::size_t{3000});
        QVERIFY2(!signalled(handle, 100), "nothing is left, the event is still set");

        // And the next bytes set it again.
        peer.send({'\x01', '\x03'});
        QVERIFY(signalled(handle, 2000));
        QCOMPARE(device->readAvailable(buffer).count, std::size_t{2});
        device->rearm();
        QVERIFY(!signalled(handle, 100));
    }

    // As the window reads (SerialPortService::onReadable): the notifier on
    // the handle, one readAvailable and rearm() a wake-up. Every byte
    // arrives, and with nothing to read the notifier stays quiet.
    void windowsNotifierTakesEveryByteAndThenRests() {
        Peer peer;
        std::unique_ptr<Device> device = makeDevice(peer.address());
        QVERIFY(!device->open(peer.address(), {}));
        QVERIFY(peer.accept());
        std::size_t total = 0;
        int wakeUps = 0;
        velmor::ReadNotifier notifier(device->readHandle(), nullptr);
        connect(&notifier, &velmor::ReadNotifier::activated, this, [&] {
            ++wakeUps;
            std::array<std::uint8_t, 4096> buffer{};
            const ReadResult got = device->readAvailable(buffer);
            if (!got.error)
                total += got.count;
            device->rearm();
        });
        peer.send(std::vector<char>(5000, '\x0f'));
        QTRY_COMPARE_WITH_TIMEOUT(total, std::size_t{5000}, 3000);
        const int settled = wakeUps;
        QTest::qWait(300);
        QVERIFY2(wakeUps <= settled + 1, qPrintable(QString::number(wakeUps - settled)));
    }

    // The server's closing wakes the window and is a lost device, for the
    // notifier as for a wait.
    void peerClosingIsLost() {
        Peer peer;
        std::unique_ptr<Device> device = makeDevice(peer.address());
        QVERIFY(!device->open(peer.address(), {}));
        QVERIFY(peer.accept());
        peer.closeConnection();
        QVERIFY(signalled(device->readHandle(), 2000));
        std::array<std::uint8_t, 64> buffer{};
        const ReadResult got = device->readAvailable(buffer);
        QVERIFY(got.error);
        QCOMPARE(got.error->kind, ErrorKind::Lost);
        const ReadResult waited = device->waitRead(buffer, monotonicMs() + 1000);
        QVERIFY(waited.error);
        QCOMPARE(waited.error->kind, ErrorKind::Lost);
    }

    // waitRead (the command line's wait) ends at its deadline when nothing
    // comes, and at once when bytes come.
    void waitEndsAtTheDeadlineOrWithTheBytes() {
        Peer peer;
        std::unique_ptr<Device> device = makeDevice(peer.address());
        QVERIFY(!device->open(peer.address(), {}));
        QVERIFY(peer.accept());
        std::array<std::uint8_t, 64> buffer{};
        QElapsedTimer timer;
        timer.start();
        ReadResult got = device->waitRead(buffer, monotonicMs() + 300);
        QVERIFY(!got.error);
        QCOMPARE(got.count, std::size_t{0});
        QVERIFY2(timer.elapsed() >= 280 && timer.elapsed() < 1500,
                 qPrintable(QString::number(timer.elapsed())));

        peer.send({'\x11', '\x22', '\x33'});
        timer.restart();
        got = device->waitRead(buffer, monotonicMs() + 5000);
        QCOMPARE(got.count, std::size_t{3});
        QCOMPARE(buffer[2], std::uint8_t{0x33});
        QVERIFY(timer.elapsed() < 1000);
    }

    void connectFailuresInTheirKinds_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("kind");
        QTest::newRow("nobody listens") << "" << int(ErrorKind::Refused);
        QTest::newRow("name not known")
            << "tcp://no-such-gateway.invalid:4001" << int(ErrorKind::Unresolved);
        QTest::newRow("modbus-tcp name not known")
            << "modbus-tcp://no-such-gateway.invalid" << int(ErrorKind::Unresolved);
    }
    void connectFailuresInTheirKinds() {
        QFETCH(QString, address);
        QFETCH(int, kind);
        Peer closed;
        closed.stopListening();
        const std::string path = address.isEmpty() ? closed.address() : address.toStdString();
        std::unique_ptr<Device> device = makeDevice(path);
        QElapsedTimer timer;
        timer.start();
        const std::optional<Error> failed = device->open(path, {});
        QVERIFY(failed);
        QCOMPARE(int(failed->kind), kind);
        QVERIFY(!isNoRoute(*failed));
        QVERIFY(!failed->systemText.empty());
        QVERIFY(!device->isOpen());
        QCOMPARE(device->readHandle(), kNoHandle);
        QVERIFY(timer.elapsed() <= kConnectTimeoutMs + 500);
    }
};

QTEST_GUILESS_MAIN(Win32NetworkTest)
#include "tst_win32_network.moc"
