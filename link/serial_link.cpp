#include "link/serial_link.h"

#include "serial/network_device.h"

#include "protocol/wire_time.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <algorithm>

namespace velmor {

SerialLink::SerialLink(QObject* parent) : QObject(parent) {
    connect(&MSComm1, &SerialPortService::OnComm, this, &SerialLink::MSComm1_OnComm);
    connect(&MSComm1, &SerialPortService::portLost, this, &SerialLink::onPortLost);
    connect(&MSComm1, &SerialPortService::connectingChanged, this, &SerialLink::portStateChanged);
    lineTimer_.setSingleShot(true);
    lineTimer_.setTimerType(Qt::PreciseTimer);
    connect(&lineTimer_, &QTimer::timeout, this, &SerialLink::timerFired);
}

void SerialLink::OpenComm(const QString& portName, const QString& baudRate) {
    AllowMonitor = false;
    try {
        // A network address typed into the port box stands for itself.
        if (serial::isNetworkAddress(portName.trimmed().toStdString()))
            MSComm1.setCommAddress(portName);
        else
            MSComm1.setCommPort(portNumberOf(portName));
        MSComm1.setSettings(baudRate + QStringLiteral(",n,8,1"));
        MSComm1.setPortOpen(true);
        // Closed while it connected: the port stays closed.
        AllowMonitor = MSComm1.PortOpen();
        emit portStateChanged();
    } catch (const CommError& failure) {
        emit portStateChanged();
        emit openFailed(portName, failure.description);
    }
}

void SerialLink::CloseComm(const QString&) {
    const bool wasOpen = MSComm1.PortOpen();
    try {
        MSComm1.setPortOpen(false);
        if (wasOpen) {
            lineEchoes_ = false;
            endRequest();
        }
        emit portStateChanged();
    } catch (const CommError&) {
        emit portStateChanged();
        emit closeFailed(QString());
    }
}

int SerialLink::responseTimeoutMs(std::size_t answerBytes) const {
    return static_cast<int>(velmor::responseTimeoutMs(8, static_cast<std::int64_t>(answerBytes),
                                                      MSComm1.baudRate())) +
           MSComm1.responseMarginMs();
}

Frame SerialLink::onTheWire(const Frame& frame, bool sent) const {
    const std::optional<std::vector<std::uint8_t>> request = MSComm1.wireSent();
    if (!request || request->size() < 6 || frame.size() < 4)
        return frame;
    if (sent)
        return *request;
    // An answer the transport took came under the request's transaction
    // identifier, with the frame's station and PDU and no checksum.
    const std::size_t length = frame.size() - 2;
    Frame wire{(*request)[0],
               (*request)[1],
               0,
               0,
               static_cast<std::uint8_t>(length >> 8),
               static_cast<std::uint8_t>(length)};
    wire.insert(wire.end(), frame.begin(), frame.end() - 2);
    return wire;
}

int SerialLink::silentIntervalMs(std::size_t answerBytes) const {
    return static_cast<int>(velmor::silentIntervalMs(responseTimeoutMs(answerBytes)));
}

bool SerialLink::isQueued(const QObject* source) const {
    return source && std::any_of(queue_.begin(), queue_.end(),
                                 [source](const Request& r) { return r.source == source; });
}

void SerialLink::dropQueued() {
    std::deque<Request> dropped;
    dropped.swap(queue_);
    for (const Request& r : dropped)
        emit queuedChanged(r.source, false);
}

void SerialLink::submit(Request request, Place place) {
    const bool waitTurn = place == Place::InTurn && !queue_.empty();
    if (state_ != State::Idle || waitTurn) {
        if (isQueued(request.source))
            return;
        QObject* source = request.source;
        queue_.push_back(std::move(request));
        emit queuedChanged(source, true);
        postDispatch();
        return;
    }
    write(std::move(request));
}

void SerialLink::write(Request request) {
    emit aboutToWrite(request);
    SendFrame(request.frame, static_cast<std::int16_t>(request.frame.size()), 100);
}

void SerialLink::postDispatch() {
    if (dispatchPosted_ || queue_.empty())
        return;
    dispatchPosted_ = true;
    QMetaObject::invokeMethod(this, &SerialLink::dispatchQueued, Qt::QueuedConnection);
}

void SerialLink::dispatchQueued() {
    dispatchPosted_ = false;
    // Requests that find the port closed are dropped, as a click on a
    // closed port does nothing; the first that goes out holds the line.
    while (state_ == State::Idle && !queue_.empty()) {
        Request next = std::move(queue_.front());
        queue_.pop_front();
        emit queuedChanged(next.source, false);
        write(std::move(next));
    }
}

void SerialLink::SendFrame(std::vector<std::uint8_t>& frame, std::int16_t count,
                           std::int16_t timeoutMs) {
    if (frame.size() < 2)
        return;
    completeChecksum(frame);
    if (!MSComm1.PortOpen())
        return;

    beginRequest(frame);
    const std::size_t n = std::min<std::size_t>(std::max<std::int16_t>(count, 0), frame.size());
    MSComm1.setOutput(QByteArray(reinterpret_cast<const char*>(frame.data()),
                                 static_cast<qsizetype>(frame.size())));
    emit requestWritten(Frame(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n)));
    WaitReply(timeoutMs, true);
}

