// Message boxes for tests: record each text and answer OK at once; record
// each question and answer it as answerYes says.
#pragma once

#include "window/message_boxes.h"

#include <QStringList>
#include <functional>

namespace velmor::test {

class CapturingMessages : public MessageBoxes {
public:
    void show(QWidget*, const QString& text) override {
        texts << text;
        if (whileOpen)
            whileOpen(text);
    }
    bool ask(QWidget*, const QString& text) override {
        questions << text;
        return answerYes;
    }
    QStringList texts;
    QStringList questions;
    bool answerYes = false;
    // Runs while the box is "open" (before OK), e.g. to let time pass.
    std::function<void(const QString&)> whileOpen;
};

} // namespace velmor::test
