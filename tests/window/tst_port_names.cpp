// The COM list's tool tips name each port as the system does, from a sysfs
// and /dev tree of the test's own, and the list is read again each time it
// opens: an adapter plugged in meanwhile is there without a restart.
#include "tests/support/capturing_messages.h"
#include "tests/support/pty_peer.h"
#include "tests/support/sysfs_tree.h"
#include "window/main_window.h"

#include <QTest>

using velmor::MainWindow;
using velmor::test::CapturingMessages;
using velmor::test::SysfsTree;

class PortNamesTest : public QObject {
    Q_OBJECT
private slots:
    void tipsFollowThePortsPresent() {
        SysfsTree tree;
        tree.plugIn("ttyUSB0", "1-1", "ftdi_sio", "FTDI", "FT232R USB UART", "A10K3ABC");
        tree.useForProgram(true);
        for (int n = 1; n <= 2; ++n)
            velmor::test::unmapComPort(n);
        CapturingMessages messages;
        MainWindow w(&messages);
        w.show();
        const auto tip = [&](int item) {
            w.ComboPort->showPopup();
            const QString text = w.ComboPort->itemData(item, Qt::ToolTipRole).toString();
            w.ComboPort->hidePopup();
            return text;
        };
        QCOMPARE(tip(0), QStringLiteral("%1/ttyUSB0 (FT232R USB UART, serial A10K3ABC)\n%2")
                             .arg(tree.dev(), tree.byId("FTDI", "FT232R USB UART", "A10K3ABC")));
        QCOMPARE(tip(1), QStringLiteral("no device (set VELMOR_COM2 to map one)"));

        tree.plugIn("ttyUSB1", "1-2", "ftdi_sio", "FTDI", "FT230X Basic UART", "DN04XYZ");
        QCOMPARE(tip(1), QStringLiteral("%1/ttyUSB1 (FT230X Basic UART, serial DN04XYZ)\n%2")
                             .arg(tree.dev(), tree.byId("FTDI", "FT230X Basic UART", "DN04XYZ")));
        tree.useForProgram(false);
    }
};

QTEST_MAIN(PortNamesTest)
#include "tst_port_names.moc"
