// Tells the event loop's thread that the serial device has something to
// read: a socket notifier on the file descriptor on POSIX, an event notifier
// on the read event HANDLE on Windows (serial::Device::readHandle()). One
// file per platform behind it, picked by link/CMakeLists.txt.
#pragma once

#include "serial/device.h"

#include <QObject>

namespace velmor {

class ReadNotifier : public QObject {
    Q_OBJECT
public:
    ReadNotifier(serial::Handle handle, QObject* parent);
    void setEnabled(bool enabled);

signals:
    void activated();

private:
    QObject* notifier_ = nullptr;
};

} // namespace velmor
