// The Read, SET, open and Closed buttons of the parameter groups, the checks
// made on what the operator typed before anything is sent, and the probe.
// Which register each reads or writes, and how its reply is decoded, is the
// sensor's map (sensor/register_map.h); where the reply is shown is
// window/shown_values.h.
#include "record/traffic_words.h"
#include "sensor/value_checks.h"
#include "window/main_window.h"
#include "window/monitor_lines.h"

#include <algorithm>
#include <array>

namespace velmor {

namespace {

// Each Read button asks for one value of the map: its registers, and the
// PendingRead code its reply is decoded by.
struct ReadButton {
    QPushButton* MainWindow::*button;
    Value value;
};

constexpr std::array<ReadButton, 13> kReadButtons{{
    {&MainWindow::Command8, Value::Temperature},
    {&MainWindow::Command20, Value::StationAddress},
    {&MainWindow::Command12, Value::UpdateTime},
    {&MainWindow::Command7, Value::BaudIndex},
    {&MainWindow::Command2, Value::TemperatureOffset},
    {&MainWindow::Command18, Value::HumidityOffset},
    {&MainWindow::Command15, Value::LedBacklight},
    {&MainWindow::Command11, Value::LedBlinkMode},
    {&MainWindow::Command17, Value::Humidity},
    {&MainWindow::Command23, Value::AutoSendEnable},
    {&MainWindow::Command26, Value::AutoSendTime},
    {&MainWindow::Command24, Value::AutoSendProtocol},
    {&MainWindow::Command29, Value::DeviceId},
}};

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
    for (const ReadButton& read : kReadButtons) {
        QPushButton* button = this->*read.button;
        connect(button, &QPushButton::clicked, this,
                [this, button, value = read.value] { readRegister(button, value); });
    }
    auto on = [this](QPushButton* button, auto handler) {
        connect(button, &QPushButton::clicked, this, handler);
    };
    on(Command21, [this] { writeTyped(Command21, Value::StationAddress, fhGPRSaddr, "address"); });
    on(Command16, [this] { writeTyped(Command16, Value::UpdateTime, zhsj, "update-time"); });
    on(Command27,
       [this] { writeTyped(Command27, Value::AutoSendTime, SNEDTIME, "auto-send-time"); });
    on(Command3,
       [this] { writeTyped(Command3, Value::TemperatureOffset, tadjust, "temp-offset"); });
    on(Command9,
       [this] { writeTyped(Command9, Value::HumidityOffset, RHJUST, "humidity-offset"); });
    on(Command6, [this] { writeSelection(Command6, Value::BaudIndex, bt); });
    on(Command25, [this] { writeSelection(Command25, Value::AutoSendProtocol, protocol); });
    on(Command10, &MainWindow::Command10_Click);
    on(Command13, [this] { writeRegister(Command13, Value::LedBacklight, 0, 1); });
    on(Command14, [this] { writeRegister(Command14, Value::LedBacklight, 0, 0); });
    on(Command19, [this] { writeRegister(Command19, Value::AutoSendEnable, 0, 1); });
    on(Command22, [this] { writeRegister(Command22, Value::AutoSendEnable, 0, 0); });
    on(Command5, &MainWindow::SendProbe);
}

std::optional<std::uint8_t> MainWindow::stationAddress() {
    const std::optional<std::uint16_t> station =
        checked(*this, requestStationField(), addr->text());
    if (!station)
        return std::nullopt;
    return static_cast<std::uint8_t>(*station);
}

void MainWindow::sendRequest(QObject* source, Frame frame, std::uint8_t decodeAs,
                             SerialLink::Place place) {
    txtMonitor->holdDisplay();
    // The boxes show what answered this request, decoded as it asks.
    link.submit({std::move(frame), decodeAs, source}, place, this, {},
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
    sendRequest(source, writeRequest(*station, entryOf(value).reg, high, low), pending::None);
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
