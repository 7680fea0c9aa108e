/*
 * Polls the simulator's log until a text turns up or time runs out, rereading it once after the
 * deadline.
 */
#include "sim_fixture.h"

#include <QElapsedTimer>
#include <QThread>

namespace simtest {

bool Sim::waitForLog(const QString& text, int timeoutMs) const {
    QElapsedTimer timer;
    timer.start();
    do {
        if (log().contains(text))
            return true;
        QThread::msleep(10);
    } while (timer.elapsed() < timeoutMs);
    return log().contains(text);
}

} // namespace simtest
