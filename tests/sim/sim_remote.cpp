// The simulator run by the line host on the Linux side, for a test built for
// Windows under wine.
#include "sim_fixture.h"

#include "tests/support/line_host_client.h"

using velmor::test::LineHost;

namespace simtest {

struct Sim::Running {
    int id = -1;
};

Sim::Sim(const QStringList& flags, const QString& link) : running_(std::make_unique<Running>()) {
    // Files the simulator is given go by their Linux names.
    QList<QByteArray> request{"sim"};
    // True just after --silent-while, so the argument that follows is translated to its Linux name
    // and the others go as they are.
    bool fileNext = false;
    for (const QString& flag : flags) {
        request << LineHost::text(fileNext ? LineHost::linuxPath(flag) : flag);
        fileNext = flag == QLatin1String("--silent-while");
    }
    if (!link.isEmpty())
        request << "--link" << LineHost::text(LineHost::linuxPath(link));
    try {
        const QList<QByteArray> reply = LineHost::get().call(request);
        // The reply holds the id, then the device path. If the call throws, id stays -1 and path_
        // empty, so started() is false and neither log() nor the destructor calls the host.
        running_->id = reply.value(0).toInt();
        path_ = LineHost::textOf(reply.value(1));
    } catch (const std::exception& e) {
        startError_ = QString::fromUtf8(e.what());
    }
}

Sim::~Sim() {
    if (running_->id < 0)
        return;
    // An exception leaving a destructor would end the test program, so a failed close is only
    // logged.
    try {
        LineHost::get().call({"close", QByteArray::number(running_->id)});
    } catch (const std::exception& e) {
        qWarning("%s", e.what());
    }
}

QString Sim::log() const {
    if (running_->id < 0)
        return {};
    return LineHost::textOf(
        LineHost::get().call({"log", QByteArray::number(running_->id)}).value(0));
}

int Sim::terminate() {
    return LineHost::get().call({"terminate", QByteArray::number(running_->id)}).value(0).toInt();
}

std::optional<int> Sim::waitForExit(int timeoutMs) {
    const QByteArray code =
        LineHost::get()
            .call({"exit", QByteArray::number(running_->id), QByteArray::number(timeoutMs)})
            .value(0);
    // Tested before the conversion, because toInt() would turn "none" into 0 and a simulator still
    // running would look like one that ended with success.
    if (code == "none")
        return std::nullopt;
    return code.toInt();
}

} // namespace simtest
