/*
 * Shows the port's direction control and line timing in a form and writes them back on OK. The
 * constructor builds the widgets, then showPortSettings() fills them from the host's link. While
 * the dialog is open, changing the mode only enables or disables the delay boxes; nothing reaches
 * the link before accept(). That sets the direction first, as the port can refuse it, and the
 * timing only after that has succeeded.
 */
#include "record/line_settings_dialog.h"

#include "record/record_host.h"

#include "link/serial_link.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>

namespace velmor {

namespace {

struct ModeItem {
    serial::DirectionMode mode;
    const char* text;
};

// Each text travels with its mode, which is stored as the item's data, so the order here can
// change without affecting which mode is chosen.
constexpr ModeItem kModes[] = {
    {serial::DirectionMode::Auto, "auto: the adapter switches by itself"},
    {serial::DirectionMode::Rts, "rts: RTS raised while sending"},
    {serial::DirectionMode::RtsInverted, "rts-inverted: RTS lowered while sending"},
    {serial::DirectionMode::Kernel, "kernel: the Linux driver's RS-485 mode"},
};

// The box is made without a parent; adding it to the form layout hands it to the group box, which
// then owns it.
QSpinBox* delayBox(const QString& accessibleName) {
    auto* box = new QSpinBox;
    box->setRange(0, serial::kMaxDirectionDelayMs);
    box->setSuffix(QStringLiteral(" ms"));
    box->setAccessibleName(accessibleName);
    return box;
}

} // namespace

LineSettingsDialog::LineSettingsDialog(RecordHost& host, QWidget* parent)
    : QDialog(parent), host_(host) {
    setObjectName(QStringLiteral("lineSettings"));
    setWindowTitle(QStringLiteral("Line settings"));

    direction_ = new QComboBox;
    for (const ModeItem& item : kModes)
        direction_->addItem(QString::fromUtf8(item.text), static_cast<int>(item.mode));
    direction_->setAccessibleName(
        QStringLiteral("Direction control of the RS-485 transceiver: how it is switched "
                       "between sending and receiving"));
    before_ = delayBox(QStringLiteral("Delay before frame: milliseconds from RTS set to the "
                                      "first byte"));
    after_ = delayBox(QStringLiteral("Delay after frame: milliseconds from the last byte on "
                                     "the wire to RTS released"));

    // One group per subject.
    auto* group = new QGroupBox(QStringLiteral("RS-485 direction"));
    auto* form = new QFormLayout(group);
    auto* modeLabel = new QLabel(QStringLiteral("&Direction control:"));
    // The buddy makes the label's Alt shortcut move the focus to the field.
    modeLabel->setBuddy(direction_);
    auto* beforeLabel = new QLabel(QStringLiteral("Delay &before frame:"));
    beforeLabel->setBuddy(before_);
    auto* afterLabel = new QLabel(QStringLiteral("Delay &after frame:"));
    afterLabel->setBuddy(after_);
    form->addRow(modeLabel, direction_);
    form->addRow(beforeLabel, before_);
    form->addRow(afterLabel, after_);

    gap_ = new QDoubleSpinBox;
    // The lower bound is the shortest silence Modbus RTU allows between frames. One decimal
    // matches the tenths in which the link keeps the value.
    gap_->setRange(3.5, 100.0);
    gap_->setDecimals(1);
    gap_->setSingleStep(0.5);
    gap_->setSuffix(QStringLiteral(" characters"));
    gap_->setAccessibleName(QStringLiteral("Silence between frames: characters on the wire kept "
                                           "silent before each request, 3.5 at the least"));
    timeout_ = new QSpinBox;
    timeout_->setRange(0, 60000);
    timeout_->setSingleStep(50);
    timeout_->setSuffix(QStringLiteral(" ms"));
    // Shown in place of the number when the box is at its minimum, 0.
    timeout_->setSpecialValueText(QStringLiteral("automatic: 500 ms, longer at low rates"));
    timeout_->setAccessibleName(QStringLiteral("Response time-out: milliseconds each request "
                                               "waits for its answer; 0 for automatic"));
    auto* timing = new QGroupBox(QStringLiteral("Line timing"));
    auto* timingForm = new QFormLayout(timing);
    auto* gapLabel = new QLabel(QStringLiteral("&Silence between frames:"));
    gapLabel->setBuddy(gap_);
    auto* timeoutLabel = new QLabel(QStringLiteral("&Response time-out:"));
    timeoutLabel->setBuddy(timeout_);
    timingForm->addRow(gapLabel, gap_);
    timingForm->addRow(timeoutLabel, timeout_);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons_->button(QDialogButtonBox::Ok)
        ->setAccessibleName(QStringLiteral("OK: apply the line settings to the port"));
    buttons_->button(QDialogButtonBox::Cancel)
        ->setAccessibleName(QStringLiteral("Cancel: close without changing the line settings"));
    connect(buttons_, &QDialogButtonBox::accepted, this, &LineSettingsDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &LineSettingsDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(timing);
    layout->addStretch();
    layout->addWidget(buttons_);

    // Connected only now because enableDelays() uses both delay boxes, and adding the first item
    // to the list already changes the current index.
    connect(direction_, &QComboBox::currentIndexChanged, this, &LineSettingsDialog::enableDelays);
    showPortSettings();
}

void LineSettingsDialog::showPortSettings() {
    const serial::DirectionControl now = host_.link.MSComm1.direction();
    // Looks the mode up by its stored value, not by its position in the list.
    direction_->setCurrentIndex(direction_->findData(static_cast<int>(now.mode)));
    before_->setValue(now.delayBeforeMs);
    after_->setValue(now.delayAfterMs);
    const SerialLink::Timing& timing = host_.link.timing();
    // The link counts in tenths of a character: 35 is shown as 3.5.
    gap_->setValue(timing.gapCharacterTenths / 10.0);
    // An unset time-out becomes 0, which the box shows as automatic.
    timeout_->setValue(timing.timeoutMs ? static_cast<int>(*timing.timeoutMs) : 0);
    // Called directly because the combo box sends no signal when the port's mode is the item
    // already current, as with the first one.
    enableDelays();
}

// Reads the delay boxes even when they are disabled, so accept() has to clear the delays itself
// for the automatic mode.
serial::DirectionControl LineSettingsDialog::chosen() const {
    return {static_cast<serial::DirectionMode>(direction_->currentData().toInt()), before_->value(),
            after_->value()};
}

void LineSettingsDialog::enableDelays() {
    // The adapter that switches by itself takes no delays.
    const bool delays = chosen().mode != serial::DirectionMode::Auto;
    before_->setEnabled(delays);
    after_->setEnabled(delays);
}

void LineSettingsDialog::accept() {
    serial::DirectionControl control = chosen();
    // Disabled boxes keep their numbers: 5 and 2 ms left over from another mode must go to the
    // port as 0 and 0.
    if (control.mode == serial::DirectionMode::Auto)
        control.delayBeforeMs = control.delayAfterMs = 0;
    try {
        // A refusal arrives as an exception. Returning without QDialog::accept() leaves the dialog
        // open with the entries intact and the link's timing untouched, so the user can choose
        // again.
        host_.link.MSComm1.setDirection(control);
    } catch (const CommError& refused) {
        host_.showMessage(refused.description);
        return;
    }
    SerialLink::Timing timing;
    // Rounded, not truncated, so that a product falling just below a whole number doesn't lose a
    // tenth; 4.5 characters give 45.
    timing.gapCharacterTenths = static_cast<int>(std::lround(gap_->value() * 10));
    // Zero is never passed on as a time-out of no length: timeoutMs stays as a fresh Timing has
    // it.
    if (timeout_->value() > 0)
        timing.timeoutMs = timeout_->value();
    host_.link.setTiming(timing);
    QDialog::accept();
}

} // namespace velmor
