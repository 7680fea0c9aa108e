// What a screen reader says for each control of the window, and the order
// Tab takes through them. The visible captions stay as they are; each
// button's name begins with its caption and says what it acts on.
#pragma once

#include <QString>
#include <span>

class QWidget;

namespace velmor {

class MainWindow;

struct AccessibleText {
    const char* objectName;
    const char* name;
    const char* description; // may be empty
};

// Every named control of the window; lamps are named by their state (below).
std::span<const AccessibleText> accessibleTexts();

// "LED backlight: on", "AUTO send: off", "LED backlight: not read yet".
QString lampStateText(const QWidget* lamp);

// Names every control, makes the lamps speak their state, lets Tab leave the
// monitor, and sets the tab order: the monitor first, then the controls top
// to bottom and, along each row, left to right.
void installAccessibility(MainWindow& window);

} // namespace velmor
