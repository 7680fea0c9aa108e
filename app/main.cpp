// VELMOR Debugging Software: commission and check a VELMOR temperature and
// humidity sensor on a serial line.
#include "window/main_window.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VELMOR Debugging Software"));
    QApplication::setApplicationVersion(QStringLiteral(VELMOR_VERSION));
    velmor::MainWindow window;
    window.show();
    return QApplication::exec();
}
