#include "link/serial_port_service.h"

#include "link/port_diagnosis.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <cerrno>
#include <unistd.h>

namespace velmor {

namespace {

QString portLabel(int portNumber) {
    return QStringLiteral("COM%1").arg(portNumber);
}

} // namespace

std::optional<LineSettings> parseSettings(const QString& text, QString* why) {
    const QStringList parts = text.split(QLatin1Char(','));
    auto fail = [why](const QString& reason) -> std::optional<LineSettings> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    if (parts.size() != 4)
        return fail(QStringLiteral("The line settings \"%1\" are not of the form "
                                   "baud,parity,data bits,stop bits.")
                        .arg(text));
    LineSettings settings;
    bool ok = false;
    const QString baud = parts.at(0).trimmed();
    const qlonglong rate = baud.toLongLong(&ok);
    if (!ok)
        return fail(QStringLiteral("The baud rate \"%1\" is not a whole number.").arg(baud));
    if (rate < 1 || rate > 4000000)
        return fail(QStringLiteral("The baud rate %1 cannot be used: choose a rate from 1 to "
                                   "4000000 bits per second.")
                        .arg(rate));
    settings.baudRate = static_cast<qint32>(rate);

    const QString parity = parts.at(1).trimmed().toLower();
    if (parity == QLatin1String("n"))
        settings.parity = QSerialPort::NoParity;
    else if (parity == QLatin1String("e"))
        settings.parity = QSerialPort::EvenParity;
    else if (parity == QLatin1String("o"))
        settings.parity = QSerialPort::OddParity;
    else if (parity == QLatin1String("m"))
        settings.parity = QSerialPort::MarkParity;
    else if (parity == QLatin1String("s"))
        settings.parity = QSerialPort::SpaceParity;
    else
        return fail(QStringLiteral("The parity \"%1\" is not one of n, e, o, m, s.").arg(parity));

    const int bits = parts.at(2).trimmed().toInt(&ok);
    if (!ok || bits < 5 || bits > 8)
        return fail(QStringLiteral("The data bits \"%1\" are not 5 to 8.").arg(parts.at(2)));
    settings.dataBits = static_cast<QSerialPort::DataBits>(bits);

    const QString stop = parts.at(3).trimmed();
    if (stop == QLatin1String("1"))
        settings.stopBits = QSerialPort::OneStop;
    else if (stop == QLatin1String("1.5"))
        settings.stopBits = QSerialPort::OneAndHalfStop;
    else if (stop == QLatin1String("2"))
        settings.stopBits = QSerialPort::TwoStop;
    else
        return fail(QStringLiteral("The stop bits \"%1\" are not 1, 1.5 or 2.").arg(stop));
    return settings;
}

SerialPortService::SerialPortService(QObject* parent) : QObject(parent) {
    connect(&port_, &QSerialPort::readyRead, this, &SerialPortService::onReadyRead);
    connect(&port_, &QSerialPort::errorOccurred, this, &SerialPortService::onError);
}

SerialPortService::~SerialPortService() {
    stopReading();
    if (port_.isOpen())
        port_.close();
}

void SerialPortService::setCommPort(int portNumber) {
    if (port_.isOpen())
        throw CommError{
            QStringLiteral("%1 is already open (%2).").arg(portLabel(commPort_), openDevice_)};
    if (portNumber < 1)
        throw CommError{QStringLiteral("Port number %1 is invalid: ports are numbered from COM1.")
                            .arg(portNumber)};
    commPort_ = portNumber;
}

void SerialPortService::setSettings(const QString& settings) {
    QString why;
    const std::optional<LineSettings> parsed = parseSettings(settings, &why);
    if (!parsed)
        throw CommError{why};
    const qint32 oldRate = baudRate_;
    baudRate_ = parsed->baudRate;
    parity_ = parsed->parity;
    dataBits_ = parsed->dataBits;
    stopBits_ = parsed->stopBits;
    if (port_.isOpen()) {
        try {
            applySettings();
        } catch (const CommError&) {
            baudRate_ = oldRate;
            throw;
        }
    }
    settings_ = settings;
}

void SerialPortService::applySettings() {
    const bool ok = port_.setBaudRate(baudRate_) && port_.setParity(parity_) &&
                    port_.setDataBits(dataBits_) && port_.setStopBits(stopBits_) &&
                    port_.setFlowControl(QSerialPort::NoFlowControl);
    if (!ok)
        throw CommError{QStringLiteral("%1 refused the line settings %2: %3.")
                            .arg(openDevice_, settings_, port_.errorString())};
}

QString SerialPortService::openFailure(const SerialDevice& device) const {
    return describeOpenFailure(portLabel(commPort_), device.path, port_.error(),
                               port_.errorString());
}

void SerialPortService::setPortOpen(bool open) {
    if (!open) {
        stopReading();
        if (port_.isOpen())
            port_.close();
        openDevice_.clear();
        lossPending_ = false;
        return;
    }
    if (port_.isOpen())
        throw CommError{
            QStringLiteral("%1 is already open (%2).").arg(portLabel(commPort_), openDevice_)};
    const std::optional<SerialDevice> device = deviceForPort(commPort_);
    if (!device)
        throw CommError{describeNoDevice(commPort_)};

    // Under the device's own name, so that its lock file is the same
    // whichever link leads to it.
    port_.setPortName(deviceBehind(device->path));
    port_.setReadBufferSize(0);
    if (!port_.open(QIODevice::ReadWrite)) {
        const QString why = openFailure(*device);
        port_.clearError();
        throw CommError{why};
    }
    openDevice_ = device->path;
    try {
        applySettings();
    } catch (const CommError&) {
        port_.close();
        openDevice_.clear();
        throw;
    }
    port_.clear(QSerialPort::AllDirections);
    commEvent_ = EventNone;
    lossPending_ = false;
    takeOverReading();
}

void SerialPortService::takeOverReading() {
    // QSerialPort reads through a socket notifier of its own, a child of the
    // port, into a buffer of its own, and its readyRead comes after both.
    // That notifier is switched off and the descriptor read here instead.
    // QSerialPort switches it on again only from its own read functions,
    // which are not called while reader_ is set. Should a Qt version keep
    // its notifier elsewhere, nothing is taken over.
    stopReading();
    QSocketNotifier* theirs = nullptr;
    for (QSocketNotifier* n : port_.findChildren<QSocketNotifier*>(Qt::FindDirectChildrenOnly))
        if (n->type() == QSocketNotifier::Read && n->socket() == port_.handle())
            theirs = n;
    if (!theirs)
        return;
    theirs->setEnabled(false);
    reader_ = new QSocketNotifier(port_.handle(), QSocketNotifier::Read, this);
    connect(reader_, &QSocketNotifier::activated, this, &SerialPortService::onReadable);
}

void SerialPortService::stopReading() {
    received_.clear();
    if (!reader_)
        return;
    // Later, not now: this may run inside a handler of the notifier's own
    // signal (a message box's event loop opened from a received frame).
    reader_->setEnabled(false);
    reader_->deleteLater();
    reader_ = nullptr;
}

void SerialPortService::onReadable() {
    if (!reader_ || !port_.isOpen())
        return;
    char chunk[4096];
    errno = 0;
    const ssize_t n = ::read(port_.handle(), chunk, sizeof chunk);
    if (n > 0) {
        received_.append(chunk, n);
        deliverReceived();
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // Nothing on a readable line, or an error: the device went away, as
    // QSerialPort would report it (a read or resource error).
    if (lossPending_)
        return;
    reader_->setEnabled(false); // a hung-up line stays readable
    lossPending_ = true;
    lossReason_ = qt_error_string(n < 0 && errno != 0 ? errno : EIO);
    QMetaObject::invokeMethod(this, &SerialPortService::handleLoss, Qt::QueuedConnection);
}

void SerialPortService::deliverReceived() {
    // Bytes that come while a handler of OnComm runs (in an event loop it
    // opened) are delivered by this loop when the handler has returned.
    if (delivering_)
        return;
    delivering_ = true;
    while (port_.isOpen() && !received_.isEmpty()) {
        const qsizetype before = received_.size();
        commEvent_ = EventReceive;
        emit OnComm();
        commEvent_ = EventNone;
        if (received_.size() >= before)
            break; // nobody takes the input; do not spin
    }
    delivering_ = false;
}

void SerialPortService::setOutput(const QByteArray& bytes) {
    if (!port_.isOpen())
        return;
    qsizetype done = 0;
    if (port_.bytesToWrite() == 0) {
        // Straight to the descriptor: QSerialPort's write would switch its
        // write notifier on and then off again for a request that the
        // device takes at once. What it does not take goes through
        // QSerialPort, behind what was written here.
        const ssize_t n = ::write(port_.handle(), bytes.constData(), bytes.size());
        if (n == bytes.size())
            return;
        done = n > 0 ? n : 0;
    }
    port_.write(bytes.constData() + done, bytes.size() - done);
    // Push the bytes to the device now instead of at the next turn of the
    // event loop: the reply wait starts right after this.
    port_.flush();
}

QByteArray SerialPortService::Input() {
    if (!port_.isOpen())
        return {};
    if (!reader_)
        return port_.readAll();
    QByteArray bytes;
    bytes.swap(received_);
    return bytes;
}

void SerialPortService::onReadyRead() {
    // QSerialPort raises readyRead only once while a handler of it runs, so
    // bytes that came in meanwhile are delivered here before leaving.
    while (port_.isOpen() && port_.bytesAvailable() > 0) {
        const qint64 before = port_.bytesAvailable();
        commEvent_ = EventReceive;
        emit OnComm();
        commEvent_ = EventNone;
        if (port_.bytesAvailable() >= before)
            break; // nobody takes the input; do not spin
    }
}

void SerialPortService::onError(QSerialPort::SerialPortError error) {
    // A device that goes away (a USB adapter pulled, the far end of a
    // pseudo-terminal closed) shows up as a read or resource error that
    // repeats for as long as the port stays open: close it, once.
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError)
        return;
    if (!port_.isOpen() || lossPending_)
        return;
    lossPending_ = true;
    lossReason_ = port_.errorString();
    QMetaObject::invokeMethod(this, &SerialPortService::handleLoss, Qt::QueuedConnection);
}

void SerialPortService::handleLoss() {
    if (!lossPending_ || !port_.isOpen())
        return;
    const QString what = lossReason_;
    stopReading();
    const QString description =
        QStringLiteral("%1 (%2) was lost: %3. The port is closed now; check the cable or "
                       "adapter, then press Open again.")
            .arg(portLabel(commPort_), openDevice_, what);
    port_.close();
    port_.clearError();
    openDevice_.clear();
    lossPending_ = false;
    emit portLost(description);
}

} // namespace velmor
