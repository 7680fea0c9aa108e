// The monitor box: its exact text is the monitor's state (CR LF, lone LF and
// TAB as written); the box shows it with every line break rendered.
#pragma once

#include <QPlainTextEdit>
#include <QString>

namespace velmor {

class TrafficMonitor : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TrafficMonitor(QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    void clearText() { setText(QString()); }
    // The old text followed by line; the view follows the newest line.
    void addLine(const QString& line);

    // While held, text() changes at once but the box catches up only after
    // the last hold ends, at the next turn of the event loop, laid out once.
    // A request's lines come within a fraction of a millisecond of each
    // other; laying out each as it comes would only hold up the reply.
    // Holds nest.
    void holdDisplay();
    void releaseDisplay();

private:
    static QString rendered(const QString& text);
    void show();
    void catchUp();
    void onEdited();

    QString text_;
    bool updating_ = false;
    int holds_ = 0;
    // The box is behind text_: it shows text_'s first shownLength_
    // characters, or something else entirely when shownLength_ is -1.
    bool behind_ = false;
    qsizetype shownLength_ = 0;
    bool catchUpPosted_ = false;
};

} // namespace velmor
