#include "window/shown_values.h"

#include "sensor/reply_decoder.h"
#include "sensor/value_text.h"

namespace velmor {

void MainWindow::byte_to_Integer(float& Nums, std::uint8_t a, std::uint8_t B) {
    Nums = velmor::byte_to_Integer(a, B);
}

void MainWindow::decodeReply(std::uint8_t decodeAs, std::span<const std::uint8_t> frame) {
    for (const Reading& reading : velmor::decodeReply(decodeAs, frame))
        for (const ShownIn& shown : kShownIn)
            if (shown.value == reading.value)
                std::visit(
                    [&](auto member) {
                        auto* control = this->*member;
                        using Control = std::remove_pointer_t<decltype(control)>;
                        if constexpr (std::is_same_v<Control, QLineEdit>)
                            control->setText(QString::fromStdString(reading.text));
                        else if constexpr (std::is_same_v<Control, QComboBox>)
                            setSelection(control, reading.choice);
                        else
                            control->setPackedColor(static_cast<std::uint32_t>(reading.choice) *
                                                    shown.lampColour);
                    },
                    shown.control);
    // A probe reply, whatever it holds, ends the baud search.
    if (decodeAs == pending::Probe)
        search.found();
}

} // namespace velmor
