#include "window/baud_search.h"

#include "window/main_window.h"
#include "window/monitor_lines.h"

#include "protocol/wire_time.h"
#include "sensor/register_map.h"

#include <algorithm>

namespace velmor {

BaudSearch::BaudSearch(MainWindow& window) : w_(window) {
    Timer2.setObjectName(QStringLiteral("Timer2"));
    Timer2.setInterval(300);
    Timer2.setSingleShot(false);
    QObject::connect(&Timer2, &QTimer::timeout, &window, [this] { Timer2_Timer(); });
}

int BaudSearch::stepMs(std::int32_t rate) {
    // The probe (8 bytes) and its answer (a read of 5 registers).
    const Frame probe = probeRequest();
    const std::int64_t onWire =
        wireTimeMs(static_cast<std::int64_t>(probe.size() + answerLength(probe)), rate) +
        kTurnaroundMarginMs;
    return static_cast<int>(std::max<std::int64_t>(300, onWire));
}

bool BaudSearch::cannotOpen() const {
    // A rate the device refuses is that rate's failure: the search goes on.
    const SerialPortService& port = w_.link.MSComm1;
    return !port.PortOpen() && !port.connecting() && !port.settingsRefused();
}

void BaudSearch::found() {
    const bool searching = Timer2.isActive();
    Timer2.stop();
    serverRate_ = false;
    if (searching)
        ended();
}

void BaudSearch::ended() {
    // A server that keeps its own rate: the box has no rate to show.
    if (!w_.link.MSComm1.PortOpen() || !w_.link.MSComm1.setsRate())
        return;
    w_.showRate(w_.link.MSComm1.baudRate());
}

void BaudSearch::Command1_Click() {
    w_.TC->setText(QStringLiteral(" "));
    w_.bt->setCurrentIndex(0);
    w_.tadjust->setText(QStringLiteral(" "));
    w_.fhGPRSaddr->setText(QStringLiteral(" "));
    const std::int32_t rate = ScanBauds.empty() ? 0 : ScanBauds[0];
    Timer2.start(stepMs(rate));
    ScanIndex = 0;
    emit w_.searchRateTried(rate);
    w_.link.OpenComm(w_.ComboPort->currentText(), QString::number(rate));
    if (cannotOpen()) {
        // A port that cannot be opened opens at no rate: one message.
        Timer2.stop();
        return;
    }
    serverRate_ = w_.link.MSComm1.PortOpen() && !w_.link.MSComm1.setsRate();
    w_.SendProbe();
    w_.txtMonitor->addLine(serverRate_ ? serverRateSearchLine(w_.link.MSComm1.openDevice())
                                       : firstSearchLine(rate));
}

void BaudSearch::Timer2_Timer() {
    // While a message box is open the search holds still: it goes on when
    // the operator has pressed OK, so boxes never pile up.
    if (w_.openMessageBoxes() > 0)
        return;
    // Nor while a connection is being made: the next rate waits for it.
    if (w_.link.MSComm1.connecting())
        return;
    if (serverRate_) {
        Timer2.stop();
        serverRate_ = false;
        w_.showMessage(QStringLiteral("Not found at the rate set on %1\r\nAUTO Find cannot change "
                                      "the rate of a serial server or gateway: set its port to "
                                      "the sensor's rate, or use rfc2217:// where the server "
                                      "offers RFC 2217.\r\n")
                           .arg(w_.link.MSComm1.openDevice()));
        return;
    }
    const std::size_t last = ScanBauds.empty() ? 0 : ScanBauds.size() - 1;
    if (ScanIndex >= last) {
        Timer2.stop();
        ended();
        w_.showMessage(QStringLiteral("Not found\r\nPlease make sure that the hardware connection "
                                      "is normal\r\n"));
        return;
    }
    w_.link.CloseComm(w_.ComboPort->currentText());
    ScanIndex = static_cast<std::uint8_t>(ScanIndex + 1);
    const std::int32_t rate = ScanBauds[ScanIndex];
    if (Timer2.interval() != stepMs(rate))
        Timer2.setInterval(stepMs(rate));
    emit w_.searchRateTried(rate);
    w_.link.OpenComm(w_.ComboPort->currentText(), QString::number(rate));
    if (cannotOpen()) {
        Timer2.stop();
        ended();
        return;
    }
    w_.SendProbe();
    w_.txtMonitor->addLine(laterSearchLine(rate));
}

void BaudSearch::Command4_Click() {
    const bool searching = Timer2.isActive();
    Timer2.stop();
    serverRate_ = false;
    if (searching)
        ended();
}

} // namespace velmor
