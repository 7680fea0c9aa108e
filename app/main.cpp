// VELMOR Debugging Software: commission and check a VELMOR temperature and
// humidity sensor on a serial line.
#include "app/platform.h"
#include "window/main_window.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <vector>

namespace {

void describeCommandLine(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        QStringLiteral(
            "Commission and check a VELMOR temperature and humidity sensor on a serial line\n"
            "(RS-485 through a USB adapter, or RS-232) over Modbus RTU. Opens one window;\n"
            "the port, its baud rate and the sensor's address are chosen there.\n"
            "\n") +
        velmor::portsHelp());
    parser.addHelpOption();
    // -V as in velmor and velmor-sim, where -v is verbose.
    parser.addOption(QCommandLineOption({QStringLiteral("V"), QStringLiteral("version")},
                                        QStringLiteral("Displays version information.")));
}

// --version: the name and version, as the other programs print them.
void showVersion() {
    std::printf("velmor-debug %s\n", VELMOR_VERSION);
    std::fflush(stdout);
}

// The window takes no file or device names.
bool refuseArguments(const QCommandLineParser& parser) {
    const QStringList extra = parser.positionalArguments();
    if (extra.isEmpty())
        return false;
    const QString advice = velmor::portAdvice();
    std::fprintf(
        stderr, "velmor-debug: unexpected argument '%s'. The port is picked in the window%s\n",
        qPrintable(extra.first()),
        qPrintable(advice.isEmpty() ? QStringLiteral(".") : QStringLiteral("; ") + advice));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    velmor::useStartingTerminal();
    QCoreApplication::setApplicationName(QStringLiteral("velmor-debug"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELMOR_VERSION));
    {
        // --help and --version answer on a terminal without a display, so the
        // command line is read once before the window system is reached, under
        // the program's name rather than its path. Qt's own options
        // (-platform, -style, ...) are unknown here and are read below.
        std::vector<char*> coreArgs(argv, argv + argc);
        char name[] = "velmor-debug";
        if (!coreArgs.empty())
            coreArgs[0] = name;
        int coreArgc = argc;
        QCoreApplication core(coreArgc, coreArgs.data());
        QCommandLineParser parser;
        describeCommandLine(parser);
        if (parser.parse(QCoreApplication::arguments())) {
            if (parser.isSet(QStringLiteral("version"))) {
                showVersion();
                return 0;
            }
            // Printed here rather than by Qt, whose help goes to a message
            // box on Windows when there is no console.
            if (parser.isSet(QStringLiteral("help"))) {
                std::fputs(qPrintable(parser.helpText()), stdout);
                return 0;
            }
            if (refuseArguments(parser))
                return 1;
        }
    }

    QApplication app(argc, argv);
    QCommandLineParser parser;
    describeCommandLine(parser);
    parser.process(app); // an unknown option: says so and exits
    if (parser.isSet(QStringLiteral("version"))) {
        showVersion();
        return 0;
    }
    if (refuseArguments(parser))
        return 1;
    velmor::useDesktopIcon();
    velmor::MainWindow window;
    window.show();
    return QApplication::exec();
}
