// The program's one window, `main`: every control under the legacy program's
// name for it, and the run-time state. Its code is split by job:
//
//   window/controls.cpp          the layout: one table row per control
//   window/main_window.cpp       start-up, port buttons, selection guards,
//                                the link's reports (frames to the monitor)
//   window/register_buttons.cpp  Read and SET buttons, their input checks,
//                                the probe (Command5)
//   window/shown_values.cpp      a decoded value into the control that shows it
//   window/baud_search.h         AUTO Find and STOP (Timer2, ScanBauds)
//
// docs/controls.md maps every control name to its register and handler.
#pragma once

#include "link/serial_link.h"
#include "sensor/register_map.h"
#include "window/baud_search.h"
#include "window/freshness.h"
#include "window/lamp.h"
#include "window/message_boxes.h"
#include "window/traffic_monitor.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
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
    // A modal question with Yes and No; true for Yes.
    bool ask(const QString& text);
    // Shows the values of an answer as PendingRead says (window/shown_values.cpp).
    // Shows the values of an answer, decoded as decodeAs (a PendingRead code).
    void decodeReply(std::uint8_t decodeAs, std::span<const std::uint8_t> frame);
    // The click action of the hidden Command5: the baud search's broadcast
    // probe, ahead of clicks waiting for the line.
    void SendProbe();

    // The register read as 16-bit two's complement. The legacy window had
    // this as a public method and it keeps its name; the decoder uses the
    // same function from sensor/value_text.h.
    static void byte_to_Integer(float& Nums, std::uint8_t a, std::uint8_t B);

    std::uint8_t pendingRead() const { return PendingRead; }
    // The rate box shows this rate: its item, or the rate typed in.
    void showRate(std::int64_t rate);
    // The settings the value boxes hold, as profile lines ("update-time 10"),
    // the address and the rate left out, and so are boxes empty or not read.
    QString settingsText() const;
    // Which boxes show an answer that no longer stands, and why.
    const Freshness& freshness() const { return freshness_; }
    // The stations that have answered on this port since it was opened, in
    // ascending order (a station whose address was set is known by its new one).
    const std::vector<std::uint8_t>& stationsHeard() const { return stationsHeard_; }
    // Message boxes open right now.
    int openMessageBoxes() const { return openMessages_; }

    // The serial link and its state (RevData, ReplyFlag, AllowMonitor).
    SerialLink link;
    // AUTO Find: Timer2, ScanBauds, ScanIndex.
    BaudSearch search{*this};

    // Controls, by their legacy names (window/controls.cpp; docs/controls.md).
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

signals:
    // AUTO Find is about to try this baud rate.
    void searchRateTried(std::int32_t rate);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildControls(); // window/controls.cpp
    void connectControls();
    void main_Load();
    // The traffic history, the trend and the monitor's menu (record/).
    void installBenchRecord();

    // Port buttons.
    void cmdOpenPort_Click();
    void cmdClosePort_Click();

    // Read and SET buttons (window/register_buttons.cpp).
    void connectRegisterButtons();
    void readRegister(QPushButton* source, Value value);
    void writeRegister(QPushButton* source, Value value, std::uint8_t high, std::uint8_t low);
    // Writes the number typed into field once it fits the writable field of
    // that name (sensor/value_checks.h); otherwise says why and sends nothing.
    void writeTyped(QPushButton* source, Value value, QLineEdit* field, std::string_view name);
    void writeSelection(QPushButton* source, Value value, QComboBox* box);
    // Whether a write of word to the value at station may go out: when it
    // would change more sensors than one, or give a sensor the address
    // another one answers at, the operator is asked first.
    bool writeAgreed(std::uint8_t station, Value value, std::uint16_t word);
    void Command10_Click();
    std::optional<std::uint8_t> stationAddress();
    // The request goes out now, or when the request in flight has ended.
    // after, when given, learns how the request ended.
    void sendRequest(QObject* source, Frame frame, std::uint8_t decodeAs,
                     SerialLink::Place place = SerialLink::Place::InTurn,
                     SerialLink::Done after = {});
    // The sensor took a new rate: the operator is asked whether the port
    // follows it (or told to change a gateway's own rate).
    void sensorRateChanged(std::uint32_t rate);

    // The link's reports.
    void connectLink();
    void onFrameReceived(const Frame& frame, FrameRole role);
    void heardFrom(const Frame& frame, FrameRole role);
    void onBroadcastAnswered(const Frame& request, const std::vector<std::uint8_t>& stations);

    // Selections.
    void bt_Guard();
    void setSelection(QComboBox* box, int index);
    void keepNoSelectionWhenTyped(QComboBox* box);

    std::unique_ptr<MessageBoxes> ownMessages_;
    MessageBoxes* messages_;
    int openMessages_ = 0;

    // The control that shows each value of the table, kRegisterMap's order.
    std::array<QWidget*, kRegisterMap.size()> shownIn_{};
    QWidget* shownIn(Value value) const {
        return shownIn_[static_cast<std::size_t>(&entryOf(value) - kRegisterMap.data())];
    }
    // A read of decodeAs ended: its boxes are fresh or stale by how.
    void readEnded(std::uint8_t decodeAs, const road::Outcome& outcome);
    Freshness freshness_;

    std::uint8_t PendingRead = 0;
    std::vector<std::uint8_t> stationsHeard_;
    bool portWasOpen_ = false;
    bool centred_ = false;
};

} // namespace velmor
