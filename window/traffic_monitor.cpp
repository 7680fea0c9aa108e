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

void TrafficMonitor::show() {
    updating_ = true;
    setPlainText(rendered(text_));
    updating_ = false;
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TrafficMonitor::setText(const QString& text) {
    text_ = text;
    if (holds_ > 0) {
        behind_ = true;
        shownLength_ = -1;
        return;
    }
    behind_ = false;
    show();
}

void TrafficMonitor::addLine(const QString& line) {
    // A CR LF split over two additions must not show as two breaks.
    if (text_.endsWith(QLatin1Char('\r')) && line.startsWith(QLatin1Char('\n'))) {
        setText(text_ + line);
        return;
    }
    if (holds_ > 0) {
        if (!behind_)
            shownLength_ = text_.size();
        behind_ = true;
        text_ += line;
        return;
    }
    if (behind_) {
        text_ += line;
        catchUp();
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

void TrafficMonitor::holdDisplay() {
    ++holds_;
}

void TrafficMonitor::releaseDisplay() {
    if (holds_ == 0 || --holds_ > 0 || !behind_ || catchUpPosted_)
        return;
    catchUpPosted_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            catchUpPosted_ = false;
            if (holds_ == 0)
                catchUp(); // else the hold's release posts it again
        },
        Qt::QueuedConnection);
}

void TrafficMonitor::catchUp() {
    if (!behind_)
        return;
    behind_ = false;
    if (shownLength_ < 0 || shownLength_ > text_.size()) {
        show();
        return;
    }
    const QString added = text_.mid(shownLength_);
    text_.truncate(shownLength_);
    addLine(added);
}

void TrafficMonitor::onEdited() {
    if (updating_ || behind_)
        return; // a box that is behind is filled anew anyway
    // The operator typed into the box: what they see becomes the text.
    text_ = toPlainText().replace(QLatin1Char('\n'), QLatin1String("\r\n"));
}

} // namespace velmor
