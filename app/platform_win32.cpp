/*
 * Settles where a program started without a console prints, before Qt reads the command line, and
 * words the help on ports.
 */
#include "app/platform.h"

#include <cstdio>
#include <windows.h>

namespace velmor {

namespace {

bool hasOutput() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    return out && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN;
}

} // namespace

void useStartingTerminal() {
    bool printable = hasOutput();
    // Output already given, such as a pipe, is kept: the parent's console is attached only when
    // hasOutput() is false.
    if (!printable && AttachConsole(ATTACH_PARENT_PROCESS)) {
        printable = std::freopen("CONOUT$", "w", stdout) != nullptr;
        if (!std::freopen("CONOUT$", "w", stderr))
            printable = false;
    }
    if (printable)
        qputenv("QT_COMMAND_LINE_PARSER_NO_GUI_MESSAGE_BOXES", "1");
}

void useDesktopIcon() {}

QString portsHelp() {
    return QStringLiteral("COM1 ... COM20 are Windows' own COM ports (Device Manager, Ports (COM "
                          "& LPT)).");
}

// Empty, so refuseArguments() ends its sentence with a plain full stop.
QString portAdvice() {
    return {};
}

} // namespace velmor
