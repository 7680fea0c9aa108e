#include "link/serial_link.h"

#include "serial/network_device.h"

#include "protocol/wire_time.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <algorithm>

namespace velmor {

int portNumberOf(const QString& portName) {
    const QString rest = portName.mid(3);
    qsizetype i = 0;
    while (i < rest.size() && rest.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < rest.size() && (rest.at(i) == QLatin1Char('-') || rest.at(i) == QLatin1Char('+'))) {
        negative = rest.at(i) == QLatin1Char('-');
        ++i;
    }
    qint64 value = 0;
    bool overflow = false;
    for (; i < rest.size() && rest.at(i) >= QLatin1Char('0') && rest.at(i) <= QLatin1Char('9');
         ++i) {
        value = value * 10 + (rest.at(i).unicode() - '0');
        if (value > 32768)
            overflow = true, value = 32768;
    }
    if (negative)
        value = -value;
    if (overflow || value > 32767 || value < -32768)
        throw CommError{QStringLiteral("The port number in \"%1\" is too large: ports are "
                                       "numbered COM1 to COM32767.")
                            .arg(portName)};
    return static_cast<int>(value);
}

SerialLink::SerialLink(QObject* parent) : QObject(parent) {
    connect(&MSComm1, &SerialPortService::OnComm, this, &SerialLink::MSComm1_OnComm);
    connect(&MSComm1, &SerialPortService::portLost, this, &SerialLink::onPortLost);
    connect(&MSComm1, &SerialPortService::connectingChanged, this, &SerialLink::portStateChanged);
    responseTimer_.setSingleShot(true);
    responseTimer_.setTimerType(Qt::PreciseTimer);
    connect(&responseTimer_, &QTimer::timeout, this, [this] {
        if (state_ != State::Sent)
            return;
        endRequest();
        emit expired(request_);
    });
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
    if (state_ == State::Sent || waitTurn) {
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
    while (state_ != State::Sent && !queue_.empty()) {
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
    RevData.clear();
    finder_.reset();
    ReplyFlag = false;
    request_ = request;
    writeEchoSeen_ = false;
    state_ = State::Sent;
    ++written_;
    responseTimer_.start(responseTimeoutMs(answerLength(request)));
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
    const qsizetype room = kMaxRevData - RevData.size();
    const qsizetype taken = std::min(room, incoming.size());
    droppedBytes_ += incoming.size() - taken;
    if (taken <= 0)
        return;
    const qsizetype before = RevData.size();
    RevData.append(incoming.constData(), taken);
    // Frames are collected first: a handler of one of them may write the
    // next request, which empties RevData and starts the search afresh.
    std::vector<std::pair<std::size_t, std::size_t>> found;
    finder_.take({reinterpret_cast<const std::uint8_t*>(RevData.constData()) + before,
                  static_cast<std::size_t>(taken)},
                 [&found](std::size_t at, std::size_t n) { found.emplace_back(at, n); });
    if (found.empty())
        return;
    const QByteArray buffer = RevData;
    const std::uint64_t request = written_;
    for (const auto& [at, n] : found) {
        if (written_ != request)
            return;
        const auto* first = reinterpret_cast<const std::uint8_t*>(buffer.constData()) + at;
        handleFrame({first, n});
    }
}

void SerialLink::handleFrame(std::span<const std::uint8_t> bytes) {
    const Frame frame(bytes.begin(), bytes.end());
    if (state_ != State::Sent) {
        emit frameReceived(frame, FrameRole::Unrequested);
        return;
    }
    FrameRole role = FrameRole::NotAnAnswer;
    switch (meaningOf(request_, frame)) {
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
        endRequest();
        ReplyFlag = true;
    }
    emit frameReceived(frame, role);
}

void SerialLink::endRequest() {
    responseTimer_.stop();
    if (state_ != State::Sent)
        return;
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
