// One request at a time on the serial line: opening and closing the port,
// sending a request with a bounded wait that keeps the window alive, and
// taking in the reply as it arrives, piece by piece.
#pragma once

#include "protocol/crc.h"
#include "link/serial_port_service.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <span>
#include <vector>

namespace velmor {

// What the link needs from the window around it.
class LinkHost {
public:
    virtual ~LinkHost() = default;
    // Enables the port controls to match the port state.
    virtual void SetButtonState() = 0;
    // A modal message box with an OK button.
    virtual void showMessage(const QString& text) = 0;
    // The traffic monitor: emptied for every request written, then its lines.
    virtual void clearMonitor() = 0;
    virtual void monitorSend(std::span<const std::uint8_t> frame) = 0;
    virtual void monitorReceive(std::span<const std::uint8_t> bytes) = 0;
    // A frame with a right checksum arrived; decode it as the pending read expects.
    virtual void decodeReply(std::span<const std::uint8_t> frame) = 0;
};

class SerialLink : public QObject {
    Q_OBJECT
public:
    // The receive buffer keeps at most this many bytes; later bytes are read
    // from the port and dropped until the next request empties the buffer.
    static constexpr qsizetype kMaxRevData = 32767;

    explicit SerialLink(LinkHost& host, QObject* parent = nullptr);

    // Opens COMn ("COM1" -> 1) at the baud rate, 8 data bits, no parity,
    // 1 stop bit; on failure tells the operator why and carries on.
    void OpenComm(const QString& portName, const QString& baudRate);
    void CloseComm(const QString& portName);

    // Completes frame with its checksum (the caller's frame is changed),
    // writes the first count bytes and waits up to timeoutMs for the reply.
    void SendFrame(std::vector<std::uint8_t>& frame, std::int16_t count, std::int16_t timeoutMs);

    // Processes window events until an armed wait sees ReplyFlag raised or
    // the time-out has passed; returns at once for a time-out of 0 or less.
    void WaitReply(std::int32_t timeoutMs, bool armed);

    SerialPortService MSComm1;
    QByteArray RevData;     // bytes received since the last request was written
    bool ReplyFlag = false; // a valid frame has come in since then
    bool AllowMonitor = false;

    // Bytes dropped because the receive buffer was full (since start).
    qint64 droppedBytes() const { return droppedBytes_; }

    // Takes in bytes received from the port: appends them to RevData and,
    // when the buffer now holds one frame with a right checksum, raises
    // ReplyFlag, has it decoded and records it.
    void takeIn(const QByteArray& incoming);

private:
    void MSComm1_OnComm();
    void onPortLost(const QString& description);

    LinkHost& host_;
    RunningCrc revCrc_;
    qint64 droppedBytes_ = 0;
};

// The port number written in a port name from its fourth character on
// ("COM12" -> 12, "COM" -> 0); throws CommError beyond 16 bits.
int portNumberOf(const QString& portName);

} // namespace velmor
