// The window as the window tests drive it: COMn standing for a device of the
// test's choosing, message boxes that record their text and answer OK at
// once, and the monitor's line forms for frames held as QByteArray.
#pragma once

#include "tests/support/capturing_messages.h"
#include "window/main_window.h"

#include <QByteArray>
#include <QString>

namespace velmor::test {

namespace detail {
// Comes before the window: the device map and the message boxes it is made with.
struct WindowSetup {
    WindowSetup(const QString& device, int com);
    CapturingMessages messages;
    int com;
};
} // namespace detail

class TestWindow : private detail::WindowSetup, public MainWindow {
public:
    // COMn stands for device (mapComPort()).
    TestWindow(const QString& device, int com);

    using WindowSetup::messages;
    // Picks COMn and the rate and presses Open; true when the port is open now.
    [[nodiscard]] bool openPort(const QString& rate = QStringLiteral("9600"));
    // Every message box text so far, for failure output.
    QString shownMessages() const;
};

QString sendLine(const QByteArray& frame);
QString receiveLine(const QByteArray& bytes);

} // namespace velmor::test
