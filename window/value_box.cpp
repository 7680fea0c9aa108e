#include "window/value_box.h"

#include <QApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOptionFrame>
#include <algorithm>
#include <vector>

namespace velmor {

namespace {

// The application's style, but the panel of a line edit (its rounded,
// antialiased frame and fill, most of the cost of painting a box) is drawn
// once for each look and then copied.
class PanelCachingStyle : public QProxyStyle {
public:
    explicit PanelCachingStyle(const QString& key) : QProxyStyle(key) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
        if (element != PE_PanelLineEdit || !frame || painter->transform().isScaling() ||
            painter->transform().isRotating()) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const Look look{frame->state,
                        frame->rect.size(),
                        frame->palette.cacheKey(),
                        frame->direction,
                        frame->lineWidth,
                        frame->midLineWidth,
                        int(frame->features),
                        painter->device()->devicePixelRatio()};
        auto found = std::find_if(panels_.begin(), panels_.end(),
                                  [&look](const Panel& p) { return p.look == look; });
        if (found == panels_.end()) {
            if (panels_.size() >= 32)
                panels_.erase(panels_.begin()); // looks of long ago
            panels_.push_back({look, drawPanel(frame, widget, look.ratio)});
            found = panels_.end() - 1;
        }
        const QPixmap& panel = found->pixmap;
        painter->drawPixmap(frame->rect.topLeft(), panel);
    }

private:
    // All a panel's drawing depends on.
    struct Look {
        QStyle::State state;
        QSize size;
        qint64 palette;
        Qt::LayoutDirection direction;
        int lineWidth, midLineWidth, features;
        qreal ratio;
        bool operator==(const Look&) const = default;
    };
    struct Panel {
        Look look;
        QPixmap pixmap;
    };

    QPixmap drawPanel(const QStyleOptionFrame* frame, const QWidget* widget, qreal ratio) const {
        QPixmap panel((QSizeF(frame->rect.size()) * ratio).toSize());
        panel.setDevicePixelRatio(ratio);
        panel.fill(Qt::transparent);
        QPainter p(&panel);
        QStyleOptionFrame at(*frame);
        at.rect.moveTopLeft(QPoint(0, 0));
        QProxyStyle::drawPrimitive(PE_PanelLineEdit, &at, &p, widget);
        return panel;
    }

    mutable std::vector<Panel> panels_;
};

QStyle* panelCachingStyle() {
    // One for all value boxes, made from the application's style and gone
    // with the application.
    static QPointer<QStyle> style;
    if (!style) {
        style = new PanelCachingStyle(QApplication::style()->name());
        style->setParent(qApp);
    }
    return style;
}

} // namespace

ValueBox::ValueBox(QWidget* parent) : QLineEdit(parent) {
    // Without this, every repaint of the box paints its parent first (for
    // the corners around the rounded frame), and a group box paints its
    // whole frame from a pixmap it loads each time.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setStyle(panelCachingStyle());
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
