// A box that shows a value read from the sensor (and takes one typed for a
// SET). It paints every pixel of itself, the corners its frame leaves free
// included, from a copy of what its parent paints behind it: a new value
// repaints the box alone, not the group box frame around it.
#pragma once

#include <QLineEdit>
#include <QPixmap>

namespace velmor {

class ValueBox : public QLineEdit {
    Q_OBJECT
public:
    explicit ValueBox(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchParent();

    QPixmap behind_; // the parent's painting under this box; null when stale
    QWidget* watched_ = nullptr;
};

} // namespace velmor
