// Runs one of the project's programs to its end and keeps what it said: its
// exit status and both output streams, for tests that check all three.
#pragma once

#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace velmor::test {

struct Run {
    int exitCode = -1; // -1: crashed or did not finish
    QString out;
    QString err;
    QString describe() const {
        return QString("exit %1\nstdout:\n%2\nstderr:\n%3").arg(exitCode).arg(out, err);
    }
};

// While the program runs, this process's event loop runs too when
// withEventLoop is set, so that a peer of this process (a scripted
// pseudo-terminal) answers it.
inline Run runProgram(const QString& program, const QStringList& args,
                      const QProcessEnvironment& env = {}, bool withEventLoop = false) {
    constexpr int kLimitMs = 60000;
    QProcess process;
    if (!env.isEmpty())
        process.setProcessEnvironment(env);
    process.start(program, args);
    bool finished = false;
    if (withEventLoop) {
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(kLimitMs, &loop, &QEventLoop::quit);
        if (process.state() != QProcess::NotRunning)
            loop.exec();
        finished = process.state() == QProcess::NotRunning;
    } else {
        finished = process.waitForFinished(kLimitMs);
    }
    Run run;
    if (!finished) {
        process.kill();
        process.waitForFinished();
        run.err = program + " did not finish";
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace velmor::test
