#include "link/serial_link.h"

#include "serial/network_device.h"

#include "protocol/modbus_tcp.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <algorithm>

namespace velmor {

SerialLink::SerialLink(QObject* parent)
    : QObject(parent), road_([this](const road::Event& event) { onRoadEvent(event); }) {
    clock_.start();
    connect(&MSComm1, &SerialPortService::OnComm, this, &SerialLink::MSComm1_OnComm);
    connect(&MSComm1, &SerialPortService::portLost, this, &SerialLink::onPortLost);
    connect(&MSComm1, &SerialPortService::connectingChanged, this, &SerialLink::portStateChanged);
    lineTimer_.setSingleShot(true);
    lineTimer_.setTimerType(Qt::PreciseTimer);
    connect(&lineTimer_, &QTimer::timeout, this, [this] {
        road_.tick(now());
        pump(100);
    });
}

void SerialLink::OpenComm(const QString& portName, const QString& baudRate) {
    AllowMonitor = false;
    try {
        // A network address or a device path typed into the port box
        // stands for itself, as it does for velmor --port.
        const QString typed = portName.trimmed();
        if (serial::isNetworkAddress(typed.toStdString()) || typed.startsWith(QLatin1Char('/')) ||
            typed.startsWith(QLatin1Char('\\')))
            MSComm1.setCommAddress(typed);
        else
            MSComm1.setCommPort(portNumberOf(portName));
        MSComm1.setSettings(baudRate + QStringLiteral(",n,8,1"));
        MSComm1.setPortOpen(true);
        // Closed while it connected: the port stays closed.
        AllowMonitor = MSComm1.PortOpen();
        if (AllowMonitor)
            road_.open(roadLine());
        emit portStateChanged();
        postPump();
    } catch (const CommError& failure) {
        emit portStateChanged();
        emit openFailed(portName, failure.description);
    }
}

void SerialLink::CloseComm(const QString&) {
    try {
        MSComm1.setPortOpen(false);
        // Requests still queued go out if the port is open again by the
        // time the line would take them (the baud search's next rate),
        // else they are dropped.
        road_.close();
        emit portStateChanged();
        postPump();
    } catch (const CommError&) {
        emit portStateChanged();
        emit closeFailed(QString());
    }
}

road::Line SerialLink::roadLine() const {
    road::Line line;
    line.baud = MSComm1.baudRate();
    line.marginMs = MSComm1.responseMarginMs();
    line.timeoutMs = timing_.timeoutMs;
    line.gapCharacterTenths = timing_.gapCharacterTenths;
    return line;
}

void SerialLink::setTiming(const Timing& timing) {
    timing_ = timing;
    if (road_.isOpen())
        road_.setLine(roadLine());
}

int SerialLink::responseTimeoutMs(std::size_t answerBytes) const {
    return static_cast<int>(road::Road::responseTimeoutMs(roadLine(), 8, answerBytes));
}

Frame SerialLink::onTheWire(const Frame& frame, bool sent) const {
    const std::optional<std::vector<std::uint8_t>> request = MSComm1.wireSent();
    if (!request || request->size() < 6 || frame.size() < 4)
        return frame;
    if (sent)
        return *request;
    // An answer the transport took came under the request's transaction
    // identifier, with the frame's station and PDU and no checksum.
    return modbusTcpFrame(static_cast<std::uint16_t>((*request)[0] << 8 | (*request)[1]), frame);
}

int SerialLink::silentIntervalMs(std::size_t answerBytes) const {
    return static_cast<int>(road_.quietIntervalMs(responseTimeoutMs(answerBytes)));
}

void SerialLink::submit(Request request, Place place, QObject* context, Done done, Done answered) {
    road::Request asked;
    asked.frame = request.frame;
    asked.source = request.source.data();
    asked.hearWholeWindow = request.hearWholeWindow;
    if (request.timeoutMs)
        asked.timeoutMs = *request.timeoutMs;
    if (!MSComm1.PortOpen()) {
        // A click on a closed port does nothing.
        if (done)
            done(road::Outcome(road::Outcome::Kind::Cancelled));
        return;
    }
    QPointer<QObject> guard(context);
    const bool guarded = context != nullptr;
    // Each completion is called once, and only while its context lives.
    const auto call = [this](road::RequestId id, const road::Outcome& outcome, bool end) {
        const auto it = asked_.find(id);
        if (it == asked_.end())
            return;
        const Done done = std::move(end ? it->second.done : it->second.answered);
        const bool alive = it->second.context || !it->second.guarded;
        if (end)
            asked_.erase(it);
        else
            it->second.answered = nullptr;
        if (done && alive)
            done(outcome);
    };
    asked.done = [call](road::RequestId id, const road::Outcome& o) { call(id, o, true); };
    asked.answered = [call](road::RequestId id, const road::Outcome& o) { call(id, o, false); };
    const road::RequestId id = road_.submit(std::move(asked), place);
    if (id == 0) {
        // One of the same source already waits for the line.
        if (done)
            done(road::Outcome(road::Outcome::Kind::Cancelled));
        return;
    }
    asked_[id] = {std::move(request), guard, guarded, std::move(done), std::move(answered)};
    pump(100);
}

namespace {
// Longer gaps (below 1200 baud) are waited for by the line timer.
constexpr road::Ms kLongestGapWaitMs = 40;
} // namespace

void SerialLink::postPump() {
    if (pumpPosted_)
        return;
    pumpPosted_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            pumpPosted_ = false;
            // Requests that find the port closed are dropped, as a click on
            // a closed port does nothing.
            if (!MSComm1.PortOpen())
                road_.dropQueued();
            pump(100);
        },
        Qt::QueuedConnection);
}

