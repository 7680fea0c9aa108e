// The Windows serial device. Without a line: names that are no port. With
// the simulator behind the COM port named by VELMOR_TEST_PORT (under wine a
// pseudo-terminal mapped to COM1, see tests/windows/with-sim): requests and
// replies through overlapped I/O, the read event as the window's notifier
// sees it, time-outs, exclusive use, dropped input and rates. Plain C++
// under test; QtTest only runs the cases.
#include "protocol/frames.h"
#include "serial/device.h"
#include "serial/direction.h"
#include "serial/ports.h"
#include "tests/support/frames.h"

#include <QTest>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using namespace velmor;
using namespace velmor::serial;

namespace {

// The port with the simulator behind it; empty when there is none.
std::string simulatorPort() {
    const char* port = std::getenv("VELMOR_TEST_PORT");
    return port ? port : "";
}

#define NEED_SIMULATOR(port)                                                                       \
    const std::string port = simulatorPort();                                                      \
    if (port.empty())                                                                              \
        QSKIP("no simulator on a COM port (VELMOR_TEST_PORT): tests/windows/with-sim runs one");

// The simulator's station 1 answers a read of register 0x0001 (its station
// address) with 01 03 02 00 01 and the checksum.
const Frame kRequest = withChecksum(readRequest(1, 0x0001, 1));
const Frame kReply = test::frameWithCrc("01 03 02 00 01");

bool underWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Whether the read event is signalled now, as QWinEventNotifier would see it.
bool signalled(const Device& device, DWORD waitMs = 0) {
    return WaitForSingleObject(reinterpret_cast<HANDLE>(device.readHandle()), waitMs) ==
           WAIT_OBJECT_0;
}

// Everything that comes within timeoutMs, in the window's way: wait for the
// event, take what is there, re-arm.
Frame readByEvents(Device& device, std::size_t want, DWORD timeoutMs = 2000) {
    Frame got;
    const std::int64_t deadline = monotonicMs() + timeoutMs;
    while (got.size() < want && monotonicMs() < deadline) {
        if (!signalled(device,
                       static_cast<DWORD>(std::max<std::int64_t>(0, deadline - monotonicMs()))))
            continue;
        std::uint8_t buffer[3]; // smaller than a reply: a read is taken in pieces
        const ReadResult r = device.readAvailable(buffer);
        if (r.error)
            break;
        got.insert(got.end(), buffer, buffer + r.count);
        device.rearm();
    }
    return got;
}

Frame readByWaiting(Device& device, std::size_t want, std::int64_t timeoutMs = 2000) {
    Frame got;
    const std::int64_t deadline = monotonicMs() + timeoutMs;
    while (got.size() < want) {
        std::uint8_t buffer[64];
        const ReadResult r = device.waitRead(buffer, deadline);
        if (r.error || r.count == 0)
            break;
        got.insert(got.end(), buffer, buffer + r.count);
    }
    return got;
}

ErrorKind kindOf(const std::optional<Error>& error) {
    return error ? error->kind : ErrorKind::Other;
}

} // namespace

class Win32DeviceTest : public QObject {
    Q_OBJECT
private slots:
    void opensNoOtherThing_data();
    void opensNoOtherThing();
    void closedDeviceRefusesEverything();
    void requestAndReply();
    void eventOnlyWhileSomethingIsThere();
    void waitReadEndsAtDeadline();
    void exclusiveUse();
    void discardDropsAReplyAlreadyIn();
    void rateIsTheLines_data();
    void rateIsTheLines();
    void refusedSettingsKeepTheOld();
    void directionControl_data();
    void directionControl();
};

void Win32DeviceTest::opensNoOtherThing_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("code"); // 0: any
    QTest::newRow("no such port") << "COM199" << int(ErrorKind::Missing)
                                  << int(ERROR_FILE_NOT_FOUND);
    QTest::newRow("no such name") << "NOPORT" << int(ErrorKind::Missing)
                                  << int(ERROR_FILE_NOT_FOUND);
    QTest::newRow("NUL") << "NUL" << int(ErrorKind::NotSerial) << 0;
}

void Win32DeviceTest::opensNoOtherThing() {
    QFETCH(QString, path);
    QFETCH(int, kind);
    QFETCH(int, code);
    const std::unique_ptr<Device> device = makeDevice(path.toStdString());
    QVERIFY(device);
    const std::optional<Error> error = device->open(path.toStdString(), {});
    QVERIFY(error);
    QCOMPARE(int(error->kind), kind);
    if (code)
        QCOMPARE(error->systemCode, code);
    // The system's own words, without Windows' full stop and line break.
    QVERIFY(!error->systemText.empty());
    QVERIFY(error->systemText.back() != '.' && error->systemText.back() != '\n');
    QVERIFY(!device->isOpen());
    QCOMPARE(device->readHandle(), kNoHandle);
}

