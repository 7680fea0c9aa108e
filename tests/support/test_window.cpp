/*
 * Drives the window through its own widgets: the COM number is mapped to the device first, then
 * port and rate are entered and the button clicked.
 */
#include "tests/support/test_window.h"

#include "tests/support/frames.h"
#include "tests/support/pty_peer.h"
#include "window/monitor_lines.h"

#include <QTest>

namespace velmor::test {

detail::WindowSetup::WindowSetup(const QString& device, int com) : com(com) {
    mapComPort(com, device);
}

// The base holding messages is destroyed after MainWindow, so the pointer stays valid throughout.
TestWindow::TestWindow(const QString& device, int com)
    : WindowSetup(device, com), MainWindow(&messages) {}

bool TestWindow::openPort(const QString& rate) {
    ComboPort->setEditText(QStringLiteral("COM%1").arg(com));
    Combt->setEditText(rate);
    QTest::mouseClick(cmdOpenPort, Qt::LeftButton);
    return link.MSComm1.PortOpen();
}

QString TestWindow::shownMessages() const {
    return messages.texts.join(QLatin1Char('|'));
}

QString sendLine(const QByteArray& frame) {
    // Inside this namespace the unqualified name would find this function first.
    return velmor::sendLine(bytesOf(frame));
}

QString receiveLine(const QByteArray& bytes) {
    return velmor::receiveLine(bytesOf(bytes));
}

} // namespace velmor::test
