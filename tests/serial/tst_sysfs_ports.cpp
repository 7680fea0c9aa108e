// The serial ports present, from a sysfs and /dev tree of the test's own
// laid out as the kernel and udev lay out theirs: a USB adapter with its
// strings and by-id link, a motherboard port whose UART is not there, a
// console without a device, a Bluetooth port; and an adapter plugged in
// between two listings.
#include "serial/sysfs_ports.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace velmor::serial;

namespace {

void write(const QString& file, const QByteArray& text) {
    QDir().mkpath(QFileInfo(file).path());
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

void link(const QString& target, const QString& at) {
    QDir().mkpath(QFileInfo(at).path());
    QVERIFY(QFile::link(target, at));
}

// A USB serial adapter: its USB device with the strings it reports, the
// tty under its interface, the class entry and the by-id link.
void plugIn(const QTemporaryDir& root, const QString& tty, const QString& usb,
            const QString& driver, const QByteArray& maker, const QByteArray& product,
            const QByteArray& serial) {
    const QString device = root.filePath("sys/devices/pci0000:00/usb1/" + usb);
    write(device + "/idVendor", "0403\n");
    write(device + "/manufacturer", maker + "\n");
    write(device + "/product", product + "\n");
    if (!serial.isEmpty())
        write(device + "/serial", serial + "\n");
    const QString port = device + "/" + usb + ":1.0/" + tty;
    QDir().mkpath(port + "/tty/" + tty);
    link(root.filePath("sys/bus/usb-serial/drivers/" + driver), port + "/driver");
    QDir().mkpath(root.filePath("sys/bus/usb-serial/drivers/" + driver));
    QDir().mkpath(root.filePath("sys/class/tty/" + tty));
    link(port, root.filePath("sys/class/tty/" + tty + "/device"));
    write(root.filePath("dev/" + tty), {});
    if (!serial.isEmpty())
        link("../../" + tty, root.filePath("dev/serial/by-id/usb-" + maker + "_" + product + "_" +
                                           serial + "-if00-port0")
                                 .replace(' ', '_'));
}

QStringList listing(const QTemporaryDir& root) {
    std::vector<PortInfo> ports = presentPortsIn(root.filePath("sys").toStdString(),
                                                 root.filePath("dev").toStdString());
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return a.name < b.name; });
    QStringList lines;
    const QString dev = root.filePath("dev");
    for (const PortInfo& p : ports)
        lines << QStringList{QString::fromStdString(p.name),
                             QString::fromStdString(p.path).replace(dev, "DEV"),
                             QString::fromStdString(p.manufacturer),
                             QString::fromStdString(p.description),
                             QString::fromStdString(p.serialNumber),
                             QString::fromStdString(p.byId).replace(dev, "DEV")}
                     .join('|');
    return lines;
}

} // namespace

class SysfsPortsTest : public QObject {
    Q_OBJECT
private slots:
    void portsOfATree() {
        QTemporaryDir root;
        plugIn(root, "ttyUSB0", "1-1", "ftdi_sio", "FTDI", "FT232R USB UART", "A10K3ABC");
        // ttyS3 of the 8250 driver with no UART behind it (its node is no tty).
        const QString uart = root.filePath("sys/devices/platform/serial8250/tty/ttyS3");
        QDir().mkpath(uart);
        QDir().mkpath(root.filePath("sys/bus/platform/drivers/serial8250"));
        link(root.filePath("sys/bus/platform/drivers/serial8250"),
             root.filePath("sys/devices/platform/serial8250/driver"));
        QDir().mkpath(root.filePath("sys/class/tty/ttyS3"));
        link(root.filePath("sys/devices/platform/serial8250"),
             root.filePath("sys/class/tty/ttyS3/device"));
        write(root.filePath("dev/ttyS3"), {});
        // A console has no device; a Bluetooth port has none either, but
        // stands for a line.
        QDir().mkpath(root.filePath("sys/class/tty/console"));
        QDir().mkpath(root.filePath("sys/class/tty/rfcomm0"));

        QCOMPARE(listing(root),
                 (QStringList{"rfcomm0|DEV/rfcomm0||||",
                              "ttyUSB0|DEV/ttyUSB0|FTDI|FT232R USB UART|A10K3ABC|"
                              "DEV/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3ABC-if00-port0"}));

        // Plugged in since: read afresh, it is there.
        plugIn(root, "ttyACM0", "1-2", "cdc_acm", "Arduino", "Uno", {});
        QCOMPARE(listing(root).size(), 3);
        QCOMPARE(listing(root).at(1), QStringLiteral("ttyACM0|DEV/ttyACM0|Arduino|Uno||"));
    }

    void noSysfsNoPorts() {
        QVERIFY(presentPortsIn("/nonexistent", "/nonexistent").empty());
    }
};

QTEST_GUILESS_MAIN(SysfsPortsTest)
#include "tst_sysfs_ports.moc"
