// The program's one window: every control, the run-time state, the Read and
// SET buttons of the sensor's registers, and the automatic baud search.
#pragma once

#include "link/serial_link.h"
#include "window/lamp.h"
#include "window/message_boxes.h"
#include "window/traffic_monitor.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace velmor {

// Splits sArr at every "," and reads each piece as a whole number (a piece
// that is not one gives 0).
std::vector<std::int32_t> initArr_Long(const QString& sArr);

// The COM port list: its items tell which device they stand for.
class PortComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void showPopup() override;
};

class MainWindow : public QWidget {
    Q_OBJECT
public:
    // messages: where message boxes go (the real QMessageBox when null).
    explicit MainWindow(MessageBoxes* messages = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Enables the port controls to match the port state.
    void SetButtonState();
    // A modal message box with an OK button.
    void showMessage(const QString& text);
    // Shows the values of an answer as PendingRead says.
    void decodeReply(std::span<const std::uint8_t> frame);

    // The register read as 16-bit two's complement.
    static void byte_to_Integer(float& Nums, std::uint8_t a, std::uint8_t B);

    std::uint8_t pendingRead() const { return PendingRead; }
    std::uint8_t scanIndex() const { return ScanIndex; }
    // Message boxes open right now.
    int openMessageBoxes() const { return openMessages_; }

    // The serial link and its state (RevData, ReplyFlag, AllowMonitor).
    SerialLink link;
    std::vector<std::int32_t> ScanBauds;

    // Controls, by the names the operator's manual uses.
    QGroupBox *Frame1, *Frame2, *Frame3, *Frame4, *Frame5, *Frame6, *Frame7, *Frame8, *Frame9,
        *Frame10, *Frame11, *Frame12, *Frame13, *Frame14;
    QComboBox *ComboPort, *Combt, *bt, *LEDMS, *protocol;
    QPushButton *cmdOpenPort, *cmdClosePort;
    QPushButton *Command1, *Command2, *Command3, *Command4, *Command5, *Command6, *Command7,
        *Command8, *Command9, *Command10, *Command11, *Command12, *Command13, *Command14,
        *Command15, *Command16, *Command17, *Command18, *Command19, *Command20, *Command21,
        *Command22, *Command23, *Command24, *Command25, *Command26, *Command27, *Command29;
    QLineEdit *TC, *RH, *fhGPRSaddr, *zhsj, *ID, *tadjust, *RHJUST, *SNEDTIME, *addr;
    QLabel *Label1, *Label5;
    Lamp *autosenden, *LEDEN;
    TrafficMonitor* txtMonitor;
    QTimer Timer2;

signals:
    // AUTO Find is about to try this baud rate.
    void searchRateTried(std::int32_t rate);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    void connectControls();
    void main_Load();

    // Port buttons.
    void cmdOpenPort_Click();
    void cmdClosePort_Click();

    // Requests.
    void readRegister(QObject* source, std::uint16_t reg, std::uint16_t count, std::uint8_t code);
    void writeRegister(QObject* source, std::uint16_t reg, std::uint8_t high, std::uint8_t low);
    void writeWholeNumber(QObject* source, std::uint16_t reg, QLineEdit* field,
                          const QString& fieldName, std::int64_t min, std::int64_t max);
    void writeTenths(QObject* source, std::uint16_t reg, QLineEdit* field,
                     const QString& fieldName);
    void writeSelection(QObject* source, std::uint16_t reg, QComboBox* box);
    void Command10_Click();
    void SendProbe();
    std::optional<std::uint8_t> stationAddress();
    // The request goes out now, or when the request in flight has ended.
    void sendRequest(QObject* source, Frame frame, std::uint8_t decodeAs,
                     SerialLink::Place place = SerialLink::Place::InTurn);
    void connectLink();
    void onFrameReceived(const Frame& frame, FrameRole role);

    // Baud search.
    void Command1_Click();
    void Timer2_Timer();
    void Command4_Click();

    // Selections.
    void bt_Guard();
    void setSelection(QComboBox* box, int index);
    void keepNoSelectionWhenTyped(QComboBox* box);

    std::unique_ptr<MessageBoxes> ownMessages_;
    MessageBoxes* messages_;
    int openMessages_ = 0;

    std::uint8_t PendingRead = 0;
    std::uint8_t ScanIndex = 0;
    bool centred_ = false;
};

} // namespace velmor
