// The one serial port of the program, with the small set of operations the
// rest of the link relies on: a port number, a settings text, open and
// close, output, input, and an event raised on the window's thread whenever
// received data are waiting. Every failure is a CommError with a description
// written for the operator.
#pragma once

#include "link/port_map.h"
#include "link/read_notifier.h"
#include "serial/device.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace velmor {

struct CommError {
    QString description;
};

// The settings text parsed; nullopt with a description when it cannot be used.
struct LineSettings {
    enum StopBits { OneStop, OneAndHalfStop, TwoStop };
    qint32 baudRate = 0;
    char parity = 'n'; // n, e, o, m, s
    int dataBits = 8;  // 5 to 8
    StopBits stopBits = OneStop;
};
std::optional<LineSettings> parseSettings(const QString& text, QString* why);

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
    qint32 baudRate() const { return line_.baudRate; }

    // true opens (fails when missing, in use or already open); false closes
    // (closing a closed port is no failure).
    void setPortOpen(bool open);
    bool PortOpen() const { return device_ && device_->isOpen(); }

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
    void handleLoss();
    void startReading();
    void stopReading();
    void onReadable();
    void noticeLoss(const serial::Error& error);
    void deliverReceived();

    // The device, read here through a notifier on its handle: one read per
    // wake-up into received_, no write notifier (a request goes out at
    // once). Null until the first open.
    std::unique_ptr<serial::Device> device_;
    int commPort_ = 1;
    QString settings_ = QStringLiteral("9600,n,8,1");
    LineSettings line_{9600, 'n', 8, LineSettings::OneStop};
    int commEvent_ = EventNone;
    QString openDevice_;
    bool lossPending_ = false;
    QString lossReason_;

    ReadNotifier* reader_ = nullptr;
    QByteArray received_;
    bool delivering_ = false;
};

} // namespace velmor
