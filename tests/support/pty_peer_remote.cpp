// The master end of a pseudo-terminal the line host keeps on the Linux side,
// for a test built for Windows under wine.
#include "tests/support/line_host_client.h"
#include "tests/support/pty_peer.h"

namespace velmor::test {

struct PtyPeer::Master {
    int id = -1;
    bool open = false;
};

PtyPeer::PtyPeer() : master_(std::make_unique<Master>()) {
    const QList<QByteArray> reply = LineHost::get().call({"pty"});
    master_->id = reply.value(0).toInt();
    master_->open = true;
    slavePath_ = LineHost::textOf(reply.value(1));
}

PtyPeer::~PtyPeer() {
    LineHost& host = LineHost::get();
    host.forget(master_->id);
    try {
        host.call({"close", QByteArray::number(master_->id)});
    } catch (const std::exception& e) {
        qWarning("%s", e.what());
    }
}

bool PtyPeer::isOpen() const {
    return master_->open;
}

QByteArray PtyPeer::readNow() {
    LineHost& host = LineHost::get();
    // The host sends what its end holds now before it answers.
    host.call({"sync"});
    return host.takeBytes(master_->id);
}

void PtyPeer::waitForBytes(int ms) {
    LineHost::get().waitForBytes(ms);
}

void PtyPeer::write(const QByteArray& bytes) {
    LineHost::get().call({"write", QByteArray::number(master_->id), bytes.toHex()});
}

qsizetype PtyPeer::writeNow(const QByteArray& bytes) {
    write(bytes);
    return bytes.size();
}

int PtyPeer::baudRate() const {
    return LineHost::get().call({"rate", QByteArray::number(master_->id)}).value(0).toInt();
}

void PtyPeer::watch(BytesCallback callback) {
    LineHost::get().watch(master_->id, std::move(callback));
}

void PtyPeer::hangUp() {
    LineHost& host = LineHost::get();
    host.forget(master_->id);
    host.call({"hangup", QByteArray::number(master_->id)});
    master_->open = false;
}

void mapComPort(int com, const QString& device) {
    // A link the simulator made in the test's folder goes by its Linux name.
    LineHost::get().call(
        {"map", QByteArray::number(com), LineHost::text(LineHost::linuxPath(device))});
}

void unmapComPort(int com) {
    LineHost::get().call({"unmap", QByteArray::number(com)});
}

bool comPortsAreTheSystems() {
    return true;
}

QString portWithDevice(int com, const QString&) {
    return QStringLiteral("COM%1").arg(com);
}

} // namespace velmor::test
