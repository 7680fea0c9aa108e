#include "window/accessibility.h"

#include "window/main_window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <algorithm>
#include <array>
#include <vector>

namespace velmor {

namespace {

constexpr std::array<AccessibleText, 44> kTexts{{
    {"txtMonitor", "Traffic monitor",
     "The last request and its reply. Context menu: Traffic history (Ctrl+H), Trend (Ctrl+T), "
     "Save traffic (Ctrl+S)"},
    {"ComboPort", "Communication port", ""},
    {"Combt", "Baud rate of the port", ""},
    {"cmdClosePort", "Closed: close the communication port", ""},
    {"cmdOpenPort", "Open the communication port", ""},
    {"Command1", "AUTO Find the sensor's baud rate and device address", ""},
    {"Command4", "STOP AUTO Find", ""},
    {"addr", "Device address of every request, 0 for broadcast", ""},
    {"TC", "Real-time temperature", ""},
    {"Command8", "Read temperature", ""},
    {"RH", "Real-time humidity", ""},
    {"Command17", "Read humidity", ""},
    {"Command21", "SET device address", "Gives the sensor the address in the box beside"},
    {"fhGPRSaddr", "Device address to set", ""},
    {"Command20", "Read device address", ""},
    {"Command16", "SET update time", ""},
    {"zhsj", "Update time in seconds", ""},
    {"Command12", "Read update time", ""},
    {"ID", "Device ID number", ""},
    {"Command29", "Read device ID number", ""},
    {"Command3", "SET temperature offset", ""},
    {"tadjust", "Temperature offset, -12.8 to 12.7", ""},
    {"Command2", "Read temperature offset", ""},
    {"Command9", "SET humidity offset", ""},
    {"RHJUST", "Humidity offset, -12.8 to 12.7", ""},
    {"Command18", "Read humidity offset", ""},
    {"Command6", "SET baud rate", "Gives the sensor the baud rate chosen beside"},
    {"bt", "Baud rate to set", ""},
    {"Command7", "Read baud rate", ""},
    {"Command13", "open LED backlight", "Switches the LED backlight on"},
    {"Command14", "Closed LED backlight", "Switches the LED backlight off"},
    {"Command15", "Read LED backlight", ""},
    {"LEDMS", "LED blinking mode", ""},
    {"Command10", "SET LED blinking mode", ""},
    {"Command11", "Read LED blinking mode", ""},
    {"Command19", "open AUTO send", "Switches AUTO send on"},
    {"Command22", "Closed AUTO send", "Switches AUTO send off"},
    {"Command23", "Read AUTO send enable", ""},
    {"Command25", "SET AUTO send protocol", ""},
    {"protocol", "AUTO send protocol", ""},
    {"Command24", "Read AUTO send protocol", ""},
    {"Command27", "SET AUTO send time", ""},
    {"SNEDTIME", "AUTO send time in seconds", ""},
    {"Command26", "Read AUTO send time", ""},
}};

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

std::span<const AccessibleText> accessibleTexts() {
    return kTexts;
}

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

    for (const AccessibleText& t : kTexts)
        if (auto* w = window.findChild<QWidget*>(QLatin1String(t.objectName))) {
            w->setAccessibleName(QString::fromUtf8(t.name));
            w->setAccessibleDescription(QString::fromUtf8(t.description));
            if (auto* box = qobject_cast<QComboBox*>(w); box && box->lineEdit())
                box->lineEdit()->setAccessibleName(QString::fromUtf8(t.name));
        }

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
