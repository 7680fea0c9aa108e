#include "window/value_box.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

namespace velmor {

ValueBox::ValueBox(QWidget* parent) : QLineEdit(parent) {
    // Without this, every repaint of the box paints its parent first (for
    // the corners around the rounded frame), and a group box paints its
    // whole frame from a pixmap it loads each time.
    setAttribute(Qt::WA_OpaquePaintEvent);
    watchParent();
}

void ValueBox::watchParent() {
    if (watched_ == parentWidget())
        return;
    if (watched_)
        watched_->removeEventFilter(this);
    watched_ = parentWidget();
    if (watched_)
        watched_->installEventFilter(this);
}

bool ValueBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watched_ && event->type() == QEvent::Resize)
        behind_ = QPixmap(); // the parent's frame moved under the box
    return QLineEdit::eventFilter(watched, event);
}

void ValueBox::paintEvent(QPaintEvent* event) {
    QWidget* parent = parentWidget();
    if (parent) {
        if (behind_.isNull() || behind_.deviceIndependentSize() != QSizeF(size())) {
            const qreal ratio = devicePixelRatio();
            QPixmap pixmap(size() * ratio);
            pixmap.setDevicePixelRatio(ratio);
            // The parent alone, its background included, without children.
            parent->render(&pixmap, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground);
            behind_ = pixmap;
        }
        QPainter painter(this);
        for (const QRect& r : event->region())
            painter.drawPixmap(r, behind_,
                               QRectF(QPointF(r.topLeft()) * behind_.devicePixelRatio(),
                                      QSizeF(r.size()) * behind_.devicePixelRatio()));
    }
    QLineEdit::paintEvent(event);
}

void ValueBox::changeEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::ParentChange:
        watchParent();
        behind_ = QPixmap();
        break;
    case QEvent::PaletteChange:
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::EnabledChange:
        behind_ = QPixmap();
        break;
    default:
        break;
    }
    QLineEdit::changeEvent(event);
}

void ValueBox::resizeEvent(QResizeEvent* event) {
    behind_ = QPixmap();
    QLineEdit::resizeEvent(event);
}

void ValueBox::moveEvent(QMoveEvent* event) {
    behind_ = QPixmap();
    QLineEdit::moveEvent(event);
}

} // namespace velmor
