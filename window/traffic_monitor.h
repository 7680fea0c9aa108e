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

private:
    static QString rendered(const QString& text);
    void onEdited();

    QString text_;
    bool updating_ = false;
};

} // namespace velmor
