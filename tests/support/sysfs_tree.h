// A sysfs and /dev tree of a test's own, laid out as the kernel and udev lay
// out theirs (VELMOR_SYS_ROOT, VELMOR_DEV_ROOT point the program at it).
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace velmor::test {

class SysfsTree {
public:
    QString sys() const { return root_.filePath(QStringLiteral("sys")); }
    QString dev() const { return root_.filePath(QStringLiteral("dev")); }

    // A USB serial adapter: its USB device with the strings it reports, the
    // tty under its interface and the driver it is bound to, the class
    // entry, the device node (a plain file), and with a serial number the
    // by-id link udev makes.
    void plugIn(const QString& tty, const QString& usb, const QString& driver,
                const QByteArray& maker, const QByteArray& product, const QByteArray& serial);
    // ttyS<n> of the 8250 driver with no UART behind it.
    void addEmptyUart(const QString& tty);
    // A class entry without a device: a console, a Bluetooth port.
    void addVirtual(const QString& tty);
    // The by-id link of an adapter plugged in with a serial number.
    QString byId(const QByteArray& maker, const QByteArray& product,
                 const QByteArray& serial) const;

    // The latency timer of the tty named (as sysfs names it: the device's
    // file name) at FTDI's 16 ms: a file the program may write, or one it
    // may not, even as root (a link to a read-only sysctl, above 2).
    // Returns its path.
    QString addLatencyTimer(const QString& tty, bool writable);

    // Sets VELMOR_SYS_ROOT and VELMOR_DEV_ROOT to the tree, or unsets them.
    void useForProgram(bool use) const;

private:
    QTemporaryDir root_;
};

} // namespace velmor::test