void SerialLink::pump(int waitMs) {
    while (MSComm1.PortOpen()) {
        const std::optional<Frame> bytes = road_.nextWrite(now());
        if (!bytes) {
            // A click right after an answer waits out the few milliseconds
            // of silence the line keeps between frames, so that it is on
            // the line when its handler returns, as every click is.
            const std::optional<road::Ms> writable = road_.writableAt();
            if (!writable || *writable <= now() || *writable - now() > kLongestGapWaitMs)
                break;
            WaitReply(static_cast<std::int32_t>(*writable - now()), false);
            continue;
        }
        const auto it = asked_.find(road_.lastRequestId());
        const bool clickWait = it == asked_.end() || it->second.request.clickWait;
        if (it != asked_.end())
            emit aboutToWrite(it->second.request);
        RevData.clear();
        ReplyFlag = false;
        MSComm1.setOutput(QByteArray(reinterpret_cast<const char*>(bytes->data()),
                                     static_cast<qsizetype>(bytes->size())));
        if (!MSComm1.PortOpen()) {
            road_.writeFailed();
            break;
        }
        road_.written(now());
        if (clickWait)
            WaitReply(waitMs, true);
    }
    const std::optional<road::Ms> wake = road_.wakeAt();
    if (!wake) {
        lineTimer_.stop();
        return;
    }
    lineTimer_.start(static_cast<int>(std::clamp<road::Ms>(*wake - now(), 0, 1 << 30)));
}

void SerialLink::SendFrame(std::vector<std::uint8_t>& frame, std::int16_t count,
                           std::int16_t timeoutMs) {
    if (frame.size() < 2)
        return;
    completeChecksum(frame);
    if (!MSComm1.PortOpen() || frame.size() < 8)
        return;
    (void)count;
    road::Request asked;
    asked.frame = frame;
    if (road_.submit(std::move(asked), Place::AheadOfQueue) != 0)
        pump(timeoutMs);
}

void SerialLink::WaitReply(std::int32_t timeoutMs, bool armed) {
    if (timeoutMs <= 0)
        return;
    const QDeadlineTimer deadline(timeoutMs, Qt::PreciseTimer);
    // The timer only wakes the blocking event wait at the deadline.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(timeoutMs);
    // A coarse timer a little past the deadline ends the wait should the
    // precise one's wake-up be lost (under wine one is, now and then): the
    // window would wait for ever.
    QTimer backstop;
    backstop.setSingleShot(true);
    backstop.setTimerType(Qt::CoarseTimer);
    backstop.start(timeoutMs + 25);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (armed && ReplyFlag)
            return;
        if (deadline.hasExpired())
            return;
        if (!wake.isActive())
            wake.start(std::max<qint64>(1, deadline.remainingTime()));
    }
}

void SerialLink::MSComm1_OnComm() {
    if (MSComm1.CommEvent() != SerialPortService::EventReceive)
        return;
    takeIn(MSComm1.Input());
}

void SerialLink::takeIn(const QByteArray& incoming) {
    if (incoming.isEmpty())
        return;
    const qsizetype room = kMaxRevData - RevData.size();
    RevData.append(incoming.constData(), std::min(room, incoming.size()));
    road_.received({reinterpret_cast<const std::uint8_t*>(incoming.constData()),
                    static_cast<std::size_t>(incoming.size())},
                   now());
    postPump();
}

void SerialLink::onRoadEvent(const road::Event& event) {
    using Kind = road::Event::Kind;
    switch (event.kind) {
    case Kind::Written:
        emit requestWritten(event.request);
        return;
    case Kind::Frame:
        if (event.answers == road_.lastRequestId() && event.answers != 0 &&
            (event.role == FrameRole::Reply || event.role == FrameRole::Exception))
            ReplyFlag = true;
        emit frameReceived(event.bytes, event.role);
        emit frameHeard(event.bytes, event.role,
                        event.role == FrameRole::Unrequested ? Frame{} : event.request,
                        event.responseMs);
        return;
    case Kind::Damaged:
        emit damagedReceived(event.bytes, event.skipped);
        return;
    case Kind::Expired:
        emit expired(event.request);
        return;
    case Kind::BroadcastOver:
        emit broadcastAnswered(event.request, event.stations);
        return;
    case Kind::Answered:
        return;
    case Kind::Finished:
        postPump();
        return;
    case Kind::QueueChanged: {
        // The road holds the source as it was given: a QObject of the window.
        auto* source = static_cast<QObject*>(const_cast<void*>(event.source));
        emit queuedChanged(source, event.queued);
        return;
    }
    }
}

void SerialLink::onPortLost(const QString& description) {
    road_.close(true);
    emit portStateChanged();
    emit portLost(description);
}

} // namespace velmor
