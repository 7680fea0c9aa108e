// What the port service says when a device does not open: provoked through
// the service on pseudo-terminals and paths that are not serial devices, and
// through arranged lock files, /proc trees and groups where the machine
// cannot be put in that state (a second user, an unplugged adapter).
#include "link/port_diagnosis.h"
#include "link/serial_port_service.h"
#include "tests/support/pty_peer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using velmor::CommError;
using velmor::DiagnosisPlaces;
using velmor::SerialPortService;

namespace {

// The description an open of COMn fails with, "" when it opens.
QString openFailure(SerialPortService& service, int port, const QString& path) {
    qputenv(QByteArray("VELMOR_COM" + QByteArray::number(port)), path.toLocal8Bit());
    try {
        service.setCommPort(port);
        service.setPortOpen(true);
    } catch (const CommError& error) {
        return error.description;
    }
    return {};
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A /proc of one process: its command line, and the files it holds open.
void arrangeProcess(const QString& procRoot, qint64 pid, const QByteArray& cmdline,
                    const QStringList& openFiles = {}) {
    const QString dir = QStringLiteral("%1/%2").arg(procRoot).arg(pid);
    writeFile(dir + "/cmdline", cmdline);
    QDir().mkpath(dir + "/fd");
    for (qsizetype fd = 0; fd < openFiles.size(); ++fd)
        QVERIFY(QFile::link(openFiles.at(fd), QStringLiteral("%1/fd/%2").arg(dir).arg(fd + 3)));
}

const velmor::serial::Error kLockingFailed{velmor::serial::ErrorKind::InUse, EBUSY,
                                           std::strerror(EBUSY)};

} // namespace

class PortDiagnosisTest : public QObject {
    Q_OBJECT
private slots:
    void inUseThroughTheService_data();
    void inUseThroughTheService();
    void holderFromLockOrProc_data();
    void holderFromLockOrProc();
    void permissionDenied_data();
    void permissionDenied();
    void missingDevice_data();
    void missingDevice();
    void notASerialDevice_data();
    void notASerialDevice();
    void noDeviceForPortHintsAtUsb();
};

// A second open of a device this program holds, through the same path or a
// link to it, names the holder from its lock file and gives no group advice.
void PortDiagnosisTest::inUseThroughTheService_data() {
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("same path") << false;
    QTest::newRow("symbolic link") << true;
}

void PortDiagnosisTest::inUseThroughTheService() {
    QFETCH(bool, throughLink);
    velmor::test::PtyPeer peer;
    QTemporaryDir dir;
    SerialPortService first;
    QCOMPARE(openFailure(first, 1, peer.slavePath()), QString());

    QString path = peer.slavePath();
    if (throughLink) {
        path = dir.filePath("sensor");
        QVERIFY(QFile::link(peer.slavePath(), path));
    }
    SerialPortService second;
    const QString text = openFailure(second, 2, path);
    QCOMPARE(text, QStringLiteral("COM2 (%1) is in use by %2, process %3.")
                       .arg(path, QFileInfo(QCoreApplication::applicationFilePath()).fileName())
                       .arg(QCoreApplication::applicationPid()));

    // Once the first lets go, the same path opens.
    first.setPortOpen(false);
    QCOMPARE(openFailure(second, 2, path), QString());
    QVERIFY(second.PortOpen());
}

// Lock files as Qt's serial port and the UUCP tools (minicom, picocom) write
// them, under the device's name or a link's; /proc when no lock tells.
void PortDiagnosisTest::holderFromLockOrProc_data() {
    QTest::addColumn<QString>("lockName");   // "" for none; under DEVICE's name
    QTest::addColumn<QByteArray>("lock");    // its contents
    QTest::addColumn<QByteArray>("cmdline"); // of process 4711 in /proc, "" for none
    QTest::addColumn<bool>("holdsDevice");   // process 4711 has the device open
    QTest::addColumn<QString>("expected");   // DEVICE and LOCKDIR replaced
    QTest::newRow("Qt's lock, program from /proc")
        << "LCK..DEVICE" << QByteArray("4711\nVELMOR Debugging Software\nbench\n")
        << QByteArray("/usr/bin/velmor-debug\0", 22) << false
        << "COM1 (LINK) is in use by velmor-debug, process 4711.";
    QTest::newRow("UUCP lock of minicom") << "LCK..DEVICE" << QByteArray("      4711\n")
                                          << QByteArray("minicom\0-D\0/dev/ttyUSB0\0", 25) << false
                                          << "COM1 (LINK) is in use by minicom, process 4711.";
    QTest::newRow("lock under the link's name")
        << "LCK..LINK" << QByteArray("4711\nvelmor-debug\nbench\n")
        << QByteArray("velmor-debug\0", 13) << false
        << "COM1 (LINK) is in use by velmor-debug, process 4711.";
    QTest::newRow("lock of a process that has ended")
        << "LCK..DEVICE" << QByteArray("4711\nvelmor-debug\nbench\n") << QByteArray() << false
        << "COM1 (LINK) is locked by LOCKDIR/LCK..DEVICE, which process 4711 left behind when "
           "it ended: remove it (sudo rm LOCKDIR/LCK..DEVICE) and press Open again.";
    QTest::newRow("no lock, open in /proc") << "" << QByteArray() << QByteArray("/usr/bin/cu\0", 12)
                                            << true << "COM1 (LINK) is in use by cu, process 4711.";
    QTest::newRow("lock without a process id")
        << "LCK..DEVICE" << QByteArray("\n") << QByteArray() << false
        << "COM1 (LINK) is in use by another program.";
    QTest::newRow("nothing tells") << "" << QByteArray() << QByteArray("/bin/sh\0", 8) << false
                                   << "COM1 (LINK) is in use by another program.";
}

void PortDiagnosisTest::holderFromLockOrProc() {
    QFETCH(QString, lockName);
    QFETCH(QByteArray, lock);
    QFETCH(QByteArray, cmdline);
    QFETCH(bool, holdsDevice);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    // The device, reached through a link as /dev/serial/by-id/ gives them.
    const QString device = dir.filePath("dev/ttyUSB0");
    const QString link = dir.filePath("by-id/usb-adapter");
    writeFile(device, {});
    QDir().mkpath(dir.filePath("by-id"));
    QVERIFY(QFile::link(device, link));
    auto lockNameOf = [](QString path) { return path.replace('/', '_'); };

    DiagnosisPlaces places;
    places.lockDirectories = {dir.filePath("var-lock"), dir.filePath("run-lock")};
    places.procRoot = dir.filePath("proc");
    QDir().mkpath(places.procRoot);
    if (!lockName.isEmpty())
        writeFile(places.lockDirectories.last() + "/" +
                      QString(lockName)
                          .replace("DEVICE", lockNameOf(device))
                          .replace("LINK", lockNameOf(link)),
                  lock);
    if (!cmdline.isEmpty())
        arrangeProcess(places.procRoot, 4711, cmdline,
                       holdsDevice ? QStringList{device} : QStringList{});

    const QString text = velmor::describeOpenFailure("COM1", link, kLockingFailed, places);
    QCOMPARE(text, QString(expected)
                       .replace("LOCKDIR", places.lockDirectories.last())
                       .replace("DEVICE", lockNameOf(device))
                       .replace("LINK", link));
    QVERIFY(!text.contains("dialout") && !text.contains("usermod"));
}

// Permission denied: the group is named, and usermod offered, only when the
// device's group would let the user in and the user lacks it.
void PortDiagnosisTest::permissionDenied_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("inSession");
    QTest::addColumn<bool>("inAccount");
    QTest::addColumn<bool>("staleLock");
    QTest::addColumn<QString>("expected"); // GROUP, DEVICE replaced; "(Permission denied)" follows
    QTest::newRow("user lacks the group")
        << 0660 << false << false << false
        << "COM1 (DEVICE) is open to the group GROUP, and your user is not in it: sudo usermod "
           "-aG GROUP $USER, then log out and in again.";
    QTest::newRow("added, not logged in again")
        << 0660 << false << true << false
        << "COM1 (DEVICE) is open to the group GROUP. Your user was added to it after this "
           "session started: log out and in again, then it opens.";
    QTest::newRow("user has the group")
        << 0660 << true << true << false
        << "COM1 (DEVICE) is open to the group GROUP, which your user is in, so something else "
           "refuses it: an access control list (getfacl DEVICE), a program that holds the "
           "device for itself, or a stale lock file in /var/lock.";
    QTest::newRow("user has the group, stale lock")
        << 0660 << true << true << true
        << "COM1 (DEVICE) is open to the group GROUP, which your user is in, so something else "
           "refuses it: an access control list (getfacl DEVICE), a program that holds the "
           "device for itself, or a stale lock file in /var/lock. LOCK is such a lock, left by "
           "process 4711: sudo rm LOCK.";
    QTest::newRow("group may not write")
        << 0640 << false << false << false
        << "COM1 (DEVICE) is open to root and group GROUP only (rw-r-----), so no group lets "
           "your user in; or something else refuses it: an access control list (getfacl "
           "DEVICE), a program that holds the device for itself, or a stale lock file in "
           "/var/lock.";
}

