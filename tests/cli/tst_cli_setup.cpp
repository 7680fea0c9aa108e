// velmor's view of the machine's serial ports and how it sets a line up:
// `velmor ports` against a sysfs and /dev tree of the test's own, --rs485
// refused in words on a pseudo-terminal, and the note on the adapter's
// latency timer.
#include "tests/support/program_run.h"
#include "tests/support/pty_peer.h"
#include "tests/support/sysfs_tree.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

using velmor::test::PtyPeer;
using velmor::test::Run;
using velmor::test::runProgram;
using velmor::test::SysfsTree;

namespace {

// Runs the built velmor with chosen arguments and environment, so the tests judge it from outside:
// exit code, standard output, standard error and what it leaves behind. Variables steer it away
// from the real machine: VELMOR_SYS_ROOT and VELMOR_DEV_ROOT name the test's tree, and VELMOR_COM1
// and its like name the device behind a COM number. The tree and the pseudo-terminal peer are
// locals of each test, so they must be built before the run and stay alive until its results are
// checked.
Run runVelmor(const QStringList& args, const QProcessEnvironment& env) {
    return runProgram(QStringLiteral(VELMOR_CLI_PATH), args, env);
}

// Starts from the system environment and then takes out VELMOR_COM1 to VELMOR_COM3, because a
// mapping set on the developer's machine would change the COM numbers in the expected output. A
// test that wants a mapping must insert it after this call.
QProcessEnvironment treeEnvironment(const SysfsTree& tree) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELMOR_SYS_ROOT"), tree.sys());
    env.insert(QStringLiteral("VELMOR_DEV_ROOT"), tree.dev());
    for (int n = 1; n <= 3; ++n)
        env.remove(QStringLiteral("VELMOR_COM%1").arg(n));
    return env;
}

} // namespace

