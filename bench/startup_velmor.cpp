// Start-up of the tool's window, made as app/main.cpp makes it (window icon
// included), up to its first paint.
#include "bench/startup_child.h"
#include "window/main_window.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VELMOR Debugging Software"));
    QApplication::setDesktopFileName(QStringLiteral("org.example.velmor.debug"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/org.example.velmor.debug.svg")));
    velmor::MainWindow window;
    return velmor::bench::runUntilShown(window);
}
