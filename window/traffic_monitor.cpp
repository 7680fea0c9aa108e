#include "window/traffic_monitor.h"

#include <QScrollBar>
#include <QTextCursor>
#include <algorithm>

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
    caretToStart_ = true;
    if (holds_ > 0) {
        behind_ = true;
        return;
    }
    catchUp();
}

void TrafficMonitor::addLine(const QString& line) {
    // A CR LF split over two additions must not show as two breaks.
    if (text_.endsWith(QLatin1Char('\r')) && line.startsWith(QLatin1Char('\n'))) {
        setText(text_ + line);
        return;
    }
    text_ += line;
    if (holds_ > 0) {
        behind_ = true;
        return;
    }
    catchUp();
}

void TrafficMonitor::holdDisplay() {
    ++holds_;
}

void TrafficMonitor::releaseDisplay() {
    if (holds_ == 0 || --holds_ > 0 || !behind_ || catchUpPosted_)
        return;
    if (rendered(text_) == shown_) {
        catchUp(); // nothing to lay out: done now, no turn of the loop needed
        return;
    }
    catchUpPosted_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            catchUpPosted_ = false;
            if (holds_ == 0 && behind_)
                catchUp(); // else the hold's release posts it again
        },
        Qt::QueuedConnection);
}

void TrafficMonitor::catchUp() {
    behind_ = false;
    const QString wanted = rendered(text_);
    if (wanted != shown_) {
        // Only the part after the longest common beginning is replaced, so
        // an added line is appended and an emptied monitor empties the box.
        qsizetype same = 0;
        const qsizetype n = std::min(wanted.size(), shown_.size());
        while (same < n && wanted.at(same) == shown_.at(same))
            ++same;
        if (same > 0 && wanted.at(same - 1).isHighSurrogate())
            --same; // never between the halves of a character
        updating_ = true;
        QTextCursor edit(document());
        edit.setPosition(static_cast<int>(same));
        edit.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        if (same == wanted.size())
            edit.removeSelectedText();
        else
            edit.insertText(wanted.mid(same));
        updating_ = false;
        shown_ = wanted;
    }
    if (caretToStart_) {
        caretToStart_ = false;
        const QTextCursor caret = textCursor();
        if (caret.position() != 0 || caret.hasSelection())
            setTextCursor(QTextCursor(document()));
    }
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TrafficMonitor::onEdited() {
    if (updating_)
        return;
    shown_ = toPlainText();
    if (behind_)
        return; // a box that is behind is filled anew anyway
    // The operator typed into the box: what they see becomes the text.
    text_ = QString(shown_).replace(QLatin1Char('\n'), QLatin1String("\r\n"));
}

} // namespace velmor