class CliSetupTest : public QObject {
    Q_OBJECT
private slots:
    void portsListed() {
        SysfsTree tree;
        tree.plugIn("ttyUSB0", "1-1", "ftdi_sio", "FTDI", "FT232R USB UART", "A10K3ABC");
        tree.plugIn("ttyACM0", "1-2", "cdc_acm", "Arduino", "Uno", {});
        // This entry must show up in neither output: the text is compared whole, and the JSON must
        // have exactly two rows.
        tree.addVirtual("console");
        QProcessEnvironment env = treeEnvironment(tree);
        // COM3 mapped elsewhere: the ports keep their numbers where those
        // still open them.
        env.insert(QStringLiteral("VELMOR_COM2"), QStringLiteral("/dev/null"));
        const Run text = runVelmor({QStringLiteral("ports")}, env);
        QCOMPARE(text.exitCode, 0);
        QCOMPARE(text.err, QString());
        // The two-argument arg() replaces both markers in one pass, so a percent sign inside the
        // tree's path is never taken for a marker. ttyACM0 has no COM number here, so its line
        // starts with the path.
        QCOMPARE(text.out,
                 QStringLiteral("COM1 %1/ttyUSB0: %2, maker FTDI, product FT232R USB UART, "
                                "serial A10K3ABC\n%1/ttyACM0: maker Arduino, product Uno\n")
                     .arg(tree.dev(), tree.byId("FTDI", "FT232R USB UART", "A10K3ABC")));

        const Run json = runVelmor(
            {QStringLiteral("ports"), QStringLiteral("--format"), QStringLiteral("json")}, env);
        QCOMPARE(json.exitCode, 0);
        // The JSON is one object a line, not an array. Skipping empty parts drops the piece after
        // the last newline, which would otherwise count as a third row.
        const QStringList rows = json.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 2);
        // What is not known is null, not an empty string: COM number, stable name and serial.
        QCOMPARE(rows.at(1),
                 QStringLiteral("{\"port\":null,\"device\":\"%1/ttyACM0\",\"name\":null,"
                                "\"maker\":\"Arduino\",\"product\":\"Uno\","
                                "\"serial\":null}")
                     .arg(tree.dev()));
    }

    void noPorts() {
        SysfsTree tree;
        const Run run = runVelmor({QStringLiteral("ports")}, treeEnvironment(tree));
        // An empty list is no failure: the exit code stays 0 and standard output stays empty, so a
        // script reads zero rows while the sentence goes to standard error.
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QString());
        QCOMPARE(run.err, QStringLiteral("velmor: no serial port is present.\n"));
    }

    void directionRefused_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("says");
        // The words in brackets are the C library's text for ENOTTY, so this row depends on that
        // library's wording.
        QTest::newRow("kernel") << QStringLiteral("kernel")
                                << QStringLiteral("has no RS-485 mode (Inappropriate ioctl for "
                                                  "device), so the kernel cannot switch the "
                                                  "transceiver. Choose rts");
        QTest::newRow("rts") << QStringLiteral("rts")
                             << QStringLiteral("has no RTS line this program can set");
    }
    void directionRefused() {
        QFETCH(QString, mode);
        QFETCH(QString, says);
        PtyPeer peer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // COM1 is mapped to the pseudo-terminal, so the refusal has to name both the port as the
        // user typed it and the device behind it.
        env.insert(QStringLiteral("VELMOR_COM1"), peer.slavePath());
        const Run run = runVelmor({QStringLiteral("--rs485"), mode, QStringLiteral("--port"),
                                   QStringLiteral("COM1"), QStringLiteral("read"),
                                   QStringLiteral("temperature")},
                                  env);
        QCOMPARE(run.exitCode, 3);
        QVERIFY2(run.err.startsWith(QStringLiteral("velmor: COM1: ")) && run.err.contains(says) &&
                     run.err.contains(peer.slavePath()),
                 qPrintable(run.describe()));
        QCOMPARE(peer.readNow(), QByteArray()); // nothing was sent
    }

    // A timer the open may not lower costs every answer: said always; one
    // it lowered only with -v.
    void latencyNote_data() {
        QTest::addColumn<bool>("writable");
        QTest::addColumn<bool>("verbose");
        // An empty note means that no adapter note may appear at all.
        QTest::addColumn<QString>("note");
        QTest::newRow("not writable") << false << false << QStringLiteral("udev rule");
        QTest::newRow("lowered, quiet") << true << false << QString();
        QTest::newRow("lowered, -v") << true << true << QStringLiteral("set to 1 ms now");
    }
    void latencyNote() {
        QFETCH(bool, writable);
        QFETCH(bool, verbose);
        QFETCH(QString, note);
        PtyPeer peer;
        SysfsTree tree;
        // The timer is filed under the device's own name, so links are resolved first and only
        // then is the last path part taken: /dev/pts/5 gives "5".
        const QString timer = tree.addLatencyTimer(
            QFileInfo(QFileInfo(peer.slavePath()).canonicalFilePath()).fileName(), writable);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMOR_SYS_ROOT"), tree.sys());
        // The short time-out keeps the read brief. Its exit code is not compared, since only the
        // note and the timer matter here.
        QStringList args{QStringLiteral("--port"),    peer.slavePath(),
                         QStringLiteral("--timeout"), QStringLiteral("50"),
                         QStringLiteral("read"),      QStringLiteral("temperature")};
        if (verbose)
            args.prepend(QStringLiteral("-v"));
        const Run run = runVelmor(args, env);
        const QString prefix =
            QStringLiteral("velmor: note: ") + peer.slavePath() + QStringLiteral(": the adapter");
        // Counting the prefix catches a note printed twice as well as one missing or unwanted.
        QCOMPARE(run.err.count(prefix), note.isEmpty() ? 0 : 1);
        if (!note.isEmpty())
            QVERIFY2(run.err.contains(note), qPrintable(run.describe()));
        // Checked for the quiet row too: leaving out -v hides the note, not the change. The file
        // is read after velmor has ended, so the lowered value must outlast the run.
        if (writable) {
            QFile f(timer);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll().trimmed(), QByteArray("1"));
        }
    }
};

// Creates a QCoreApplication without any GUI, so the tests need no display.
QTEST_GUILESS_MAIN(CliSetupTest)
#include "tst_cli_setup.moc"
