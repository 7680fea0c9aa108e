// What the bench record needs of the window it is installed on, and nothing
// more: the link it records, the monitor that gets its menu, the window its
// keys and windows belong to, whether AUTO Find runs, the station typed (and
// a way to type one), the port chosen and the rate box, the settings its
// boxes hold, and where its messages go. The window fills one in and
// installs the record.
#pragma once

#include "link/serial_link.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>

class QPlainTextEdit;
class QWidget;

namespace velmor {

class RecordHost : public QObject {
    Q_OBJECT
public:
    RecordHost(QWidget& window, SerialLink& link, QPlainTextEdit& monitor);

    QWidget& window;
    SerialLink& link;
    QPlainTextEdit& monitor;
    // AUTO Find is running (its own requests are on the line).
    std::function<bool()> searching = [] { return false; };
    // The text of the "Device address" box, which every request goes to.
    std::function<QString()> stationText = [] { return QString(); };
    // Puts a station into that box (the line view's selected row).
    std::function<void(const QString&)> setStationText = [](const QString&) {};
    // A modal message box with an OK button.
    std::function<void(const QString&)> showMessage = [](const QString&) {};
    // The port chosen in the window ("COM1"), which its Open button opens.
    std::function<QString()> portName = [] { return QString(); };
    // The rate box shows this rate (the port was reopened at it).
    std::function<void(std::int64_t)> showRate = [](std::int64_t) {};
    // The settings the window's value boxes hold, as profile lines
    // ("update-time 10"), one a line; boxes empty or not read are left out.
    std::function<QString()> settingsText = [] { return QString(); };

signals:
    // AUTO Find is about to try this baud rate.
    void searchRateTried(std::int32_t rate);
};

// Where a window of the record (its frame of frameSize) goes when it first
// opens: beside the main window's frame, to its right, else its left, else
// below, else above, as the screen's free area has room, and off the other
// windows already taken; where none has room, the place that covers the
// main window least.
QPoint besideWindow(const QRect& mainFrame, const QSize& frameSize, const QRect& screen,
                    const QList<QRect>& taken = {});

// Moves a record window that has not been shown yet beside the main window
// and off the windows taken, on the main window's screen.
void placeBeside(QWidget& window, const QWidget& main, const QList<const QWidget*>& others);

} // namespace velmor
