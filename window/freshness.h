// Whether each box of the window shows an answer that still stands. A box a
// read could not fill (no answer, a damaged answer, a refusal) keeps its
// text, as the window always kept it, but is marked stale: greyed, its tool
// tip and accessible name saying why ("no answer at 14:03:07; last answer
// 14:02:40 from station 3"). A box filled from another station than the
// device address names now is marked the same way. A fresh answer clears
// the mark.
#pragma once

#include <QPalette>
#include <QString>
#include <QTime>
#include <cstdint>
#include <map>
#include <optional>

class QWidget;

namespace velmor {

class Freshness {
public:
    // control now shows what station answered at.
    void answered(QWidget* control, std::uint8_t station, const QTime& at);
    // A read that would fill control ended without its answer; what says
    // how: "no answer", "a damaged answer", "refused (exception 02: …)".
    void missed(QWidget* control, const QString& what, const QTime& at);
    // The device address is station now (nullopt: not a station): boxes
    // filled from another one are stale. Address 0 reaches every station.
    void addressIs(std::optional<std::uint8_t> station);

    bool isStale(const QWidget* control) const;
    // Why a stale box is stale; empty for a fresh one.
    QString why(const QWidget* control) const;

private:
    struct Mark {
        QString tip;  // the control's own tool tip and accessible name,
        QString name; // given back when the mark is cleared
        QPalette palette;
        bool stale = false;
        QString why;
        QTime answeredAt; // invalid: never answered
        int station = -1;
    };
    Mark& markOf(QWidget* control);
    void show(QWidget* control, const Mark& mark);
    QString lastAnswer(const Mark& mark) const;

    std::map<const QWidget*, Mark> marks_;
};

} // namespace velmor
