#include "window/accessibility.h"

#include "window/main_window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QGroupBox>
#include <algorithm>
#include <array>
#include <vector>

namespace velmor {

namespace {

// What each lamp stands for.
constexpr std::array<std::pair<const char*, const char*>, 2> kLamps{{
    {"LEDEN", "LED backlight"},
    {"autosenden", "AUTO send"},
}};

// A lamp is an indicator to assistive technology, not a bare pane.
QAccessibleInterface* lampInterface(const QString& className, QObject* object) {
    if (className == QLatin1String("velmor::Lamp") && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Indicator);
    return nullptr;
}

QPoint inWindow(const QWidget* w, const QWidget* window) {
    return w->mapTo(window, QPoint(0, 0));
}

// The child of the window a control sits in (its group box, or itself).
const QWidget* topLevelPart(const QWidget* w, const QWidget* window) {
    while (w->parentWidget() && w->parentWidget() != window)
        w = w->parentWidget();
    return w;
}

// The controls Tab stops at, in window order: by the part of the window
// they sit in (top, then left), then by their own place (top, then left).
void setTabOrder(MainWindow& window) {
    struct Stop {
        std::array<int, 4> key;
        QWidget* widget;
    };
    std::vector<Stop> stops;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        // Controls sit on the window or in a group box; what is inside a
        // control (a combo box's text field) goes with it.
        const QWidget* parent = w->parentWidget();
        if (w == window.txtMonitor || w == window.Command5 || w->focusProxy() ||
            !(w->focusPolicy() & Qt::TabFocus) ||
            !(parent == &window || qobject_cast<const QGroupBox*>(parent)))
            continue;
        const QWidget* part = topLevelPart(w, &window);
        const QPoint partAt = inWindow(part, &window);
        const QPoint at = inWindow(w, &window);
        stops.push_back({{partAt.y(), partAt.x(), at.y(), at.x()}, w});
    }
    std::stable_sort(stops.begin(), stops.end(),
                     [](const Stop& a, const Stop& b) { return a.key < b.key; });
    QWidget* previous = window.txtMonitor;
    for (const Stop& s : stops) {
        QWidget::setTabOrder(previous, s.widget);
        previous = s.widget;
    }
}

class TabOrderOnShow : public QObject {
public:
    explicit TabOrderOnShow(MainWindow& window) : QObject(&window), window_(window) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::Show) {
            setTabOrder(window_);
            window_.removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    MainWindow& window_;
};

} // namespace

QString lampStateText(const QWidget* lamp) {
    const auto* l = qobject_cast<const Lamp*>(lamp);
    QString what = lamp->objectName();
    for (const auto& [name, words] : kLamps)
        if (lamp->objectName() == QLatin1String(name))
            what = QLatin1String(words);
    if (!l)
        return what;
    const QColor c = l->fillColor();
    // Dark grey until read; the sensor's 1 shows red, its 0 black.
    if (c == QColor(64, 64, 64))
        return what + QStringLiteral(": not read yet");
    return what + (c == QColor(0, 0, 0) ? QStringLiteral(": off") : QStringLiteral(": on"));
}

void installAccessibility(MainWindow& window) {
    static const bool factory = [] {
        QAccessible::installFactory(lampInterface);
        return true;
    }();
    (void)factory;

    for (Lamp* lamp : {window.LEDEN, window.autosenden}) {
        // A stop for Tab, so that its state can be heard.
        lamp->setFocusPolicy(Qt::TabFocus);
        auto speak = [lamp] {
            const QString text = lampStateText(lamp);
            lamp->setAccessibleName(text);
            lamp->setToolTip(text);
            QAccessibleEvent event(lamp, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&event);
        };
        speak();
        QObject::connect(lamp, &Lamp::fillColorChanged, lamp, speak);
    }

    // The monitor passes Tab on, as a multi-line box of the old platform did.
    window.txtMonitor->setTabChangesFocus(true);

    setTabOrder(window);
    // Laid out anew when first shown, the places may have moved.
    window.installEventFilter(new TabOrderOnShow(window));
}

} // namespace velmor
