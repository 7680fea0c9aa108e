// The Read, SET, open and Closed buttons of the parameter groups, the checks
// made on what the operator typed before anything is sent, and the probe.
// Which button reads or writes which value, which control shows it, its
// register and how its reply is decoded are the sensor's table
// (sensor/register_map.h).
#include "record/traffic_words.h"
#include "sensor/value_checks.h"
#include "window/main_window.h"

#include "protocol/exceptions.h"
#include "sensor/reply_decoder.h"
#include "window/monitor_lines.h"

#include <algorithm>

namespace velmor {

namespace {

// The control of that object name.
template <typename T> T* named(QWidget& window, const char* name) {
    return window.findChild<T*>(QLatin1String(name));
}

// The check of the text against the field; a message box says why it does
// not fit.
std::optional<std::uint16_t> checked(MainWindow& window, const Field& field, const QString& text) {
    const Checked result = checkValue(field, text.toStdString());
    if (!result.value)
        window.showMessage(QString::fromStdString(result.message));
    return result.value;
}

} // namespace

void MainWindow::connectRegisterButtons() {
    auto on = [this](QPushButton* button, auto handler) {
        connect(button, &QPushButton::clicked, this, handler);
    };
    for (std::size_t i = 0; i < kRegisterMap.size(); ++i) {
        const RegisterEntry& entry = kRegisterMap[i];
        const Value value = entry.value;
        shownIn_[i] = named<QWidget>(*this, entry.window.shownIn);
        QPushButton* read = named<QPushButton>(*this, entry.window.read);
        on(read, [this, read, value] { readRegister(read, value); });
        if (!entry.window.set)
            continue;
        QPushButton* set = named<QPushButton>(*this, entry.window.set);
        if (switchedOnAndOff(entry)) {
            // open sends 1 (on), Closed 0 (off).
            QPushButton* off = named<QPushButton>(*this, entry.window.switchOff);
            on(set, [this, set, value] { writeRegister(set, value, 0, 1); });
            on(off, [this, off, value] { writeRegister(off, value, 0, 0); });
        } else if (auto* box = qobject_cast<QLineEdit*>(shownIn_[i])) {
            on(set,
               [this, set, value, box, name = entry.name] { writeTyped(set, value, box, name); });
        } else if (value == Value::LedBlinkMode) {
            // The blink mode's SET drops the pending read first and says
            // nothing when no mode is chosen, as the legacy program's did.
            on(set, &MainWindow::Command10_Click);
        } else {
            auto* list = qobject_cast<QComboBox*>(shownIn_[i]);
            on(set, [this, set, value, list] { writeSelection(set, value, list); });
        }
    }
    on(Command5, &MainWindow::SendProbe);
}

void MainWindow::readEnded(std::uint8_t decodeAs, const road::Outcome& outcome) {
    using Kind = road::Outcome::Kind;
    QString what;
    switch (outcome.kind) {
    case Kind::Answered:
    case Kind::LineLost:
    case Kind::Cancelled:
        // Answered boxes were marked fresh as they were filled; a closed
        // line says nothing of the sensor.
        return;
    case Kind::Refused:
        what =
            QStringLiteral("refused (%1)").arg(QString::fromStdString(exceptionText(outcome.code)));
        break;
    case Kind::NoAnswer:
        what = QStringLiteral("no answer");
        break;
    case Kind::Damaged:
        what = QStringLiteral("a damaged answer");
        break;
    }
    const QTime now = QTime::currentTime();
    for (Value value : valuesShownBy(decodeAs))
        if (QWidget* control = shownIn(value); control && !qobject_cast<Lamp*>(control))
            freshness_.missed(control, what, now);
}

std::optional<std::uint8_t> MainWindow::stationAddress() {
    const std::optional<std::uint16_t> station =
        checked(*this, requestStationField(), addr->text());
    if (!station)
        return std::nullopt;
    return static_cast<std::uint8_t>(*station);
}

void MainWindow::sendRequest(QObject* source, Frame frame, std::uint8_t decodeAs,
                             SerialLink::Place place, SerialLink::Done after) {
    txtMonitor->holdDisplay();
    // The boxes show what answered this request, decoded as it asks.
    link.submit(
        {std::move(frame), decodeAs, source}, place, this,
        [this, decodeAs, after](const road::Outcome& outcome) {
            readEnded(decodeAs, outcome);
            if (after)
                after(outcome);
        },
        [this, decodeAs](const road::Outcome& outcome) {
            if (outcome.kind == road::Outcome::Kind::Answered)
                decodeReply(decodeAs, outcome.frame);
        });
    txtMonitor->releaseDisplay();
}

void MainWindow::readRegister(QPushButton* source, Value value) {
    const auto station = stationAddress();
    if (!station)
        return;
    sendRequest(source, readRequest(*station, value), entryOf(value).pendingRead);
}

void MainWindow::writeRegister(QPushButton* source, Value value, std::uint8_t high,
                               std::uint8_t low) {
    const auto station = stationAddress();
    if (!station)
        return;
    if (!writeAgreed(*station, value, static_cast<std::uint16_t>(high << 8 | low)))
        return;
    SerialLink::Done after;
    if (value == Value::BaudIndex) {
        // The sensor talks at its new rate once it has answered the write.
        after = [this, low](const road::Outcome& outcome) {
            const auto rate = baudRateOfIndex(low);
            if (outcome.kind != road::Outcome::Kind::Answered || !rate)
                return;
            // Asked from the event loop, not from inside the line's report.
            QMetaObject::invokeMethod(
                this, [this, rate] { sensorRateChanged(*rate); }, Qt::QueuedConnection);
        };
    }
    sendRequest(source, writeRequest(*station, entryOf(value).reg, high, low), pending::None,
                SerialLink::Place::InTurn, std::move(after));
}

void MainWindow::sensorRateChanged(std::uint32_t rate) {
    const SerialPortService& port = link.MSComm1;
    if (!port.PortOpen() ||
        (port.setsRate() && static_cast<std::uint32_t>(port.baudRate()) == rate))
        return;
    if (!port.setsRate()) {
        showMessage(QStringLiteral("The sensor now talks at %1 baud.\r\n%2 keeps a rate of its "
                                   "own: set the server's serial port to %1 baud to reach the "
                                   "sensor again.")
                        .arg(rate)
                        .arg(port.openDevice()));
        return;
    }
    const QString name = ComboPort->currentText().trimmed();
    const std::int32_t was = port.baudRate();
    if (!ask(QStringLiteral("The sensor now talks at %1 baud. Reopen %2 at %1?")
                 .arg(rate)
                 .arg(name))) {
        if (link.AllowMonitor)
            txtMonitor->addLine(QStringLiteral("%1 stays at %2 baud; the sensor talks at %3 baud "
                                               "now\r\n")
                                    .arg(name)
                                    .arg(was)
                                    .arg(rate));
        return;
    }
    link.dropQueued();
    link.CloseComm(name);
    showRate(static_cast<std::int64_t>(rate));
    link.OpenComm(name, QString::number(rate));
}

bool MainWindow::writeAgreed(std::uint8_t station, Value value, std::uint16_t word) {
    const std::vector<std::uint8_t>& heard = stationsHeard_;
    if (station == kBroadcast && heard.size() > 1)
        return ask(QStringLiteral("Stations %1 answer on this line; address 0 changes all of them. "
                                  "Send it?")
                       .arg(stationList(heard)));
    // A sensor given the address another one answers at: both would answer
    // every request to it at once.
    const auto address = static_cast<std::uint8_t>(word & 0xFF);
    if (value == Value::StationAddress && station != kBroadcast && address != station &&
        std::binary_search(heard.begin(), heard.end(), address))
        return ask(QStringLiteral("Station %1 already answers on this line; a second sensor at "
                                  "address %1 makes both answer at once. Send it?")
                       .arg(address));
    return true;
}

void MainWindow::writeTyped(QPushButton* source, Value value, QLineEdit* field,
                            std::string_view name) {
    const Field* writable = writableField(name);
    if (!writable)
        return;
    const std::optional<std::uint16_t> word = checked(*this, *writable, field->text());
    if (!word)
        return;
    writeRegister(source, value, static_cast<std::uint8_t>(*word >> 8),
                  static_cast<std::uint8_t>(*word & 0xFF));
}

void MainWindow::writeSelection(QPushButton* source, Value value, QComboBox* box) {
    if (box->currentIndex() < 0) {
        // No failure is being handled here, so the error description is empty.
        showMessage(QStringLiteral("Please select first\r\n"));
        return;
    }
    writeRegister(source, value, 0, static_cast<std::uint8_t>(box->currentIndex()));
}

void MainWindow::Command10_Click() {
    // PendingRead is cleared before the check: a late reply to an earlier
    // read is no longer decoded, even when nothing is sent.
    PendingRead = pending::None;
    if (LEDMS->currentIndex() < 0)
        return;
    writeRegister(Command10, Value::LedBlinkMode, 0,
                  static_cast<std::uint8_t>(LEDMS->currentIndex()));
}

void MainWindow::SendProbe() {
    // A search step has 300 ms: its probe does not wait behind clicks.
    sendRequest(Command5, probeRequest(), pending::Probe, SerialLink::Place::AheadOfQueue);
}

} // namespace velmor