void PortDiagnosisTest::permissionDenied() {
    QFETCH(int, mode);
    QFETCH(bool, inSession);
    QFETCH(bool, inAccount);
    QFETCH(bool, staleLock);
    QFETCH(QString, expected);
    const group* dialout = ::getgrnam("dialout");
    if (!dialout)
        QSKIP("this system has no group dialout");
    const unsigned gid = dialout->gr_gid;
    QTemporaryDir dir;
    const QString device = dir.filePath("ttyUSB0");
    writeFile(device, {});
    if (::chown(QFile::encodeName(device).constData(), 0, gid) != 0)
        QSKIP("giving a file to root:dialout needs root");
    QCOMPARE(::chmod(QFile::encodeName(device).constData(), static_cast<mode_t>(mode)), 0);

    DiagnosisPlaces places;
    places.lockDirectories = {dir.filePath("lock")};
    places.procRoot = dir.filePath("proc");
    places.processGroups = inSession ? QList<unsigned>{1000, gid} : QList<unsigned>{1000};
    places.accountGroups = inAccount ? QList<unsigned>{1000, gid} : QList<unsigned>{1000};
    const QString lock = dir.filePath("lock/LCK.." + QString(device).replace('/', '_'));
    if (staleLock)
        writeFile(lock, "4711\nvelmor-debug\nbench\n");

    const QString text = velmor::describeOpenFailure(
        "COM1", device, {velmor::serial::ErrorKind::Permission, EACCES, std::strerror(EACCES)},
        places);
    QCOMPARE(text, QString(expected)
                           .replace("GROUP", "dialout")
                           .replace("DEVICE", device)
                           .replace("LOCK", lock) +
                       " (Permission denied)");
}

