// A filled circle whose colour shows a state (LED backlight, auto-send).
#pragma once

#include <QColor>
#include <QWidget>

namespace velmor {

class Lamp : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor NOTIFY fillColorChanged)
public:
    explicit Lamp(QWidget* parent = nullptr);
    QColor fillColor() const { return fill_; }
    void setFillColor(const QColor& colour);
    // A packed RGB value with red in the low byte.
    void setPackedColor(std::uint32_t packed);

signals:
    void fillColorChanged(const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_{64, 64, 64};
};

} // namespace velmor
