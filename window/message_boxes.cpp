/*
 * Builds a fresh QMessageBox for each call and runs it modally, so both methods return only once
 * the box is closed.
 */
#include "window/message_boxes.h"

#include <QMessageBox>

namespace velmor {

void QtMessageBoxes::show(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("VELMOR Debugging Software"), text,
                    QMessageBox::Ok, parent);
    box.exec();
}

bool QtMessageBoxes::ask(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("VELMOR Debugging Software"), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    // Escape closes the box as No, so only Yes gives true.
    return box.exec() == QMessageBox::Yes;
}

} // namespace velmor
