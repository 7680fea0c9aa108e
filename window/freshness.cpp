/*
 * Keeps one mark per control, holding its original look, its last answer and whether it is stale.
 * answered(), missed() and addressIs() change marks and hand them to show(), which alone alters
 * the control's palette, tool tip and accessible name. isStale() and why() only look marks up, so
 * a control without a mark counts as fresh.
 */
#include "window/freshness.h"

#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

namespace velmor {

namespace {

QString clock(const QTime& at) {
    return at.toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

// The first call for a control saves its own look, so it has to come before show() alters
// anything; a tip or name set elsewhere later is overwritten by the saved one.
Freshness::Mark& Freshness::markOf(QWidget* control) {
    auto it = marks_.find(control);
    if (it == marks_.end()) {
        Mark mark;
        mark.tip = control->toolTip();
        mark.name = control->accessibleName();
        mark.palette = control->palette();
        it = marks_.emplace(control, mark).first;
    }
    return it->second;
}

QString Freshness::lastAnswer(const Mark& mark) const {
    if (!mark.answeredAt.isValid())
        return QStringLiteral("no answer before");
    return QStringLiteral("last answer %1 from station %2")
        .arg(clock(mark.answeredAt))
        .arg(mark.station);
}

void Freshness::answered(QWidget* control, std::uint8_t station, const QTime& at) {
    Mark& mark = markOf(control);
    mark.answeredAt = at;
    mark.station = station;
    mark.stale = false;
    mark.why.clear();
    show(control, mark);
}

void Freshness::missed(QWidget* control, const QString& what, const QTime& at) {
    Mark& mark = markOf(control);
    mark.stale = true;
    // answeredAt and station are left alone, so repeated misses still cite the last real answer.
    mark.why = QStringLiteral("%1 at %2; %3").arg(what, clock(at), lastAnswer(mark));
    show(control, mark);
}

void Freshness::addressIs(std::optional<std::uint8_t> station) {
    if (!station || *station == 0)
        return;
    for (auto& [control, mark] : marks_) {
        // A box already stale keeps its reason, and -1 means never answered. A box filled from
        // station 3 goes stale when the address becomes 5 and stays so on a return to 3, until
        // answered() runs.
        if (mark.stale || mark.station < 0 || mark.station == *station)
            continue;
        mark.stale = true;
        mark.why =
            QStringLiteral("station %1 not read yet; %2").arg(*station).arg(lastAnswer(mark));
        show(const_cast<QWidget*>(control), mark);
    }
}

bool Freshness::isStale(const QWidget* control) const {
    const auto it = marks_.find(control);
    return it != marks_.end() && it->second.stale;
}

QString Freshness::why(const QWidget* control) const {
    const auto it = marks_.find(control);
    return it == marks_.end() ? QString() : it->second.why;
}

void Freshness::show(QWidget* control, const Mark& mark) {
    if (!mark.stale) {
        control->setPalette(mark.palette);
        control->setToolTip(mark.tip);
        control->setAccessibleName(mark.name);
    } else {
        QPalette grey = mark.palette;
        // Taken from the saved palette, so marking a stale box again does not build on the grey.
        const QColor dim = mark.palette.color(QPalette::Disabled, QPalette::Text);
        grey.setColor(QPalette::Active, QPalette::Text, dim);
        grey.setColor(QPalette::Inactive, QPalette::Text, dim);
        grey.setColor(QPalette::Active, QPalette::ButtonText, dim);
        grey.setColor(QPalette::Inactive, QPalette::ButtonText, dim);
        control->setPalette(grey);
        control->setToolTip(mark.why);
        control->setAccessibleName(mark.name + QStringLiteral(" (stale: ") + mark.why +
                                   QStringLiteral(")"));
    }
    // An editable list is heard through its text box too.
    if (auto* list = qobject_cast<QComboBox*>(control); list && list->lineEdit())
        list->lineEdit()->setAccessibleName(control->accessibleName());
    QAccessibleEvent event(control, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

} // namespace velmor