// A device that is not there; for USB adapters one more line on finding them.
void PortDiagnosisTest::missingDevice_data() {
    QTest::addColumn<QString>("name");     // in a temporary directory
    QTest::addColumn<QString>("linkTo");   // "" for no link: NAME itself is missing
    QTest::addColumn<QString>("expected"); // PATH, TARGET replaced
    const QString hint = "\n" + velmor::usbAdapterHint() + "\n(No such file or directory)";
    QTest::newRow("ttyUSB") << "ttyUSB3"
                            << ""
                            << "COM1 (PATH) does not exist: is the adapter unplugged?" + hint;
    QTest::newRow("ttyACM") << "ttyACM0"
                            << ""
                            << "COM1 (PATH) does not exist: is the adapter unplugged?" + hint;
    QTest::newRow("ttyS, no USB hint")
        << "ttyS4"
        << ""
        << "COM1 (PATH) does not exist: is the adapter unplugged? (No such file or directory)";
    QTest::newRow("link to a USB adapter that went")
        << "usb-FTDI_FT232R-if00-port0"
        << "ttyUSB0"
        << "COM1 (PATH) leads to TARGET, which does not exist: the adapter is unplugged, or the "
           "program that made the link has ended." +
               hint;
}

void PortDiagnosisTest::missingDevice() {
    QFETCH(QString, name);
    QFETCH(QString, linkTo);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    const QString target = dir.filePath(linkTo);
    if (!linkTo.isEmpty())
        QVERIFY(QFile::link(target, path));
    SerialPortService service;
    QCOMPARE(openFailure(service, 1, path),
             QString(expected).replace("PATH", path).replace("TARGET", target));
    QVERIFY(!service.PortOpen());
}

// Something that is no serial device: plain words first, the system's text
// last and in brackets.
void PortDiagnosisTest::notASerialDevice_data() {
    QTest::addColumn<QString>("path"); // "FILE": a plain file
    QTest::newRow("/dev/null") << "/dev/null";
    QTest::newRow("plain file") << "FILE";
}

void PortDiagnosisTest::notASerialDevice() {
    QFETCH(QString, path);
    QTemporaryDir dir;
    if (path == "FILE") {
        path = dir.filePath("notes.txt");
        writeFile(path, "not a port\n");
    }
    SerialPortService service;
    QCOMPARE(openFailure(service, 1, path),
             QStringLiteral("COM1 (%1) is not a serial device: it takes no baud rate. "
                            "(Inappropriate ioctl for device)")
                 .arg(path));
}

// A port number no device stands for: when no USB adapter is among the
// devices present, the line on adapters that do not show up follows.
void PortDiagnosisTest::noDeviceForPortHintsAtUsb() {
    qunsetenv("VELMOR_COM20");
    const QList<velmor::SerialDevice> present = velmor::presentSerialDevices();
    if (present.size() >= 20)
        QSKIP("COM20 stands for a device here");
    const bool usbPresent = std::any_of(present.begin(), present.end(), [](const auto& d) {
        return velmor::looksLikeUsbAdapter(d.name);
    });
    SerialPortService service;
    service.setCommPort(20);
    try {
        service.setPortOpen(true);
        QFAIL("COM20 opened");
    } catch (const CommError& error) {
        QVERIFY2(error.description.startsWith("COM20 stands for no device"),
                 qPrintable(error.description));
        QCOMPARE(error.description.endsWith("\n" + velmor::usbAdapterHint()), !usbPresent);
    }
}

QTEST_GUILESS_MAIN(PortDiagnosisTest)
#include "tst_port_diagnosis.moc"
