#include "record/line_settings_dialog.h"

#include "record/record_host.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace velmor {

namespace {

struct ModeItem {
    serial::DirectionMode mode;
    const char* text;
};

constexpr ModeItem kModes[] = {
    {serial::DirectionMode::Auto, "auto: the adapter switches by itself"},
    {serial::DirectionMode::Rts, "rts: RTS raised while sending"},
    {serial::DirectionMode::RtsInverted, "rts-inverted: RTS lowered while sending"},
    {serial::DirectionMode::Kernel, "kernel: the Linux driver's RS-485 mode"},
};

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

    // One group per subject; the line's timing may get a group of its own.
    auto* group = new QGroupBox(QStringLiteral("RS-485 direction"));
    auto* form = new QFormLayout(group);
    auto* modeLabel = new QLabel(QStringLiteral("&Direction control:"));
    modeLabel->setBuddy(direction_);
    auto* beforeLabel = new QLabel(QStringLiteral("Delay &before frame:"));
    beforeLabel->setBuddy(before_);
    auto* afterLabel = new QLabel(QStringLiteral("Delay &after frame:"));
    afterLabel->setBuddy(after_);
    form->addRow(modeLabel, direction_);
    form->addRow(beforeLabel, before_);
    form->addRow(afterLabel, after_);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons_->button(QDialogButtonBox::Ok)
        ->setAccessibleName(QStringLiteral("OK: apply the line settings to the port"));
    buttons_->button(QDialogButtonBox::Cancel)
        ->setAccessibleName(QStringLiteral("Cancel: close without changing the line settings"));
    connect(buttons_, &QDialogButtonBox::accepted, this, &LineSettingsDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &LineSettingsDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addStretch();
    layout->addWidget(buttons_);

    connect(direction_, &QComboBox::currentIndexChanged, this, &LineSettingsDialog::enableDelays);
    showPortSettings();
}

void LineSettingsDialog::showPortSettings() {
    const serial::DirectionControl now = host_.link.MSComm1.direction();
    direction_->setCurrentIndex(direction_->findData(static_cast<int>(now.mode)));
    before_->setValue(now.delayBeforeMs);
    after_->setValue(now.delayAfterMs);
    enableDelays();
}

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
    if (control.mode == serial::DirectionMode::Auto)
        control.delayBeforeMs = control.delayAfterMs = 0;
    try {
        host_.link.MSComm1.setDirection(control);
    } catch (const CommError& refused) {
        host_.showMessage(refused.description);
        return;
    }
    QDialog::accept();
}

} // namespace velmor
