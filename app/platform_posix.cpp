/*
 * Ties the program to its installed desktop entry and words the port texts for a platform where an
 * environment variable can put a given device behind a COM name.
 */
#include "app/platform.h"

#include <QApplication>
#include <QIcon>

namespace velmor {

void useStartingTerminal() {}

void useDesktopIcon() {
    QApplication::setDesktopFileName(QStringLiteral("org.example.velmor.debug"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/org.example.velmor.debug.svg")));
}

QString portsHelp() {
    return QStringLiteral(
        "COM1 ... COM20 stand for the serial devices present, USB adapters (ttyUSB*)\n"
        "first, then ttyACM*, then the others; VELMOR_COMn=/dev/... names the device\n"
        "for COMn outright.");
}

// Finishes the sentence refuseArguments() prints after a semicolon, hence the small first letter
// and the full stop.
QString portAdvice() {
    return QStringLiteral("to use a given device as COM1, start the program with "
                          "VELMOR_COM1=DEVICE set.");
}

} // namespace velmor
