#include "window/baud_search.h"

#include "window/main_window.h"
#include "window/monitor_lines.h"

namespace velmor {

BaudSearch::BaudSearch(MainWindow& window) : w_(window) {
    Timer2.setObjectName(QStringLiteral("Timer2"));
    Timer2.setInterval(300);
    Timer2.setSingleShot(false);
    QObject::connect(&Timer2, &QTimer::timeout, &window, [this] { Timer2_Timer(); });
}

void BaudSearch::Command1_Click() {
    w_.TC->setText(QStringLiteral(" "));
    w_.bt->setCurrentIndex(0);
    w_.tadjust->setText(QStringLiteral(" "));
    w_.fhGPRSaddr->setText(QStringLiteral(" "));
    Timer2.start();
    ScanIndex = 0;
    const std::int32_t rate = ScanBauds.empty() ? 0 : ScanBauds[ScanIndex];
    emit w_.searchRateTried(rate);
    w_.link.OpenComm(w_.ComboPort->currentText(), QString::number(rate));
    w_.SendProbe();
    w_.txtMonitor->addLine(firstSearchLine(rate));
}

void BaudSearch::Timer2_Timer() {
    // While a message box is open the search holds still: it goes on when
    // the operator has pressed OK, so boxes never pile up.
    if (w_.openMessageBoxes() > 0)
        return;
    const std::size_t last = ScanBauds.empty() ? 0 : ScanBauds.size() - 1;
    if (ScanIndex >= last) {
        Timer2.stop();
        w_.showMessage(QStringLiteral("Not found\r\nPlease make sure that the hardware connection "
                                      "is normal\r\n"));
        return;
    }
    w_.link.CloseComm(w_.ComboPort->currentText());
    ScanIndex = static_cast<std::uint8_t>(ScanIndex + 1);
    const std::int32_t rate = ScanBauds[ScanIndex];
    emit w_.searchRateTried(rate);
    w_.link.OpenComm(w_.ComboPort->currentText(), QString::number(rate));
    w_.SendProbe();
    w_.txtMonitor->addLine(laterSearchLine(rate));
}

void BaudSearch::Command4_Click() {
    Timer2.stop();
}

} // namespace velmor
