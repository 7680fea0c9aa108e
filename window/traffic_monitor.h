// The monitor box: its exact text is the monitor's state (CR LF, lone LF and
// TAB as written); the box shows it with every line break rendered.
#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QStringList>

namespace velmor {

class TrafficMonitor : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TrafficMonitor(QWidget* parent = nullptr);

    QString text() const { return text_; }
    // The box shows the new text from the start (the caret goes to the top).
    void setText(const QString& text);
    void clearText() { setText(QString()); }
    // The old text followed by line; the view follows the newest line.
    void addLine(const QString& line);
    // How the view follows the text: the last line with text at the
    // bottom or above it, and the view's top where a line of the text
    // begins, as many whole lines before it as fit (a request's Send: line
    // stays in view with its answer). Again after a resize, until the
    // operator scrolls.
    void followEnd();

    // While held, text() changes at once but the box catches up only after
    // the last hold ends, at the next turn of the event loop. A request's
    // lines come within a fraction of a millisecond of each other; showing
    // each as it comes would only hold up the reply. Holds nest.
    void holdDisplay();
    void releaseDisplay();

    // The box's text as the monitor's text is shown: CR LF, lone CR and
    // lone LF each as one line break.
    static QString rendered(const QString& text);

    // The lines of the box's layout wholly in view, top to bottom, as they
    // are drawn (a long line wrapped is several).
    QStringList visibleLines() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void catchUp();
    void onEdited();

    QString text_;
    // What the box holds, as toPlainText() gives it. The box is brought to
    // rendered(text_) by editing only where the two differ: a request whose
    // lines read as the last request's did changes nothing in the box, and
    // nothing is laid out or painted.
    QString shown_;
    bool updating_ = false;
    int holds_ = 0;
    bool behind_ = false;       // text_ changed while held
    bool caretToStart_ = false; // a setText is waiting to be shown
    bool catchUpPosted_ = false;
    bool following_ = true; // the view follows the end; the operator's scrolling ends that
};

} // namespace velmor
