// The one serial port of the program, with the small set of operations the
// rest of the link relies on: a port number, a settings text, open and
// close, output, input, and an event raised on the window's thread whenever
// received data are waiting. Every failure is a CommError with a description
// written for the operator.
#pragma once

#include "link/port_map.h"
#include "link/read_notifier.h"
#include "serial/device.h"
#include "serial/direction.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class QEventLoop;

namespace velmor {

struct CommError {
    QString description;
};

// The port number written in a port name from its fourth character on
// ("COM12" -> 12, "COM" -> 0, readPortNumber); throws CommError beyond 16 bits.
int portNumberOf(const QString& portName);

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
    // Selects a network address (tcp://, rfc2217://, modbus-tcp://) typed
    // into the port box for the next open instead of a port number; an
    // empty one goes back to the number. Fails while the port is open.
    void setCommAddress(const QString& address);
    QString CommAddress() const { return address_; }
    // The open device sets its own rate (false: a serial server or gateway
    // whose rate is its own setting).
    bool setsRate() const { return !device_ || device_->setsRate(); }
    // The network's round trip, added to the response time-out (0: local).
    int responseMarginMs() const { return device_ ? device_->responseMarginMs() : 0; }
    // The bytes a transport with its own framing (Modbus TCP) put on the
    // wire for the last request, and those it has received since asked.
    std::optional<std::vector<std::uint8_t>> wireSent() const {
        return device_ ? device_->wireSent() : std::nullopt;
    }
    std::optional<std::vector<std::uint8_t>> takeWireReceived() {
        return device_ ? device_->takeWireReceived() : std::nullopt;
    }
    // What the transport holds of a frame not yet whole (serial/device.h).
    std::optional<serial::NotTaken> unfinished() const {
        return device_ ? device_->unfinished() : std::nullopt;
    }

    // How the RS-485 transceiver is switched: kept for every later open, and
    // applied at once when the port is open. Fails (the port's own words:
    // a pseudo-terminal has no RS-485 mode, a network address no RTS line)
    // when the open device cannot do it; the setting stays as it was then.
    void setDirection(const serial::DirectionControl& control);
    serial::DirectionControl direction() const { return direction_; }

    // "baud,parity,data bits,stop bits", e.g. "9600,n,8,1". Fails when the
    // text cannot be used; applied at once when the port is open.
    void setSettings(const QString& settings);
    QString Settings() const { return settings_; }
    // The baud rate of the settings in use.
    qint32 baudRate() const { return line_.baudRate; }

    // true opens (fails when missing, in use or already open); false closes
    // (closing a closed port is no failure).
    //
    // A network address connects on a thread of its own while the window's
    // events go on (up to serial::kConnectTimeoutMs and the negotiation):
    // setPortOpen(true) returns when the connection is made or has failed;
    // setPortOpen(false) meanwhile gives it up, and the port stays closed.
    void setPortOpen(bool open);
    bool PortOpen() const { return device_ && device_->isOpen(); }
    // A connection is being made (see setPortOpen).
    bool connecting() const { return connecting_; }
    // The last open failed because the device refused the line settings
    // (a rate it cannot do), not because the port cannot be opened at all.
    bool settingsRefused() const { return settingsRefused_; }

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
    // connecting() changed.
    void connectingChanged();
    // What an open found of the adapter's latency timer, once per device
    // for as long as the program runs, just after the open is reported:
    // lowered (set to 1 ms) or, when it could not be, what it costs and how
    // to lower it.
    void latencyNoted(const QString& words, bool lowered);
    // Bytes the transport received and did not take as a frame (Modbus TCP:
    // another transaction identifier, a header that is no MBAP), with what
    // they were in words: "a length of 0 in a Modbus TCP header (...)".
    void notTaken(const std::vector<std::uint8_t>& bytes, const QString& what);

private:
    void handleLoss();
    // Opens a network device on a worker thread, the event loop running
    // meanwhile; cancelled: setPortOpen(false) came in the meantime.
    // Given up, the device stays with its thread, which closes it when the
    // connection attempt ends.
    std::optional<serial::Error> openAside(std::unique_ptr<serial::Device>& device,
                                           const std::string& path,
                                           const serial::LineSettings& line, bool& cancelled);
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
    QString address_;
    // How failures name the port: "COM1", or the address typed.
    QString label() const;
    QString settings_ = QStringLiteral("9600,n,8,1");
    LineSettings line_{9600, 'n', 8, LineSettings::OneStop};
    int commEvent_ = EventNone;
    QString openDevice_;
    bool lossPending_ = false;
    bool connecting_ = false;
    bool settingsRefused_ = false;
    bool cancelConnect_ = false;
    QEventLoop* connectLoop_ = nullptr;
    QString lossReason_;
    serial::Error lossError_;
    serial::DirectionControl direction_;
    QSet<QString> latencyTold_; // devices whose latency timer was told of

    ReadNotifier* reader_ = nullptr;
    QByteArray received_;
    bool delivering_ = false;
};

} // namespace velmor
