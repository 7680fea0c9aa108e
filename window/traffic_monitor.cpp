#include "window/traffic_monitor.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <algorithm>

namespace velmor {

TrafficMonitor::TrafficMonitor(QWidget* parent) : QPlainTextEdit(parent) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setUndoRedoEnabled(false);
    connect(this, &QPlainTextEdit::textChanged, this, &TrafficMonitor::onEdited);
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            [this] { following_ = false; });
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
    following_ = true;
    followEnd();
}

void TrafficMonitor::followEnd() {
    // The scroll bar counts the lines of the layout (a wrapped line is
    // several); its maximum puts the last block at the bottom, which after a
    // line break is an empty one.
    QTextBlock last = document()->lastBlock();
    while (last.previous().isValid() && last.text().isEmpty())
        last = last.previous();
    // As the box reckons what fits when it sets the scroll bar's range.
    const qreal room = viewport()->height() - document()->documentMargin() - 1;
    qreal used = 0;
    QTextBlock top;
    for (QTextBlock block = last; block.isValid(); block = block.previous()) {
        used += blockBoundingGeometry(block).height();
        if (used > room)
            break;
        top = block;
    }
    int value = 0;
    if (top.isValid()) {
        value = top.firstLineNumber();
    } else {
        // The last line alone is longer than the box: its end in view.
        const qreal lineHeight = std::max<qreal>(1, fontMetrics().lineSpacing());
        const int fit = std::max(1, static_cast<int>(room / lineHeight));
        value = last.firstLineNumber() + last.lineCount() - fit;
    }
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(std::clamp(value, 0, bar->maximum()));
}

void TrafficMonitor::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    if (following_)
        followEnd();
}

void TrafficMonitor::showEvent(QShowEvent* event) {
    QPlainTextEdit::showEvent(event);
    if (following_)
        followEnd();
}

QStringList TrafficMonitor::visibleLines() const {
    QStringList lines;
    const QRectF view = viewport()->rect();
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QRectF box = blockBoundingGeometry(block).translated(contentOffset());
        if (box.top() >= view.bottom())
            break;
        const QTextLayout* layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const QRectF at = line.rect().translated(box.topLeft());
            if (at.top() >= view.top() - 0.5 && at.bottom() <= view.bottom() + 0.5)
                lines << block.text().mid(line.textStart(), line.textLength());
        }
    }
    return lines;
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
