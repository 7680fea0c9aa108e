#include "window/message_boxes.h"

#include <QMessageBox>

namespace velmor {

void QtMessageBoxes::show(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("VELMOR Debugging Software"), text,
                    QMessageBox::Ok, parent);
    box.exec();
}

} // namespace velmor
