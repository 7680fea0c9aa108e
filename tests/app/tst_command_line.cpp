// --help and --version of both programs, from a terminal without a display;
// velmor-debug still opens its window when started with no arguments.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

namespace {

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a program to its end with no display at all: neither X nor Wayland
// nor a platform chosen through the environment.
Run run(const QString& program, const QStringList& args) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(env);
    process.start(program, args);
    Run result;
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

} // namespace

class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void answersWithoutDisplay_data();
    void answersWithoutDisplay();
    void windowOpensWithoutArguments();
};

void CommandLineTest::answersWithoutDisplay_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // what standard output starts with
    QTest::addColumn<QString>("err"); // what standard error contains
    const QString debug = QStringLiteral(VELMOR_DEBUG_PATH);
    const QString sim = QStringLiteral(VELMOR_SIM_PATH);
    const QString version = QStringLiteral(VELMOR_VERSION);
    QTest::newRow("debug --version")
        << debug << QStringList{"--version"} << 0 << "velmor-debug " + version + "\n"
        << "";
    // -V everywhere: velmor and velmor-sim have -v for verbose.
    QTest::newRow("debug -V") << debug << QStringList{"-V"} << 0 << "velmor-debug " + version + "\n"
                              << "";
    QTest::newRow("sim -V") << sim << QStringList{"-V"} << 0 << "velmor-sim " + version + "\n"
                            << "";
    // help2man reads the usage line: the program's name, not the build path.
    QTest::newRow("debug --help") << debug << QStringList{"--help"} << 0
                                  << "Usage: velmor-debug [options]\n"
                                  << "";
    QTest::newRow("debug -h") << debug << QStringList{"-h"} << 0
                              << "Usage: velmor-debug [options]\n"
                              << "";
    QTest::newRow("debug device as argument")
        << debug << QStringList{"/dev/ttyUSB0"} << 1 << ""
        << "unexpected argument '/dev/ttyUSB0'. The port is picked in the window; to use a "
           "given device as COM1, start the program with VELMOR_COM1=DEVICE set.";
    QTest::newRow("sim --version")
        << sim << QStringList{"--version"} << 0 << "velmor-sim " + version + "\n"
        << "";
    QTest::newRow("sim --help") << sim << QStringList{"--help"} << 0
                                << "Usage: velmor-sim [OPTION]...\n"
                                << "";
}

void CommandLineTest::answersWithoutDisplay() {
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const Run result = run(program, args);
    QVERIFY2(result.exitCode == exitCode, qPrintable(result.err));
    QVERIFY2(out.isEmpty() ? result.out.isEmpty() : result.out.startsWith(out),
             qPrintable(result.out));
    QVERIFY2(result.err.contains(err), qPrintable(result.err));
}

// With no arguments the command line is no obstacle: the window comes up and
// stays until it is closed.
void CommandLineTest::windowOpensWithoutArguments() {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(VELMOR_DEBUG_PATH), {});
    QVERIFY(process.waitForStarted());
    QVERIFY2(!process.waitForFinished(1500),
             qPrintable(QString::fromLocal8Bit(process.readAllStandardError())));
    process.terminate();
    QVERIFY(process.waitForFinished(5000));
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_command_line.moc"
