/*
 * Puts the values of a reply on the window: decodeReply takes the readings from the decoder, finds
 * the control of each, notes when it was answered and fills it according to its type.
 */
#include "window/shown_values.h"

#include "sensor/reply_decoder.h"
#include "sensor/value_text.h"
#include "window/main_window.h"

namespace velmor {

void MainWindow::byte_to_Integer(float& Nums, std::uint8_t a, std::uint8_t B) {
    // Without velmor:: the name would find this member, not the free function.
    Nums = velmor::byte_to_Integer(a, B);
}

void MainWindow::decodeReply(std::uint8_t decodeAs, std::span<const std::uint8_t> frame) {
    // Taken once, so all values of one reply carry the same time.
    const QTime now = QTime::currentTime();
    for (const Reading& reading : velmor::decodeReply(decodeAs, frame)) {
        QWidget* control = shownIn(reading.value);
        // The lamps tell their state in words of their own.
        if (control && !frame.empty() && !qobject_cast<Lamp*>(control))
            freshness_.answered(control, frame[0], now);
        if (auto* box = qobject_cast<QLineEdit*>(control))
            box->setText(QString::fromStdString(reading.text));
        else if (auto* list = qobject_cast<QComboBox*>(control))
            setSelection(list, reading.choice);
        else if (auto* lamp = qobject_cast<Lamp*>(control))
            lamp->setPackedColor(static_cast<std::uint32_t>(reading.choice) * kLampRed);
    }
    // A probe reply, whatever it holds, ends the baud search.
    if (decodeAs == pending::Probe)
        search.found();
}

} // namespace velmor
