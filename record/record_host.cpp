#include "record/record_host.h"

#include <QWidget>

namespace velmor {

RecordHost::RecordHost(QWidget& window, SerialLink& link, QPlainTextEdit& monitor)
    : QObject(&window), window(window), link(link), monitor(monitor) {
    setObjectName(QStringLiteral("recordHost"));
}

} // namespace velmor
