/*
 * Builds a miniature sysfs and /dev out of plain directories, files and symbolic links under one
 * temporary root. Each method that adds a port makes its entry in sys/class/tty; those with
 * hardware behind them also link that entry to a device directory, and the device to its driver. A
 * failed write or link ends the test program through qFatal, so no test runs on a half-built tree.
 */
#include "tests/support/sysfs_tree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace velmor::test {

namespace {

void write(const QString& file, const QByteArray& text) {
    QDir().mkpath(QFileInfo(file).path());
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(file));
    f.write(text);
}

// An existing name is not replaced but is fatal, so the same tty cannot be plugged in twice.
void link(const QString& target, const QString& at) {
    QDir().mkpath(QFileInfo(at).path());
    if (!QFile::link(target, at))
        qFatal("cannot link %s", qPrintable(at));
}

} // namespace

QString SysfsTree::byId(const QByteArray& maker, const QByteArray& product,
                        const QByteArray& serial) const {
    return dev() + QStringLiteral("/serial/by-id/") +
           QString::fromUtf8("usb-" + maker + "_" + product + "_" + serial + "-if00-port0")
               .replace(QLatin1Char(' '), QLatin1Char('_'));
}

void SysfsTree::plugIn(const QString& tty, const QString& usb, const QString& driver,
                       const QByteArray& maker, const QByteArray& product,
                       const QByteArray& serial) {
    const QString device = sys() + QStringLiteral("/devices/pci0000:00/usb1/") + usb;
    write(device + "/idVendor", "0403\n");
    write(device + "/manufacturer", maker + "\n");
    write(device + "/product", product + "\n");
    if (!serial.isEmpty())
        write(device + "/serial", serial + "\n");
    // For usb 1-2 and ttyUSB0 this ends in usb1/1-2/1-2:1.0/ttyUSB0, two levels below the
    // directory holding idVendor.
    const QString port = device + "/" + usb + ":1.0/" + tty;
    QDir().mkpath(port + "/tty/" + tty);
    const QString drivers = sys() + QStringLiteral("/bus/usb-serial/drivers/") + driver;
    QDir().mkpath(drivers);
    link(drivers, port + "/driver");
    QDir().mkpath(sys() + "/class/tty/" + tty);
    link(port, sys() + "/class/tty/" + tty + "/device");
    write(dev() + "/" + tty, {});
    // The target is relative to the link's own directory: from dev/serial/by-id, ../../ttyUSB0 is
    // dev/ttyUSB0.
    if (!serial.isEmpty())
        link("../../" + tty, byId(maker, product, serial));
}

void SysfsTree::addEmptyUart(const QString& tty) {
    const QString device = sys() + QStringLiteral("/devices/platform/serial8250");
    QDir().mkpath(device + "/tty/" + tty);
    const QString driver = sys() + QStringLiteral("/bus/platform/drivers/serial8250");
    QDir().mkpath(driver);
    // Ports added here share one device, so only the first call makes its driver link.
    if (!QFileInfo::exists(device + "/driver"))
        link(driver, device + "/driver");
    QDir().mkpath(sys() + "/class/tty/" + tty);
    link(device, sys() + "/class/tty/" + tty + "/device");
    write(dev() + "/" + tty, {});
}

void SysfsTree::addVirtual(const QString& tty) {
    QDir().mkpath(sys() + "/class/tty/" + tty);
}

QString SysfsTree::addLatencyTimer(const QString& tty, bool writable) {
    // Goes through the device link, so add the tty first; otherwise a real directory takes the
    // link's place.
    const QString file = sys() + "/class/tty/" + tty + "/device/latency_timer";
    if (writable)
        write(file, "16\n");
    else
        link(QStringLiteral("/proc/sys/kernel/cap_last_cap"), file);
    return file;
}

// The variables belong to the whole process and outlive the tree until a call with false.
void SysfsTree::useForProgram(bool use) const {
    if (use) {
        qputenv("VELMOR_SYS_ROOT", sys().toLocal8Bit());
        qputenv("VELMOR_DEV_ROOT", dev().toLocal8Bit());
    } else {
        qunsetenv("VELMOR_SYS_ROOT");
        qunsetenv("VELMOR_DEV_ROOT");
    }
}

} // namespace velmor::test