void SerialLink::beginRequest(const Frame& request) {
    endRequest();
    RevData.clear();
    finder_.reset();
    ReplyFlag = false;
    request_ = request;
    writeEchoSeen_ = false;
    broadcastStations_.clear();
    state_ = State::Sent;
    ++written_;
    lineTimer_.start(responseTimeoutMs(answerLength(request)));
}

void SerialLink::timerFired() {
    switch (state_) {
    case State::Idle:
        return;
    case State::Sent: {
        const std::size_t answer = answerLength(request_);
        const int timeout = responseTimeoutMs(answer);
        hold(State::Quiet, static_cast<int>(velmor::silentIntervalMs(timeout)), timeout);
        emit expired(request_);
        return;
    }
    case State::Listening:
    case State::Quiet:
        endRequest();
        return;
    }
}

void SerialLink::hold(State state, int silenceMs, int holdMs) {
    state_ = state;
    silenceMs_ = silenceMs;
    holdLimit_ = QDeadlineTimer(holdMs, Qt::PreciseTimer);
    lineTimer_.start(std::min(silenceMs, holdMs));
}

void SerialLink::lineActive() {
    if (state_ != State::Listening && state_ != State::Quiet)
        return;
    lineTimer_.start(static_cast<int>(std::min<qint64>(silenceMs_, holdLimit_.remainingTime())));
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
    if (!incoming.isEmpty())
        lineActive();
    const qsizetype room = kMaxRevData - RevData.size();
    const qsizetype taken = std::min(room, incoming.size());
    droppedBytes_ += incoming.size() - taken;
    if (taken <= 0)
        return;
    const qsizetype before = RevData.size();
    RevData.append(incoming.constData(), taken);
    // Frames are found and given their roles first, and reported after: a
    // handler of one of them may write the next request, which empties
    // RevData and starts the search afresh.
    struct Found {
        std::size_t at;
        std::size_t n;
        bool frame; // otherwise bytes skipped before a frame
        FrameRole role;
    };
    std::vector<Found> found;
    const std::span<const std::uint8_t> all(
        reinterpret_cast<const std::uint8_t*>(RevData.constData()),
        static_cast<std::size_t>(RevData.size()));
    auto frameAt = [&](std::size_t at, std::size_t n) {
        found.push_back({at, n, true, roleOf(all.subspan(at, n))});
    };
    if (state_ == State::Idle) {
        finder_.take(all.subspan(static_cast<std::size_t>(before)), frameAt);
    } else {
        // An answer of the request, an exception, or the request's echo.
        const std::size_t lengths[] = {answerLength(request_), 5, 8};
        finder_.takeSkipping(
            all, static_cast<std::size_t>(before), lengths,
            [this](std::span<const std::uint8_t> frame) { return belongsToRequest(frame); },
            [&](std::size_t at, std::size_t n) {
                found.push_back({at, n, false, {}});
            },
            frameAt);
    }
    if (found.empty())
        return;
    const QByteArray buffer = RevData;
    const std::uint64_t request = written_;
    for (const Found& f : found) {
        if (written_ != request)
            return;
        const auto* first = reinterpret_cast<const std::uint8_t*>(buffer.constData()) + f.at;
        const Frame bytes(first, first + f.n);
        if (f.frame)
            emit frameReceived(bytes, f.role);
        else
            emit damagedReceived(bytes, true);
    }
}

