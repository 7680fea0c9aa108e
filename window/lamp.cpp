/*
 * Paints a circle in the fill colour; both setters go through setFillColor(), so only a real
 * change repaints and signals.
 */
#include "window/lamp.h"

#include <QPainter>

namespace velmor {

Lamp::Lamp(QWidget* parent) : QWidget(parent) {}

void Lamp::setFillColor(const QColor& colour) {
    if (colour == fill_)
        return;
    fill_ = colour;
    update();
    emit fillColorChanged(colour);
}

void Lamp::setPackedColor(std::uint32_t packed) {
    // 0x00FF8000 gives red 0, green 128, blue 255; the top byte is ignored.
    setFillColor(QColor(packed & 0xFF, (packed >> 8) & 0xFF, (packed >> 16) & 0xFF));
}

void Lamp::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Base), 1));
    painter.setBrush(fill_);
    // Half a pixel in on each side keeps the 1-pixel outline inside the widget.
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    if (hasFocus()) {
        // Reached by Tab: a dotted ring in the highlight colour.
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5));
    }
}

} // namespace velmor
