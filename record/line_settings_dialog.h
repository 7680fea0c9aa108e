// The "Line settings" window, from the monitor's context menu: how the
// RS-485 transceiver is switched (serial/direction.h) and the delays around
// a frame. OK hands them to the link's port, which keeps them for every
// open and applies them at once to an open port; a port that cannot do
// what was chosen says why and the window stays open.
#pragma once

#include "serial/direction.h"

#include <QDialog>

class QComboBox;
class QDialogButtonBox;
class QSpinBox;

namespace velmor {

class RecordHost;

class LineSettingsDialog : public QDialog {
    Q_OBJECT
public:
    LineSettingsDialog(RecordHost& host, QWidget* parent = nullptr);

    QComboBox* directionBox() const { return direction_; }
    QSpinBox* delayBeforeBox() const { return before_; }
    QSpinBox* delayAfterBox() const { return after_; }
    QDialogButtonBox* buttons() const { return buttons_; }

    // The controls show what the port has now.
    void showPortSettings();
    serial::DirectionControl chosen() const;

    void accept() override;

private:
    void enableDelays();

    RecordHost& host_;
    QComboBox* direction_;
    QSpinBox* before_;
    QSpinBox* after_;
    QDialogButtonBox* buttons_;
};

} // namespace velmor
