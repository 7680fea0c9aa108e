// VELMOR Debugging Software: commission and check a VELMOR temperature and
// humidity sensor on a serial line.
#include "window/main_window.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VELMOR Debugging Software"));
    QApplication::setApplicationVersion(QStringLiteral(VELMOR_VERSION));
    // Ties the window to packaging/org.example.velmor.Debug.desktop; the icon
    // needs Qt's SVG plugin (libqt6svg6) to show.
    QApplication::setDesktopFileName(QStringLiteral("org.example.velmor.Debug"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/org.example.velmor.Debug.svg")));
    velmor::MainWindow window;
    window.show();
    return QApplication::exec();
}