bool SerialLink::belongsToRequest(std::span<const std::uint8_t> frame) const {
    if (state_ == State::Idle)
        return false;
    const FrameMeaning meaning = meaningOf(request_, frame);
    return meaning == FrameMeaning::Reply || meaning == FrameMeaning::Exception ||
           meaning == FrameMeaning::RequestCopy;
}

FrameRole SerialLink::roleOf(std::span<const std::uint8_t> frame) {
    const FrameMeaning meaning =
        state_ == State::Idle ? FrameMeaning::NotAnAnswer : meaningOf(request_, frame);
    switch (state_) {
    case State::Idle:
        return FrameRole::Unrequested;
    case State::Quiet:
        return FrameRole::Late;
    case State::Listening:
        if (meaning == FrameMeaning::Reply || meaning == FrameMeaning::Exception) {
            if (std::find(broadcastStations_.begin(), broadcastStations_.end(), frame[0]) ==
                broadcastStations_.end())
                broadcastStations_.push_back(frame[0]);
            return FrameRole::AnotherAnswer;
        }
        return meaning == FrameMeaning::RequestCopy ? FrameRole::AdapterEcho
                                                    : FrameRole::NotAnAnswer;
    case State::Sent:
        break;
    }
    FrameRole role = FrameRole::NotAnAnswer;
    switch (meaning) {
    case FrameMeaning::RequestCopy:
        lineEchoes_ = true;
        role = FrameRole::AdapterEcho;
        break;
    case FrameMeaning::Reply:
        // On a line that echoes, a write's first copy is the adapter's.
        if (lineEchoes_ && request_.size() > 1 && request_[1] == function::WriteSingleRegister &&
            !writeEchoSeen_) {
            writeEchoSeen_ = true;
            role = FrameRole::AdapterEcho;
        } else {
            role = FrameRole::Reply;
        }
        break;
    case FrameMeaning::Exception:
        role = FrameRole::Exception;
        break;
    case FrameMeaning::OtherStation:
        role = FrameRole::OtherStation;
        break;
    case FrameMeaning::NotAnAnswer:
        break;
    }
    if (role == FrameRole::Reply || role == FrameRole::Exception) {
        ReplyFlag = true;
        if (request_[0] == kBroadcast) {
            // Every station hears a broadcast: the line stays open for the
            // others' answers.
            broadcastStations_.push_back(frame[0]);
            const std::size_t answer = answerLength(request_);
            hold(State::Listening,
                 static_cast<int>(
                     furtherAnswerGapMs(static_cast<std::int64_t>(answer), MSComm1.baudRate())),
                 responseTimeoutMs(answer));
        } else {
            goIdle();
        }
    }
    return role;
}

void SerialLink::endRequest() {
    if (state_ == State::Idle) {
        lineTimer_.stop();
        return;
    }
    const bool broadcast = state_ == State::Listening;
    goIdle();
    if (finder_.pendingLength() > 0) {
        // The bytes left are no frame: later ones start afresh.
        const qsizetype at = static_cast<qsizetype>(finder_.start());
        const QByteArray left = RevData.mid(at, static_cast<qsizetype>(finder_.pendingLength()));
        finder_.skipPending();
        emit damagedReceived(
            Frame(reinterpret_cast<const std::uint8_t*>(left.constData()),
                  reinterpret_cast<const std::uint8_t*>(left.constData()) + left.size()),
            false);
    }
    if (broadcast)
        emit broadcastAnswered(request_, broadcastStations_);
}

void SerialLink::goIdle() {
    lineTimer_.stop();
    state_ = State::Idle;
    postDispatch();
}

void SerialLink::onPortLost(const QString& description) {
    lineEchoes_ = false;
    dropQueued();
    endRequest();
    emit portStateChanged();
    emit portLost(description);
}

} // namespace velmor
