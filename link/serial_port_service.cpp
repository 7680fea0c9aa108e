/*
 * Runs one serial or network device on the window's thread: settings are checked and kept while
 * the port is closed, applied by the open, and handed straight to the device while it is open.
 * Received bytes go from the read notifier into a buffer, and OnComm is raised until a handler has
 * taken them with Input(). A network device is opened on a worker thread while a nested event loop
 * keeps the window going. A lost device is noted where the read or write failed, but closed later
 * from the event loop, so the caller at that moment still finds the port open. Failures of the
 * setters and of opening are thrown as CommError; a loss is told by portLost.
 */
#include "link/serial_port_service.h"

#include "link/diagnosis_text.h"
#include "link/port_diagnosis.h"
#include "serial/latency.h"
#include "serial/network_device.h"

#include <QEventLoop>
#include <QMetaObject>
#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>

namespace velmor {

// The number is read as 64 bits, so that "COM40000" reaches the range check and is refused instead
// of wrapping. Zero and small negative numbers pass here; setCommPort refuses them.
int portNumberOf(const QString& portName) {
    const qint64 number = readPortNumber(portName).number;
    if (number > 32767 || number < -32768)
        throw CommError{QStringLiteral("The port number in \"%1\" is too large: ports are "
                                       "numbered COM1 to COM32767.")
                            .arg(portName)};
    return static_cast<int>(number);
}

namespace {

QString portLabel(int portNumber) {
    return QStringLiteral("COM%1").arg(portNumber);
}

// "COM3 is already open (/dev/ttyUSB0)."; on Windows, where COM3's device is
// COM3 itself, "COM3 is already open."
CommError alreadyOpen(const QString& what, const QString& device) {
    return CommError{QStringLiteral("%1 is already open.").arg(diagnosis::where(what, device))};
}

// The settings as the serial layer takes them; nullopt for 1.5 stop bits,
// which no serial device of this layer makes.
std::optional<serial::LineSettings> deviceSettings(const LineSettings& s) {
    // Refused here and not in parseSettings: "9600,n,8,1.5" is a valid text that can be kept while
    // the port is closed, and the open then fails with BadSettings.
    if (s.stopBits == LineSettings::OneAndHalfStop)
        return std::nullopt;
    // The narrowing casts lose nothing: line_ holds its defaults or what parseSettings let
    // through, a rate of 1 to 4000000 and 5 to 8 data bits.
    return serial::LineSettings{
        static_cast<std::uint32_t>(s.baudRate), static_cast<std::uint8_t>(s.dataBits), s.parity,
        static_cast<std::uint8_t>(s.stopBits == LineSettings::TwoStop ? 2 : 1)};
}

} // namespace

// Checks the parts from left to right and reports the first that fails. Blanks around a part and
// the case of the parity do not matter: "19200, E,8,2" gives 19200, 'e', 8 and TwoStop.
std::optional<LineSettings> parseSettings(const QString& text, QString* why) {
    const QStringList parts = text.split(QLatin1Char(','));
    // why may be null, for a caller that needs no reason.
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
    // Read as 64 bits so that 5000000000 is told to be out of range, not to be no whole number.
    const qlonglong rate = baud.toLongLong(&ok);
    if (!ok)
        return fail(QStringLiteral("The baud rate \"%1\" is not a whole number.").arg(baud));
    if (rate < 1 || rate > 4000000)
        return fail(QStringLiteral("The baud rate %1 cannot be used: choose a rate from 1 to "
                                   "4000000 bits per second.")
                        .arg(rate));
    settings.baudRate = static_cast<qint32>(rate);

    const QString parity = parts.at(1).trimmed().toLower();
    // The length is tested as well because contains() looks for a substring: "ne" and an empty
    // parity would otherwise pass.
    if (parity.size() != 1 || !QStringLiteral("neoms").contains(parity))
        return fail(QStringLiteral("The parity \"%1\" is not one of n, e, o, m, s.").arg(parity));
    settings.parity = parity.at(0).toLatin1();

    const int bits = parts.at(2).trimmed().toInt(&ok);
    if (!ok || bits < 5 || bits > 8)
        return fail(QStringLiteral("The data bits \"%1\" are not 5 to 8.").arg(parts.at(2)));
    settings.dataBits = bits;

    const QString stop = parts.at(3).trimmed();
    if (stop == QLatin1String("1"))
        settings.stopBits = LineSettings::OneStop;
    else if (stop == QLatin1String("1.5"))
        settings.stopBits = LineSettings::OneAndHalfStop;
    else if (stop == QLatin1String("2"))
        settings.stopBits = LineSettings::TwoStop;
    else
        return fail(QStringLiteral("The stop bits \"%1\" are not 1, 1.5 or 2.").arg(stop));
    return settings;
}

SerialPortService::SerialPortService(QObject* parent) : QObject(parent) {}

SerialPortService::~SerialPortService() {
    // The notifier watches the device's handle, so it is switched off before the handle is closed.
    stopReading();
    if (device_)
        device_->close();
}

void SerialPortService::setCommPort(int portNumber) {
    if (PortOpen())
        throw alreadyOpen(portLabel(commPort_), openDevice_);
    if (portNumber < 1)
        throw CommError{QStringLiteral("Port number %1 is invalid: ports are numbered from COM1.")
                            .arg(portNumber)};
    commPort_ = portNumber;
    // A typed address goes before the number in label() and in setPortOpen, so it must be emptied
    // for the number to count.
    address_.clear();
}

void SerialPortService::setCommAddress(const QString& address) {
    if (PortOpen())
        throw alreadyOpen(label(), openDevice_);
    address_ = address.trimmed();
}

QString SerialPortService::label() const {
    return address_.isEmpty() ? portLabel(commPort_) : address_;
}

namespace {

// The serial layer's words for a direction mode the device cannot do.
CommError directionRefused(const QString& label, const QString& device,
                           const serial::Error& refused) {
    // The port named once: by the label, unless the words name it already.
    const QString words = QString::fromLocal8Bit(refused.systemText);
    // With "COM3" as both label and device, the words "the mode is refused by COM3" become "The
    // mode is refused by COM3."; with another device name they become "COM3: the mode is refused
    // by COM3."
    if ((label.compare(device, Qt::CaseInsensitive) == 0 || device.isEmpty()) &&
        words.contains(label, Qt::CaseInsensitive))
        return CommError{words.left(1).toUpper() + words.mid(1) + QLatin1Char('.')};
    return CommError{QStringLiteral("%1: %2.").arg(label, words)};
}

} // namespace

// An open device is asked first and the mode stored after it agreed, so a refusal leaves
// direction_ as it was. On a closed port the mode is stored untried; setPortOpen hands it to the
// next device.
void SerialPortService::setDirection(const serial::DirectionControl& control) {
    if (PortOpen())
        if (const std::optional<serial::Error> refused = device_->setDirection(control))
            throw directionRefused(label(), openDevice_, *refused);
    direction_ = control;
}

void SerialPortService::setSettings(const QString& settings) {
    QString why;
    const std::optional<LineSettings> parsed = parseSettings(settings, &why);
    if (!parsed)
        throw CommError{why};
    // The device is asked before line_ and settings_ change: after a refusal both still describe
    // the line as it was, and baudRate() goes on giving the old rate.
    if (PortOpen()) {
        const std::optional<serial::LineSettings> line = deviceSettings(*parsed);
        const std::optional<serial::Error> refused =
            line ? device_->setLine(*line)
                 : serial::Error{serial::ErrorKind::BadSettings, EINVAL, "1.5 stop bits"};
        if (refused)
            throw CommError{
                QStringLiteral("%1 refused the line settings %2: %3.")
                    .arg(openDevice_, settings, QString::fromLocal8Bit(refused->systemText))};
    }
    line_ = *parsed;
    settings_ = settings;
}

void SerialPortService::setPortOpen(bool open) {
    // Reached from an event handler inside openAside's loop. It just marks the attempt as given up
    // and ends that loop; the outer setPortOpen(true) then returns without an error.
    if (!open && connecting_) {
        cancelConnect_ = true;
        if (connectLoop_)
            connectLoop_->quit();
        return;
    }
    // PortOpen() is still false during the attempt, since device_ gets the new device after it is
    // connected; without this test a second open would start a loop inside the first.
    if (open && connecting_)
        throw CommError{QStringLiteral("%1 is being connected.").arg(label())};
    if (!open) {
        stopReading();
        if (device_)
            device_->close();
        openDevice_.clear();
        // A handleLoss still queued finds this false and does nothing, so a port closed by the
        // operator is not reported as lost too.
        lossPending_ = false;
        return;
    }
    if (PortOpen())
        throw alreadyOpen(label(), openDevice_);
    // Cleared before the first step that can fail, so that a missing port or a refused direction
    // does not leave the answer of an earlier open standing.
    settingsRefused_ = false;
    // A typed address serves as its own device, while a port number is looked up in the port map
    // and may have no device.
    const std::optional<SerialDevice> device =
        address_.isEmpty()
            ? deviceForPort(commPort_)
            : std::optional<SerialDevice>(SerialDevice{address_, address_, {}, {}, {}});
    if (!device)
        throw CommError{describeNoDevice(commPort_)};

    const std::string path = device->path.toStdString();
    // Kept in a local until the open has succeeded: a failure throws with device_ and openDevice_
    // untouched.
    std::unique_ptr<serial::Device> opened = serial::makeDevice(path);
    if (!opened)
        throw CommError{QStringLiteral("%1 (%2) is a network address, which this build cannot "
                                       "reach.")
                            .arg(portLabel(commPort_), device->path)};
    // The mode goes to the device before it is opened, so some refusals come here; one found
    // during the open comes back as NoDirectionControl below.
    if (const std::optional<serial::Error> refused = opened->setDirection(direction_))
        throw directionRefused(label(), device->path, *refused);
    const std::optional<serial::LineSettings> line = deviceSettings(line_);
    bool cancelled = false;
    // Without usable settings the device is not opened at all. A network address may take seconds
    // to connect and goes through openAside; a local device is opened directly on this thread.
    const std::optional<serial::Error> failed =
        !line ? serial::Error{serial::ErrorKind::BadSettings, EINVAL, "1.5 stop bits"}
        : serial::isNetworkAddress(path) ? openAside(opened, path, *line, cancelled)
                                         : opened->open(path, *line);
    // Tested before failed and before opened is used: a given-up attempt returns no error, yet
    // opened is null because the worker kept the device.
    if (cancelled)
        return;
    if (failed && serial::isNetworkAddress(path))
        throw CommError{describeNetworkFailure(label(), device->path, *failed,
                                               static_cast<quint32>(line_.baudRate))};
    if (failed) {
        if (failed->kind == serial::ErrorKind::NoDirectionControl)
            throw directionRefused(label(), device->path, *failed);
        // Local devices get this far; a failed network address has already thrown above, with the
        // flag still false.
        settingsRefused_ = failed->kind == serial::ErrorKind::BadSettings;
        if (failed->kind == serial::ErrorKind::BadSettings)
            throw CommError{
                QStringLiteral("%1 refused the line settings %2: %3.")
                    .arg(device->path, settings_, QString::fromLocal8Bit(failed->systemText))};
        throw CommError{describeOpenFailure(label(), device->path, *failed)};
    }
    // Takes away a notifier and any bytes left from the previous device before that device is
    // destroyed by the assignment.
    stopReading();
    device_ = std::move(opened);
    openDevice_ = device->path;
    commEvent_ = EventNone;
    lossPending_ = false;
    // Needs device_ in place, as the notifier is made on its handle.
    startReading();
    if (const std::optional<serial::LatencyReport> latency = device_->latency();
        latency && !latencyTold_.contains(openDevice_)) {
        // Remembered by device path, so closing and reopening the same adapter does not repeat the
        // note.
        latencyTold_.insert(openDevice_);
        const QString words = QString::fromStdString(serial::latencyWords(*latency));
        const bool lowered = latency->lowered;
        // After the open is reported, which the caller does on return.
        QMetaObject::invokeMethod(
            this, [this, words, lowered] { emit latencyNoted(words, lowered); },
            Qt::QueuedConnection);
    }
}

namespace {

// A connection being made on its own thread; shared with it, so that a
// connection given up on can end after the window has moved on.
struct PendingOpen {
    // The worker alone uses it while the open runs; openAside takes it back under the lock, or
    // leaves it here to be destroyed with the last holder of this struct.
    std::unique_ptr<serial::Device> device;
    // Empty both before the open has ended and after it succeeded; it is read once the loop has
    // ended without a cancel.
    std::optional<serial::Error> result;
    std::mutex lock;
    QEventLoop* loop = nullptr; // null once nobody waits
};

} // namespace

// Lends the device to a worker, runs an event loop until the worker is done or setPortOpen(false)
// comes, then takes the device back. When cancelled is set, device is left null and the result
// says nothing about the connection.
std::optional<serial::Error> SerialPortService::openAside(std::unique_ptr<serial::Device>& device,
                                                          const std::string& path,
                                                          const serial::LineSettings& line,
                                                          bool& cancelled) {
    QEventLoop loop;
    auto pending = std::make_shared<PendingOpen>();
    pending->device = std::move(device);
    pending->loop = &loop;
    // Set before connectingChanged goes out, so that its handlers already see connecting() true.
    connecting_ = true;
    cancelConnect_ = false;
    connectLoop_ = &loop;
    emit connectingChanged();
    // The thread holds copies and a share of pending, but not this object, since it may outlast
    // both the call and the service.
    std::thread([pending, path, line] {
        std::optional<serial::Error> result = pending->device->open(path, line);
        // Locked after the open has ended, not during it: giving up would otherwise wait for the
        // connection attempt. The lock keeps openAside from leaving, and its loop from vanishing,
        // between the test of loop and the posting of quit.
        const std::lock_guard<std::mutex> hold(pending->lock);
        pending->result = std::move(result);
        // Queued because the loop belongs to the window's thread. A quit posted before exec() has
        // begun is not lost; it is handled once the loop runs.
        if (pending->loop)
            QMetaObject::invokeMethod(pending->loop, &QEventLoop::quit, Qt::QueuedConnection);
    }).detach();
    loop.exec();
    {
        const std::lock_guard<std::mutex> hold(pending->lock);
        pending->loop = nullptr;
        // A cancel wins even if the connection was made just before it: the device then stays in
        // pending and is not handed back.
        cancelled = cancelConnect_;
        if (!cancelled)
            device = std::move(pending->device);
    }
    connectLoop_ = nullptr;
    connecting_ = false;
    emit connectingChanged();
    return cancelled ? std::nullopt : pending->result;
}

void SerialPortService::startReading() {
    reader_ = new ReadNotifier(device_->readHandle(), this);
    connect(reader_, &ReadNotifier::activated, this, &SerialPortService::onReadable);
}

// Empties received_ even without a notifier, so bytes of one connection are not delivered as input
// of the next.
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
    // An activation may still arrive after the port was closed.
    if (!reader_ || !PortOpen())
        return;
    std::uint8_t chunk[4096];
    const serial::ReadResult got = device_->readAvailable(chunk);
    if (got.error) {
        noticeLoss(*got.error);
        return;
    }
    // Done before any signal goes out, since a handler may run an event loop of its own and
    // reading has to go on during it. After an error it is skipped, as the port is about to be
    // closed.
    device_->rearm();
    for (const serial::NotTaken& note : device_->takeNotTaken())
        emit notTaken(note.bytes, QString::fromStdString(note.words()));
    if (got.count == 0)
        return;
    received_.append(reinterpret_cast<const char*>(chunk), static_cast<qsizetype>(got.count));
    deliverReceived();
}

