// The Read, SET, open and Closed buttons of the parameter groups, the checks
// made on what the operator typed before anything is sent, and the probe.
// Which register each reads or writes, and how its reply is decoded, is the
// sensor's map (sensor/register_map.h); where the reply is shown is
// window/shown_values.h.
#include "sensor/value_text.h"
#include "window/main_window.h"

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

QString rangeHint(std::int64_t min, std::int64_t max) {
    return QStringLiteral("Enter a whole number from %1 to %2.").arg(min).arg(max);
}

QString badInput(const QString& field, const QString& text, NumberError error,
                 const QString& hint) {
    QString what;
    if (text.trimmed().isEmpty())
        what = QStringLiteral("\"%1\" is empty.").arg(field);
    else if (error == NumberError::NotANumber)
        what = QStringLiteral("\"%1\" in \"%2\" is not a number.").arg(text, field);
    else
        what = QStringLiteral("\"%1\" in \"%2\" is out of range.").arg(text, field);
    return what + QStringLiteral("\r\n") + hint + QStringLiteral("\r\nNothing was sent.");
}

// A value box is named in messages by the caption of its group.
QString fieldName(const QLineEdit* field) {
    const auto* group = qobject_cast<const QGroupBox*>(field->parentWidget());
    return group ? group->title() : field->objectName();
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
    on(Command21, [this] {
        writeWholeNumber(Command21, Value::StationAddress, fhGPRSaddr, kFirstStation, kLastStation);
    });
    on(Command16, [this] { writeWholeNumber(Command16, Value::UpdateTime, zhsj, 0, 65535); });
    on(Command27, [this] { writeWholeNumber(Command27, Value::AutoSendTime, SNEDTIME, 0, 255); });
    on(Command3, [this] { writeTenths(Command3, Value::TemperatureOffset, tadjust); });
    on(Command9, [this] { writeTenths(Command9, Value::HumidityOffset, RHJUST); });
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
    const QString text = addr->text();
    const auto parsed = parseWholeNumber(text.toStdString(), 0, 255);
    if (!parsed.value) {
        showMessage(badInput(Label1->text(), text, parsed.error,
                             rangeHint(0, 255) + QStringLiteral(" 0 is broadcast.")));
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(*parsed.value);
}

void MainWindow::sendRequest(QObject* source, Frame frame, std::uint8_t decodeAs,
                             SerialLink::Place place) {
    txtMonitor->holdDisplay();
    link.submit({std::move(frame), decodeAs, source}, place);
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
    sendRequest(source, writeRequest(*station, entryOf(value).reg, high, low), pending::None);
}

void MainWindow::writeWholeNumber(QPushButton* source, Value value, QLineEdit* field,
                                  std::int64_t min, std::int64_t max) {
    const QString text = field->text();
    const auto parsed = parseWholeNumber(text.toStdString(), min, max);
    if (!parsed.value) {
        showMessage(badInput(fieldName(field), text, parsed.error, rangeHint(min, max)));
        return;
    }
    const auto n = static_cast<std::uint16_t>(*parsed.value);
    writeRegister(source, value, static_cast<std::uint8_t>(n >> 8),
                  static_cast<std::uint8_t>(n & 0xFF));
}

void MainWindow::writeTenths(QPushButton* source, Value value, QLineEdit* field) {
    const QString text = field->text();
    // The sensor keeps an offset in one signed byte of tenths.
    const auto parsed = parseTenths(text.toStdString(), kMinOffsetTenths, kMaxOffsetTenths);
    if (!parsed.value) {
        showMessage(badInput(fieldName(field), text, parsed.error,
                             QStringLiteral("Enter a number from -12.8 to 12.7.")));
        return;
    }
    writeRegister(source, value, static_cast<std::uint8_t>(*parsed.value >> 8),
                  static_cast<std::uint8_t>(*parsed.value & 0xFF));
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
