// The serial ports present, from a sysfs and /dev tree of the test's own:
// a USB adapter with its strings and by-id link, a motherboard port whose
// UART is not there, a console without a device, a Bluetooth port; and an
// adapter plugged in between two listings.
#include "serial/sysfs_ports.h"
#include "tests/support/sysfs_tree.h"

#include <QTest>

#include <algorithm>

using namespace velmor::serial;
using velmor::test::SysfsTree;

namespace {

QStringList listing(const SysfsTree& tree) {
    std::vector<PortInfo> ports =
        presentPortsIn(tree.sys().toStdString(), tree.dev().toStdString());
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return a.name < b.name; });
    QStringList lines;
    for (const PortInfo& p : ports)
        lines << QStringList{QString::fromStdString(p.name),
                             QString::fromStdString(p.path).replace(tree.dev(), "DEV"),
                             QString::fromStdString(p.manufacturer),
                             QString::fromStdString(p.description),
                             QString::fromStdString(p.serialNumber),
                             QString::fromStdString(p.byId).replace(tree.dev(), "DEV")}
                     .join('|');
    return lines;
}

} // namespace

class SysfsPortsTest : public QObject {
    Q_OBJECT
private slots:
    void portsOfATree() {
        SysfsTree tree;
        tree.plugIn("ttyUSB0", "1-1", "ftdi_sio", "FTDI", "FT232R USB UART", "A10K3ABC");
        tree.addEmptyUart("ttyS3"); // its node is no tty
        tree.addVirtual("console");
        tree.addVirtual("rfcomm0"); // no device either, but stands for a line
        QCOMPARE(listing(tree),
                 (QStringList{"rfcomm0|DEV/rfcomm0||||",
                              "ttyUSB0|DEV/ttyUSB0|FTDI|FT232R USB UART|A10K3ABC|"
                              "DEV/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3ABC-if00-port0"}));

        // Plugged in since: read afresh, it is there.
        tree.plugIn("ttyACM0", "1-2", "cdc_acm", "Arduino", "Uno", {});
        QCOMPARE(listing(tree).size(), 3);
        QCOMPARE(listing(tree).at(1), QStringLiteral("ttyACM0|DEV/ttyACM0|Arduino|Uno||"));
    }

    void noSysfsNoPorts() { QVERIFY(presentPortsIn("/nonexistent", "/nonexistent").empty()); }
};

QTEST_GUILESS_MAIN(SysfsPortsTest)
#include "tst_sysfs_ports.moc"