void Win32DeviceTest::closedDeviceRefusesEverything() {
    const std::unique_ptr<Device> device = makeDevice("COM1");
    std::uint8_t buffer[8];
    QVERIFY(device->write(kRequest));
    QVERIFY(device->readAvailable(buffer).error);
    QVERIFY(device->waitRead(buffer, monotonicMs() + 10).error);
    QVERIFY(device->setLine({9600}));
    device->discardInput();
    device->rearm();
    device->close();
    QVERIFY(!device->isOpen());
}

// A request goes out whole and its reply comes back whole, both through the
// event (as the window reads) and through waitRead (as velmor does); the
// port is among those the registry lists.
void Win32DeviceTest::requestAndReply() {
    NEED_SIMULATOR(port);
    const std::vector<PortInfo> ports = presentPorts();
    QVERIFY2(
        std::any_of(ports.begin(), ports.end(), [&](const PortInfo& p) { return p.name == port; }),
        "the port is not under HARDWARE\\DEVICEMAP\\SERIALCOMM");
    const std::unique_ptr<Device> device = makeDevice(port);
    QVERIFY(!device->open(port, {9600}));
    QVERIFY(device->isOpen());
    QCOMPARE(device->line().rate, 9600u);
    QVERIFY(device->readHandle() != kNoHandle);
    for (int round = 0; round < 3; ++round) {
        QVERIFY(!device->write(kRequest));
        QCOMPARE(test::spaced(readByEvents(*device, kReply.size())), test::spaced(kReply));
        QVERIFY(!device->write(kRequest));
        QCOMPARE(test::spaced(readByWaiting(*device, kReply.size())), test::spaced(kReply));
    }
}

// The event is up while bytes are waiting and down once they are taken, so
// that the window's notifier neither misses a reply nor spins.
void Win32DeviceTest::eventOnlyWhileSomethingIsThere() {
    NEED_SIMULATOR(port);
    const std::unique_ptr<Device> device = makeDevice(port);
    QVERIFY(!device->open(port, {9600}));
    QVERIFY(!signalled(*device, 100));
    QVERIFY(!device->write(kRequest));
    QVERIFY(signalled(*device, 2000));
    Sleep(100); // the whole reply is in
    std::uint8_t buffer[64];
    std::size_t total = 0;
    while (signalled(*device) && total < kReply.size()) {
        const ReadResult r = device->readAvailable(buffer);
        QVERIFY(!r.error);
        total += r.count;
        device->rearm();
    }
    QCOMPARE(total, kReply.size());
    QVERIFY(!signalled(*device, 200));
    const ReadResult none = device->readAvailable(buffer);
    QCOMPARE(none.count, std::size_t(0));
    QVERIFY(!none.error);
}

void Win32DeviceTest::waitReadEndsAtDeadline() {
    NEED_SIMULATOR(port);
    const std::unique_ptr<Device> device = makeDevice(port);
    QVERIFY(!device->open(port, {9600}));
    std::uint8_t buffer[16];
    const std::int64_t start = monotonicMs();
    const ReadResult r = device->waitRead(buffer, start + 300);
    const std::int64_t took = monotonicMs() - start;
    QCOMPARE(r.count, std::size_t(0));
    QVERIFY(!r.error);
    QVERIFY(!r.interrupted);
    QVERIFY2(took >= 300 && took < 1500, qPrintable(QString::number(took)));
    // A deadline already past returns at once with what is there.
    QCOMPARE(device->waitRead(buffer, start).count, std::size_t(0));
}

// Windows gives a port to one program at a time; the second open is refused
// as "in use", and the port is free again once the first closes it.
void Win32DeviceTest::exclusiveUse() {
    NEED_SIMULATOR(port);
    if (underWine())
        QSKIP("wine lets a second program open a COM port that one has open (Windows refuses "
              "it): untested here");
    const std::unique_ptr<Device> first = makeDevice(port);
    const std::unique_ptr<Device> second = makeDevice(port);
    QVERIFY(!first->open(port, {9600}));
    const std::optional<Error> refused = second->open(port, {9600});
    QVERIFY(refused);
    QCOMPARE(int(refused->kind), int(ErrorKind::InUse));
    QVERIFY(refused->systemCode == ERROR_ACCESS_DENIED ||
            refused->systemCode == ERROR_SHARING_VIOLATION);
    QVERIFY(!second->isOpen());
    first->close();
    QVERIFY(!second->open(port, {9600}));
    QVERIFY(!second->write(kRequest));
    QCOMPARE(test::spaced(readByWaiting(*second, kReply.size())), test::spaced(kReply));
}

// A reply that arrived while nobody read, even one the pending read has
// already taken from the driver, is gone after discardInput.
void Win32DeviceTest::discardDropsAReplyAlreadyIn() {
    NEED_SIMULATOR(port);
    const std::unique_ptr<Device> device = makeDevice(port);
    QVERIFY(!device->open(port, {9600}));
    QVERIFY(!device->write(kRequest));
    QVERIFY(signalled(*device, 2000));
    Sleep(100);
    device->discardInput();
    QVERIFY(!signalled(*device, 200));
    std::uint8_t buffer[16];
    QCOMPARE(device->waitRead(buffer, monotonicMs() + 200).count, std::size_t(0));
    // The line is as good as before.
    QVERIFY(!device->write(kRequest));
    QCOMPARE(test::spaced(readByWaiting(*device, kReply.size())), test::spaced(kReply));
}

