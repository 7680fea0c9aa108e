#include "app/platform.h"

namespace velmor {

void useStartingTerminal() {}

QString portsHelp() {
    return QStringLiteral(
        "COM1 ... COM20 stand for the serial devices present, USB adapters (ttyUSB*)\n"
        "first, then ttyACM*, then the others; VELMOR_COMn=/dev/... names the device\n"
        "for COMn outright.");
}

QString portAdvice() {
    return QStringLiteral("to use a given device as COM1, start the program with "
                          "VELMOR_COM1=DEVICE set.");
}

} // namespace velmor
