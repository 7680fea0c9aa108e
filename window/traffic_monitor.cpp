#include "window/traffic_monitor.h"

#include <QScrollBar>
#include <QTextCursor>

namespace velmor {

TrafficMonitor::TrafficMonitor(QWidget* parent) : QPlainTextEdit(parent) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setUndoRedoEnabled(false);
    connect(this, &QPlainTextEdit::textChanged, this, &TrafficMonitor::onEdited);
}

QString TrafficMonitor::rendered(const QString& text) {
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

void TrafficMonitor::setText(const QString& text) {
    text_ = text;
    updating_ = true;
    setPlainText(rendered(text_));
    updating_ = false;
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TrafficMonitor::addLine(const QString& line) {
    // A CR LF split over two additions must not show as two breaks.
    if (text_.endsWith(QLatin1Char('\r')) && line.startsWith(QLatin1Char('\n'))) {
        setText(text_ + line);
        return;
    }
    text_ += line;
    updating_ = true;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(rendered(line));
    updating_ = false;
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TrafficMonitor::onEdited() {
    if (updating_)
        return;
    // The operator typed into the box: what they see becomes the text.
    text_ = toPlainText().replace(QLatin1Char('\n'), QLatin1String("\r\n"));
}

} // namespace velmor
