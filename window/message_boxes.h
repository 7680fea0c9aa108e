// Modal message boxes with an OK button, behind an interface so that tests
// can read the texts and answer OK without a person.
#pragma once

#include <QString>

class QWidget;

namespace velmor {

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Shows text and returns when the operator has pressed OK.
    virtual void show(QWidget* parent, const QString& text) = 0;
};

// The real thing: QMessageBox with the application's title.
class QtMessageBoxes : public MessageBoxes {
public:
    void show(QWidget* parent, const QString& text) override;
};

} // namespace velmor
