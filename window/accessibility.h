// The window by keyboard and screen reader: the order Tab takes through the
// controls, and the lamps, which speak their state. What each control is
// called is a column of the control table (window/controls.cpp).
#pragma once

#include <QString>

class QWidget;

namespace velmor {

class MainWindow;

// "LED backlight: on", "AUTO send: off", "LED backlight: not read yet".
QString lampStateText(const QWidget* lamp);

// Makes the lamps speak their state, lets Tab leave the monitor, and sets
// the tab order: the monitor first, then the controls top to bottom and,
// along each row, left to right.
void installAccessibility(MainWindow& window);

} // namespace velmor
