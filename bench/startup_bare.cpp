// The yardsticks of the start-up benchmark: an empty Qt Widgets window of the
// tool's size, up to its first paint; with --text it also shows one line of
// text, which brings in the font machinery any window with words pays for.
#include "bench/startup_child.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstring>

int main(int argc, char** argv) {
    const bool text = argc > 1 && std::strcmp(argv[1], "--text") == 0;
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare window"));
    window.setFixedSize(716, 541);
    if (text) {
        auto* label = new QLabel(QStringLiteral("Temperature 25.0"), &window);
        label->move(20, 20);
    }
    return velmor::bench::runUntilShown(window);
}
