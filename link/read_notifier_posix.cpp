/*
 * Passes a QSocketNotifier's read activations on as activated(), with setEnabled() switching that
 * same notifier.
 */
#include "link/read_notifier.h"

#include <QSocketNotifier>

namespace velmor {

ReadNotifier::ReadNotifier(serial::Handle handle, QObject* parent) : QObject(parent) {
    auto* notifier = new QSocketNotifier(static_cast<qintptr>(handle), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &ReadNotifier::activated);
    notifier_ = notifier;
}

void ReadNotifier::setEnabled(bool enabled) {
    // The constructor stores nothing but a QSocketNotifier, so the cast holds.
    static_cast<QSocketNotifier*>(notifier_)->setEnabled(enabled);
}

} // namespace velmor
