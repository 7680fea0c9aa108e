// What the window program does differently on each platform before its
// window opens: where --help and --version are printed, the window's icon,
// and what the COM ports stand for. One file per platform, picked by app/CMakeLists.txt.
#pragma once

#include <QString>

namespace velmor {

// Call first in main(). A Windows program of the window kind starts without
// a console, and Qt would show --help and --version in a message box: they
// go to the output it was given (a pipe, a file) or the console of the
// program that started it, when there is one. Nothing on POSIX.
void useStartingTerminal();

// Gives the window its icon: on POSIX the desktop entry's
// (packaging/org.example.velmor.debug.desktop) and its SVG, which needs Qt's
// SVG plugin (libqt6svg6) to show; on Windows the program's own icon, which
// Qt gives every window by itself.
void useDesktopIcon();

// The paragraph of --help on what COM1 ... COM20 are.
QString portsHelp();

// What to do instead of naming a device on the command line; empty when
// picking the port in the window is all there is.
QString portAdvice();

} // namespace velmor
