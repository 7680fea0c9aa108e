#include "link/serial_link.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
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

SerialLink::SerialLink(LinkHost& host, QObject* parent) : QObject(parent), host_(host) {
    connect(&MSComm1, &SerialPortService::OnComm, this, &SerialLink::MSComm1_OnComm);
    connect(&MSComm1, &SerialPortService::portLost, this, &SerialLink::onPortLost);
}

void SerialLink::OpenComm(const QString& portName, const QString& baudRate) {
    AllowMonitor = false;
    try {
        MSComm1.setCommPort(portNumberOf(portName));
        MSComm1.setSettings(baudRate + QStringLiteral(",n,8,1"));
        MSComm1.setPortOpen(true);
        AllowMonitor = true;
        host_.SetButtonState();
    } catch (const CommError& failure) {
        host_.SetButtonState();
        host_.showMessage(QStringLiteral("Error opening serial port\r\nserial port number\uFF1A") +
                          portName + QStringLiteral("\r\n\r\n") + failure.description);
    }
}

void SerialLink::CloseComm(const QString&) {
    try {
        MSComm1.setPortOpen(false);
        host_.SetButtonState();
    } catch (const CommError&) {
        host_.SetButtonState();
        host_.showMessage(QStringLiteral("Error closing serial port"));
    }
}

void SerialLink::SendFrame(std::vector<std::uint8_t>& frame, std::int16_t count,
                           std::int16_t timeoutMs) {
    if (frame.size() < 2)
        return;
    const Checksum crc = FrameCRC(frame, frame.size() - 2);
    frame[frame.size() - 2] = crc.low;
    frame[frame.size() - 1] = crc.high;
    if (!MSComm1.PortOpen())
        return;

    RevData.clear();
    revCrc_.reset();
    ReplyFlag = false;
    const std::size_t n = std::min<std::size_t>(std::max<std::int16_t>(count, 0), frame.size());
    MSComm1.setOutput(QByteArray(reinterpret_cast<const char*>(frame.data()),
                                 static_cast<qsizetype>(frame.size())));
    host_.clearMonitor();
    if (AllowMonitor)
        host_.monitorSend(std::span<const std::uint8_t>(frame.data(), n));
    WaitReply(timeoutMs, true);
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
    if (taken > 0) {
        RevData.append(incoming.constData(), taken);
        revCrc_.add(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(incoming.constData()),
            static_cast<std::size_t>(taken)));
    }
    if (RevData.isEmpty())
        return;
    // The running checksum over the whole buffer is 0 exactly when the
    // buffer is one frame with a right checksum (a copy of RevData is taken
    // because a handler below may start another request).
    if (RevData.size() < 3 || revCrc_.value() != 0)
        return;
    const QByteArray frame = RevData;
    const std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t*>(frame.constData()),
        static_cast<std::size_t>(frame.size()));
    ReplyFlag = true;
    host_.decodeReply(bytes);
    if (AllowMonitor)
        host_.monitorReceive(bytes);
}

void SerialLink::onPortLost(const QString& description) {
    host_.SetButtonState();
    host_.showMessage(description);
}

} // namespace velmor
