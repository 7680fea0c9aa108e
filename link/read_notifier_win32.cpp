// The read event is a manual-reset event that stays signalled while the
// device has something to hand out; the device re-arms its read after each
// wake-up (serial::Device::rearm()), which resets it.
#include "link/read_notifier.h"

#include <QWinEventNotifier>

namespace velmor {

ReadNotifier::ReadNotifier(serial::Handle handle, QObject* parent) : QObject(parent) {
    auto* notifier = new QWinEventNotifier(reinterpret_cast<Qt::HANDLE>(handle), this);
    connect(notifier, &QWinEventNotifier::activated, this, &ReadNotifier::activated);
    notifier_ = notifier;
}

void ReadNotifier::setEnabled(bool enabled) {
    static_cast<QWinEventNotifier*>(notifier_)->setEnabled(enabled);
}

} // namespace velmor