void SerialPortService::noticeLoss(const serial::Error& error) {
    // A device that goes away (a USB adapter pulled, the far end of a
    // pseudo-terminal closed) stays readable, failing every read, for as
    // long as it is open: close it, once.
    if (lossPending_)
        return;
    // The device would go on waking the notifier until handleLoss has closed it.
    if (reader_)
        reader_->setEnabled(false);
    lossPending_ = true;
    lossError_ = error;
    lossReason_ =
        error.systemText.empty() ? qt_error_string(EIO) : QString::fromLocal8Bit(error.systemText);
    // Queued because this may be called from within setOutput or a read: closing and portLost then
    // come after the caller has finished with the port.
    QMetaObject::invokeMethod(this, &SerialPortService::handleLoss, Qt::QueuedConnection);
}

// Raises OnComm until the buffer is empty or the port closed. If a handler takes 10 bytes and 4
// more arrive while it runs, the size falls from 10 to 4 and OnComm goes out again for those 4.
void SerialPortService::deliverReceived() {
    // Bytes that come while a handler of OnComm runs (in an event loop it
    // opened) are delivered by this loop when the handler has returned.
    if (delivering_)
        return;
    delivering_ = true;
    while (PortOpen() && !received_.isEmpty()) {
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
    if (!PortOpen())
        return;
    // Straight to the device: the reply wait starts right after this.
    const std::optional<serial::Error> failed =
        device_->write({reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                        static_cast<std::size_t>(bytes.size())});
    // The port still counts as open on return; handleLoss closes it from the event loop.
    if (failed && failed->kind == serial::ErrorKind::Lost)
        noticeLoss(*failed);
}

QByteArray SerialPortService::Input() {
    if (!PortOpen())
        return {};
    QByteArray bytes;
    // Leaves received_ empty, which is how deliverReceived sees that its handler took the bytes.
    bytes.swap(received_);
    return bytes;
}

void SerialPortService::handleLoss() {
    // The port may have been closed, or closed and opened again, since the call was queued; both
    // clear lossPending_, so the new connection is left alone.
    if (!lossPending_ || !PortOpen())
        return;
    const QString what = lossReason_;
    stopReading();
    // Worded before the close, because openDevice_ is cleared below.
    const QString description =
        serial::isNetworkAddress(openDevice_.toStdString())
            ? describeClosedConnection(label(), openDevice_, lossError_) +
                  QStringLiteral(" The port is closed now; press Open to connect again.")
            : QStringLiteral("%1 was lost: %2. The port is closed now; check the cable or "
                             "adapter, then press Open again.")
                  .arg(diagnosis::where(label(), openDevice_), what);
    device_->close();
    openDevice_.clear();
    lossPending_ = false;
    // Emitted last, with the port closed and its state reset, so that a handler may open it again
    // at once.
    emit portLost(description);
}

} // namespace velmor