// The simulator answers only at its own rate (9600), read from the line: a
// rate the device says it set is the line's rate. A rate the driver cannot
// make is refused rather than run at another one (wine runs 43000 and
// 56000 at 38400).
void Win32DeviceTest::rateIsTheLines_data() {
    QTest::addColumn<uint>("rate");
    for (uint rate : {1200u, 4800u, 19200u, 38400u, 43000u, 56000u, 57600u, 115200u})
        QTest::newRow(qPrintable(QString::number(rate))) << rate;
}

void Win32DeviceTest::rateIsTheLines() {
    QFETCH(uint, rate);
    NEED_SIMULATOR(port);
    const std::unique_ptr<Device> device = makeDevice(port);
    QVERIFY(!device->open(port, {9600}));
    const std::optional<Error> refused = device->setLine({rate});
    if (refused) {
        QCOMPARE(int(refused->kind), int(ErrorKind::BadSettings));
        QCOMPARE(device->line().rate, 9600u);
        QWARN(qPrintable(QStringLiteral("%1 refused here: %2")
                             .arg(rate)
                             .arg(QString::fromStdString(refused->systemText))));
    } else {
        QCOMPARE(device->line().rate, rate);
        QVERIFY(!device->write(kRequest));
        QCOMPARE(readByWaiting(*device, kReply.size(), 500).size(), std::size_t(0));
    }
    // Back at the simulator's rate, it answers.
    QVERIFY(!device->setLine({9600}));
    device->discardInput();
    QVERIFY(!device->write(kRequest));
    QCOMPARE(test::spaced(readByWaiting(*device, kReply.size())), test::spaced(kReply));
}

void Win32DeviceTest::refusedSettingsKeepTheOld() {
    NEED_SIMULATOR(port);
    const std::unique_ptr<Device> device = makeDevice(port);
    QVERIFY(!device->open(port, {9600}));
    for (const LineSettings bad : {LineSettings{0}, LineSettings{9600, 9},
                                   LineSettings{9600, 8, 'x'}, LineSettings{9600, 8, 'n', 3}}) {
        QCOMPARE(int(kindOf(device->setLine(bad))), int(ErrorKind::BadSettings));
        QCOMPARE(device->line().rate, 9600u);
        QVERIFY(device->isOpen());
    }
    QVERIFY(!device->write(kRequest));
    QCOMPARE(test::spaced(readByWaiting(*device, kReply.size())), test::spaced(kReply));
    // At open a refused setting leaves the port closed and free.
    device->close();
    QCOMPARE(int(kindOf(device->open(port, {0}))), int(ErrorKind::BadSettings));
    QVERIFY(!device->isOpen());
    QVERIFY(!device->open(port, {9600}));
}

// kernel is Linux's and refused in words. The RTS modes either switch RTS
// around each request, which then goes and is answered as in auto (the
// driver's toggle, or RTS raised and released after the drain), or, where
// the port has no RTS line to set (wine's on a pseudo-terminal), are
// refused in words on open.
void Win32DeviceTest::directionControl_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("delay");
    QTest::newRow("kernel") << int(DirectionMode::Kernel) << 0;
    QTest::newRow("rts, the driver's toggle where it has one") << int(DirectionMode::Rts) << 0;
    QTest::newRow("rts with delays, raised and released") << int(DirectionMode::Rts) << 2;
    QTest::newRow("rts-inverted") << int(DirectionMode::RtsInverted) << 1;
}

void Win32DeviceTest::directionControl() {
    QFETCH(int, mode);
    QFETCH(int, delay);
    NEED_SIMULATOR(port);
    const std::unique_ptr<Device> device = makeDevice(port);
    QVERIFY(!device->setDirection({DirectionMode(mode), delay, delay}));
    const std::optional<Error> refused = device->open(port, {9600});
    if (DirectionMode(mode) == DirectionMode::Kernel) {
        QVERIFY(refused && refused->kind == ErrorKind::NoDirectionControl);
        QVERIFY2(refused->systemText.find("Linux driver's RS-485 mode. Choose rts") !=
                     std::string::npos,
                 refused->systemText.c_str());
        QVERIFY(!device->isOpen());
        return;
    }
    if (refused) {
        QCOMPARE(refused->kind, ErrorKind::NoDirectionControl);
        QVERIFY2(refused->systemText.find(port + " has no RTS line") != std::string::npos,
                 refused->systemText.c_str());
        QVERIFY(!device->isOpen());
        return;
    }
    for (int round = 0; round < 2; ++round) {
        QVERIFY(!device->write(kRequest));
        QCOMPARE(test::spaced(readByWaiting(*device, kReply.size())), test::spaced(kReply));
    }
}

QTEST_GUILESS_MAIN(Win32DeviceTest)
#include "tst_win32_device.moc"
