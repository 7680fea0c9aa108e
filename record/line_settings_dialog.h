// The "Line settings" window, from the monitor's context menu: how the
// RS-485 transceiver is switched (serial/direction.h) and the delays around
// a frame, and the line's timing: the silence kept between frames and the
// response time-out. OK hands them to the link, which keeps them for every
// open and applies them at once to an open port; a port that cannot do
// what was chosen says why and the window stays open.
#pragma once

#include "serial/direction.h"

#include <QDialog>

class QComboBox;
class QDialogButtonBox;
class QDoubleSpinBox;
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
    QDoubleSpinBox* frameGapBox() const { return gap_; }
    // 0: automatic (500 ms, longer at low rates).
    QSpinBox* responseTimeoutBox() const { return timeout_; }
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
    QDoubleSpinBox* gap_;
    QSpinBox* timeout_;
    QDialogButtonBox* buttons_;
};

} // namespace velmor
