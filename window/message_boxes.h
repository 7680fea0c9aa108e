// Modal message boxes with an OK button, and questions with Yes and No,
// behind an interface so that tests can read the texts and answer without a
// person.
#pragma once

#include <QString>

class QWidget;

namespace velmor {

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Shows text and returns when the operator has pressed OK.
    virtual void show(QWidget* parent, const QString& text) = 0;
    // Asks text with Yes and No (No the default); true for Yes. Where this
    // is not overridden the text is shown with OK and the answer is No.
    virtual bool ask(QWidget* parent, const QString& text) {
        show(parent, text);
        return false;
    }
};

// The real thing: QMessageBox with the application's title.
class QtMessageBoxes : public MessageBoxes {
public:
    void show(QWidget* parent, const QString& text) override;
    bool ask(QWidget* parent, const QString& text) override;
};

} // namespace velmor
