// The one serial port of the program, with the small set of operations the
// rest of the link relies on: a port number, a settings text, open and
// close, output, input, and an event raised on the window's thread whenever
// received data are waiting. Every failure is a CommError with a description
// written for the operator.
#pragma once

#include "link/port_map.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <optional>

class QSocketNotifier;

namespace velmor {

struct CommError {
    QString description;
};

class SerialPortService : public QObject {
    Q_OBJECT
public:
    // Event codes of CommEvent.
    static constexpr int EventNone = 0;
    static constexpr int EventReceive = 2;

    explicit SerialPortService(QObject* parent = nullptr);
    ~SerialPortService() override;

    // Selects the port for the next open. Fails for a number below 1 and
    // while the port is open.
    void setCommPort(int portNumber);
    int CommPort() const { return commPort_; }

    // "baud,parity,data bits,stop bits", e.g. "9600,n,8,1". Fails when the
    // text cannot be used; applied at once when the port is open.
    void setSettings(const QString& settings);
    QString Settings() const { return settings_; }
    // The baud rate of the settings in use.
    qint32 baudRate() const { return baudRate_; }

    // true opens (fails when missing, in use or already open); false closes
    // (closing a closed port is no failure).
    void setPortOpen(bool open);
    bool PortOpen() const { return port_.isOpen(); }

    // Sends all bytes, in order, unchanged.
    void setOutput(const QByteArray& bytes);
    // The bytes received and not delivered yet; removes them from the buffer.
    QByteArray Input();
    int CommEvent() const { return commEvent_; }

    // The device the port was opened on ("" when closed).
    QString openDevice() const { return openDevice_; }

signals:
    // Received data are waiting (CommEvent is EventReceive while this runs).
    void OnComm();
    // The device went away while the port was open; the port is closed now.
    void portLost(const QString& description);

private:
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);
    void handleLoss();
    void takeOverReading();
    void stopReading();
    void onReadable();
    void deliverReceived();
    void applySettings();
    QString openFailure(const SerialDevice& device) const;

    QSerialPort port_;
    int commPort_ = 1;
    QString settings_ = QStringLiteral("9600,n,8,1");
    qint32 baudRate_ = 9600;
    QSerialPort::Parity parity_ = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits_ = QSerialPort::Data8;
    QSerialPort::StopBits stopBits_ = QSerialPort::OneStop;
    int commEvent_ = EventNone;
    QString openDevice_;
    bool lossPending_ = false;
    QString lossReason_;

    // The port's descriptor is read here, not by QSerialPort: one read per
    // wake-up into received_, no second buffer, and no notifier switched on
    // and off for each request (see takeOverReading). Null when this Qt
    // does not let us, and QSerialPort's readyRead is used instead.
    QSocketNotifier* reader_ = nullptr;
    QByteArray received_;
    bool delivering_ = false;
};

// The settings text parsed; nullopt with a description when it cannot be used.
struct LineSettings {
    qint32 baudRate = 0;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
};
std::optional<LineSettings> parseSettings(const QString& text, QString* why);

} // namespace velmor
