// The POSIX serial device against pseudo-terminals: the test holds the
// master end, the device under test opens the slave end as a program opens
// an adapter. Plain C++ under test; QtTest only runs the cases.
#include "serial/device.h"
#include "serial/direction.h"
#include "serial/posix_lock.h"

#include <QTest>

#include <algorithm>
#include <asm/termbits.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace velmor::serial;

namespace {

// The master end of a pseudo-terminal, raw, non-blocking.
struct Pty {
    int master = -1;
    std::string slave;

    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            qFatal("no pseudo-terminal");
        slave = ::ptsname(master);
        struct termios2 tio {};
        ioctl(master, TCGETS2, &tio);
        tio.c_iflag = 0;
        tio.c_oflag = 0;
        tio.c_lflag = 0;
        ioctl(master, TCSETS2, &tio);
    }
    ~Pty() { hangUp(); }
    void hangUp() {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
    void send(const std::vector<std::uint8_t>& bytes) const {
        QCOMPARE(::write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // The line's settings as the far end sees them (one set for both ends).
    struct termios2 settings() const {
        struct termios2 tio {};
        ioctl(master, TCGETS2, &tio);
        return tio;
    }
};

// Waits until the device's handle is readable, as the window's notifier does.
bool readable(const Device& device, int timeoutMs = 1000) {
    pollfd pfd{static_cast<int>(device.readHandle()), POLLIN, 0};
    return ::poll(&pfd, 1, timeoutMs) == 1;
}

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return bytes;
}

std::string lockFileOf(const std::string& device) {
    for (const char* dir : {"/var/lock", "/run/lock"})
        if (::access(dir, W_OK | X_OK) == 0)
            return std::string(dir) + "/" + LockFile::nameFor(device);
    return {};
}

ErrorKind kindOf(const std::optional<Error>& error) {
    return error ? error->kind : ErrorKind::Other;
}

} // namespace

class PosixDeviceTest : public QObject {
    Q_OBJECT
private slots:
    void setsRates_data();
    void setsRates();
    void refusedSettingsKeepTheOld();
    void opensNoOtherThing_data();
    void opensNoOtherThing();
    void exclusiveUse();
    void leftOverLockIsTakenOver();
    void vanishingDeviceIsLost();
    void discardDropsPending();
    void partialReads();
    void waitReadEndsAtDeadlineOrBytes();
    void writesReachTheFarEnd();
    void directionAPseudoTerminalCannotDo_data();
    void directionAPseudoTerminalCannotDo();
};

// Every rate the sensor talks at, the odd ones included; standard rates by
// their constant (wine and stty read only those), the rest through BOTHER.
void PosixDeviceTest::setsRates_data() {
    QTest::addColumn<uint>("rate");
    QTest::addColumn<uint>("constant"); // 0: BOTHER
    QTest::newRow("1200") << 1200u << uint(B1200);
    QTest::newRow("9600") << 9600u << uint(B9600);
    QTest::newRow("43000") << 43000u << 0u;
    QTest::newRow("56000") << 56000u << 0u;
    QTest::newRow("57600") << 57600u << uint(B57600);
    QTest::newRow("115200") << 115200u << uint(B115200);
}

void PosixDeviceTest::setsRates() {
    QFETCH(uint, rate);
    QFETCH(uint, constant);
    Pty pty;
    const std::unique_ptr<Device> device = makeDevice(pty.slave);
    QVERIFY(device);
    QVERIFY(!device->open(pty.slave, {4800}));
    QCOMPARE(pty.settings().c_ospeed, 4800u);
    QVERIFY(!device->setLine({rate}));
    const struct termios2 tio = pty.settings();
    QCOMPARE(tio.c_ospeed, rate);
    QCOMPARE(tio.c_ispeed, rate);
    QCOMPARE(tio.c_cflag & CBAUD, constant ? constant : uint(BOTHER));
    QCOMPARE(tio.c_cflag & CSIZE, uint(CS8));
    QCOMPARE(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    QCOMPARE(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    QCOMPARE(device->line().rate, rate);

    // Opened at the rate straight away, too.
    device->close();
    QVERIFY(!device->open(pty.slave, {rate}));
    QCOMPARE(pty.settings().c_ospeed, rate);
}

void PosixDeviceTest::refusedSettingsKeepTheOld() {
    Pty pty;
    const std::unique_ptr<Device> device = makeDevice(pty.slave);
    QVERIFY(!device->open(pty.slave, {19200}));
    for (const LineSettings bad : {LineSettings{0}, LineSettings{9600, 9},
                                   LineSettings{9600, 8, 'x'}, LineSettings{9600, 8, 'n', 3}}) {
        QCOMPARE(kindOf(device->setLine(bad)), ErrorKind::BadSettings);
        QCOMPARE(device->line().rate, 19200u);
        QCOMPARE(pty.settings().c_ospeed, 19200u);
        QVERIFY(device->isOpen());
    }
    // At open a refused setting leaves the device closed and free.
    device->close();
    QCOMPARE(kindOf(device->open(pty.slave, {0})), ErrorKind::BadSettings);
    QVERIFY(!device->isOpen());
    QCOMPARE(device->readHandle(), kNoHandle);
    QCOMPARE(::access(lockFileOf(pty.slave).c_str(), F_OK), -1);
}

void PosixDeviceTest::opensNoOtherThing_data() {
    QTest::addColumn<QString>("path"); // FILE: a plain file
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("code");
    QTest::newRow("missing") << "/dev/ttyUSB-not-there" << int(ErrorKind::Missing) << ENOENT;
    QTest::newRow("/dev/null") << "/dev/null" << int(ErrorKind::NotSerial) << ENOTTY;
    QTest::newRow("plain file") << "FILE" << int(ErrorKind::NotSerial) << ENOTTY;
}

void PosixDeviceTest::opensNoOtherThing() {
    QFETCH(QString, path);
    QFETCH(int, kind);
    QFETCH(int, code);
    char file[] = "/tmp/tst_posix_device_XXXXXX";
    const int fd = ::mkstemp(file);
    QVERIFY(fd >= 0);
    ::close(fd);
    if (path == "FILE")
        path = file;
    const std::unique_ptr<Device> device = makeDevice(path.toStdString());
    const std::optional<Error> error = device->open(path.toStdString(), {});
    ::unlink(file);
    QVERIFY(error);
    QCOMPARE(int(error->kind), kind);
    QCOMPARE(error->systemCode, code);
    QCOMPARE(error->systemText, std::string(std::strerror(code)));
    QVERIFY(!device->isOpen());
}

// A second device, also through a link to the same device, is refused while
// the first holds it; the terminal carries the exclusive mark, and the lock
// file names this process, only as long as the first is open.
void PosixDeviceTest::exclusiveUse() {
    Pty pty;
    const std::string lock = lockFileOf(pty.slave);
    if (lock.empty())
        QSKIP("no lock directory may be written here");
    char dir[] = "/tmp/tst_posix_device_XXXXXX";
    QVERIFY(::mkdtemp(dir));
    const std::string link = std::string(dir) + "/sensor";
    QCOMPARE(::symlink(pty.slave.c_str(), link.c_str()), 0);

    const std::unique_ptr<Device> first = makeDevice(pty.slave);
    QVERIFY(!first->open(link, {}));
    char text[64] = {};
    const int lockFd = ::open(lock.c_str(), O_RDONLY);
    QVERIFY(lockFd >= 0);
    QVERIFY(::read(lockFd, text, sizeof text - 1) > 0);
    ::close(lockFd);
    QCOMPARE(std::atol(text), long(::getpid()));

    const int probe = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    int exclusive = 0;
    if (probe >= 0) { // root passes the mark; others are refused with EBUSY
        QCOMPARE(ioctl(probe, TIOCGEXCL, &exclusive), 0);
        QCOMPARE(exclusive, 1);
    } else {
        QCOMPARE(errno, EBUSY);
    }

    const std::unique_ptr<Device> second = makeDevice(pty.slave);
    for (const std::string& path : {pty.slave, link}) {
        const std::optional<Error> refused = second->open(path, {});
        QCOMPARE(kindOf(refused), ErrorKind::InUse);
        QVERIFY(!second->isOpen());
    }

    first->close();
    QCOMPARE(::access(lock.c_str(), F_OK), -1);
    if (probe >= 0) {
        QCOMPARE(ioctl(probe, TIOCGEXCL, &exclusive), 0);
        QCOMPARE(exclusive, 0);
        ::close(probe);
    }
    QVERIFY(!second->open(link, {}));
    second->close();
    ::unlink(link.c_str());
    ::rmdir(dir);
}

// A lock whose process has ended is no reason to refuse the device.
void PosixDeviceTest::leftOverLockIsTakenOver() {
    Pty pty;
    const std::string lock = lockFileOf(pty.slave);
    if (lock.empty())
        QSKIP("no lock directory may be written here");
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    QCOMPARE(::waitpid(child, nullptr, 0), child);
    const std::string text = "     " + std::to_string(child) + "\n";
    const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, text.data(), text.size()), ssize_t(text.size()));
    ::close(fd);

    const std::unique_ptr<Device> device = makeDevice(pty.slave);
    const std::optional<Error> error = device->open(pty.slave, {});
    QVERIFY2(!error, error ? error->systemText.c_str() : "");
    device->close();
    QCOMPARE(::access(lock.c_str(), F_OK), -1);
}

// The far end closed (an adapter pulled): reads, waits and writes say Lost,
// and the handle stays readable so that the event loop hears of it.
void PosixDeviceTest::vanishingDeviceIsLost() {
    Pty pty;
    const std::unique_ptr<Device> device = makeDevice(pty.slave);
    QVERIFY(!device->open(pty.slave, {}));
    std::uint8_t buffer[64];
    QCOMPARE(device->readAvailable(buffer).count, 0u);
    QVERIFY(!device->readAvailable(buffer).error);

    pty.hangUp();
    QVERIFY(readable(*device));
    const ReadResult read = device->readAvailable(buffer);
    QCOMPARE(kindOf(read.error), ErrorKind::Lost);
    QVERIFY(!read.error->systemText.empty());
    const std::int64_t start = monotonicMs();
    const ReadResult waited = device->waitRead(buffer, start + 2000);
    QCOMPARE(kindOf(waited.error), ErrorKind::Lost);
    QVERIFY(monotonicMs() - start < 1000); // at once, not at the deadline
    const std::uint8_t request[] = {1, 3, 0, 0, 0, 1, 0x84, 0x0a};
    const std::optional<Error> written = device->write(request);
    QVERIFY(!written || written->kind == ErrorKind::Lost);
    device->close();
    QVERIFY(!device->isOpen());
}

void PosixDeviceTest::discardDropsPending() {
    Pty pty;
    const std::unique_ptr<Device> device = makeDevice(pty.slave);
    QVERIFY(!device->open(pty.slave, {}));
    pty.send({0xde, 0xad, 0xbe, 0xef});
    QVERIFY(readable(*device));
    device->discardInput();
    std::uint8_t buffer[16];
    QCOMPARE(device->readAvailable(buffer).count, 0u);
    QVERIFY(!readable(*device, 50));

    pty.send({0x01, 0x02});
    QVERIFY(readable(*device));
    const ReadResult after = device->readAvailable(buffer);
    QCOMPARE(after.count, 2u);
    QCOMPARE(buffer[0], 0x01);
    QCOMPARE(buffer[1], 0x02);

    // Bytes that arrived before the open are dropped by it.
    device->close();
    pty.send({0x55, 0x66});
    QVERIFY(!device->open(pty.slave, {}));
    QCOMPARE(device->readAvailable(buffer).count, 0u);
}

// A small buffer takes what arrived in pieces, in order, one read each;
// with nothing there a read returns at once with nothing.
void PosixDeviceTest::partialReads() {
    Pty pty;
    const std::unique_ptr<Device> device = makeDevice(pty.slave);
    QVERIFY(!device->open(pty.slave, {115200}));
    const std::vector<std::uint8_t> sent = pattern(300);
    pty.send(sent);
    std::vector<std::uint8_t> got;
    std::uint8_t buffer[64];
    const std::int64_t deadline = monotonicMs() + 2000;
    while (got.size() < sent.size() && monotonicMs() < deadline) {
        if (!readable(*device, 100))
            continue;
        const ReadResult r = device->readAvailable(buffer);
        QVERIFY(!r.error);
        QVERIFY(r.count <= sizeof buffer);
        got.insert(got.end(), buffer, buffer + r.count);
    }
    QVERIFY(got == sent);
    const std::int64_t before = monotonicMs();
    const ReadResult none = device->readAvailable(buffer);
    QCOMPARE(none.count, 0u);
    QVERIFY(!none.error && !none.interrupted);
    QVERIFY(monotonicMs() - before < 50);
}

void PosixDeviceTest::waitReadEndsAtDeadlineOrBytes() {
    Pty pty;
    const std::unique_ptr<Device> device = makeDevice(pty.slave);
    QVERIFY(!device->open(pty.slave, {}));
    std::uint8_t buffer[16];
    std::int64_t start = monotonicMs();
    const ReadResult nothing = device->waitRead(buffer, start + 80);
    QCOMPARE(nothing.count, 0u);
    QVERIFY(!nothing.error && !nothing.interrupted);
    QVERIFY(monotonicMs() - start >= 80);

    std::thread later([&pty] {
        ::usleep(30000);
        pty.send({0x11, 0x22, 0x33});
    });
    start = monotonicMs();
    const ReadResult some = device->waitRead(buffer, start + 5000);
    later.join();
    QVERIFY(!some.error);
    QVERIFY(some.count >= 1 && some.count <= 3);
    QCOMPARE(buffer[0], 0x11);
    QVERIFY(monotonicMs() - start < 4000);
}

void PosixDeviceTest::writesReachTheFarEnd() {
    Pty pty;
    const std::unique_ptr<Device> device = makeDevice(pty.slave);
    QVERIFY(!device->open(pty.slave, {}));
    const std::vector<std::uint8_t> request = pattern(8);
    QVERIFY(!device->write(request));
    std::uint8_t got[16];
    pollfd pfd{pty.master, POLLIN, 0};
    QCOMPARE(::poll(&pfd, 1, 1000), 1);
    QCOMPARE(::read(pty.master, got, sizeof got), ssize_t(request.size()));
    QVERIFY(std::equal(request.begin(), request.end(), got));
}

// A pseudo-terminal has neither an RS-485 mode nor an RTS line: the open
// says so in words, with the mode to choose instead, and leaves the device
// closed; auto opens it as before.
void PosixDeviceTest::directionAPseudoTerminalCannotDo_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("says");
    QTest::newRow("kernel") << int(DirectionMode::Kernel)
                            << QStringLiteral("has no RS-485 mode (Inappropriate ioctl for "
                                              "device), so the kernel cannot switch the "
                                              "transceiver. Choose rts");
    QTest::newRow("rts") << int(DirectionMode::Rts)
                         << QStringLiteral("has no RTS line this program can set");
}

void PosixDeviceTest::directionAPseudoTerminalCannotDo() {
    QFETCH(int, mode);
    QFETCH(QString, says);
    Pty pty;
    const std::unique_ptr<Device> device = makeDevice(pty.slave);
    QVERIFY(!device->setDirection({DirectionMode(mode), 2, 2}));
    const std::optional<Error> refused = device->open(pty.slave, {});
    QVERIFY(refused);
    QCOMPARE(refused->kind, ErrorKind::NoDirectionControl);
    QVERIFY2(QString::fromStdString(refused->systemText).contains(says),
             refused->systemText.c_str());
    QVERIFY(
        QString::fromStdString(refused->systemText).contains(QString::fromStdString(pty.slave)));
    QVERIFY(!device->isOpen());
    QVERIFY(!device->setDirection({}));
    QVERIFY(!device->open(pty.slave, {}));
    // Open, the device refuses the mode at once and keeps auto.
    QVERIFY(device->setDirection({DirectionMode(mode), 0, 0}));
    QVERIFY(!device->write(pattern(8)));
}

QTEST_APPLESS_MAIN(PosixDeviceTest)
#include "tst_posix_device.moc"
