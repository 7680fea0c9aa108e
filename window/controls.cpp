// The window's layout as data: one row per control, built by one loop,
// down to what a screen reader says for it.
// Rows are in creation order, which is also the tab order after txtMonitor
// (first, so that it has the focus when the window opens). Positions and
// sizes are twips relative to the parent, 15 to a pixel at 96 dpi; a font
// size of 0 keeps the parent's font (the group's, or the window's 14.25 pt).
// Tips and list items in Chinese are the legacy window's own; docs/controls.md
// translates them. The group captions of the values and their list items are
// the sensor's table's (sensor/register_map.h).
#include "window/main_window.h"
#include "window/monitor_lines.h"
#include "window/value_box.h"
#include "window/window_font.h"

#include <QFontMetricsF>
#include <type_traits>
#include <variant>

namespace velmor {

namespace {

// Twips are 1/1440 inch, so 1440 / 96 = 15 of them make a pixel. It is a double so that px() in
// buildControls divides without dropping the fraction before it scales: 975 twips at 144 dpi are
// 65 * 1.5 = 97.5, rounded to 98.
constexpr double kTwipsPerPixel = 15.0;

// Picks the widget class that make() creates. It has to agree with the pointer type of the row's
// member: a PortList is still kept in a QComboBox pointer, the others in a pointer of their own
// class or its base.
enum class Kind { Label, Group, Button, TextBox, ComboBox, PortList, Lamp, Monitor };

// The member of MainWindow a control is kept in.
using Member =
    std::variant<QLabel * MainWindow::*, QGroupBox * MainWindow::*, QPushButton * MainWindow::*,
                 QLineEdit * MainWindow::*, QComboBox * MainWindow::*, Lamp * MainWindow::*,
                 TrafficMonitor * MainWindow::*>;

// A row may leave this as {}: buildControls takes a width of 0 to mean that the widget keeps its
// default geometry.
struct Twips {
    int left, top, width, height;
};

// A control's caption: its own text, or the group caption of a value in
// the sensor's table.
using Caption = std::variant<const char16_t*, Value>;

// The items of a list.
using Items = QStringList (*)();

// What a screen reader says for a control: each button's name begins with
// its caption and says what it acts on. nullptr: what Qt says by itself.
struct Speech {
    // Also decides whether the description counts: with no name, buildControls sets neither of the
    // two.
    const char* name = nullptr;
    // Read out in addition to the name, for what the name alone leaves open.
    const char* description = nullptr;
};

// The rows of kControls fill these fields by position, so a field inserted in the middle shifts
// the values of every row. A new one belongs at the end with a default, as items has, and then the
// existing rows stay valid.
struct Control {
    // Becomes the widget's object name. Rows inside a group find that group by it, and
    // lampStateText looks up a lamp's words by it, so a renamed row needs the same change there.
    const char* name;
    Kind kind;
    // Says where buildControls stores the finished widget. The pointer ends up null if the widget
    // made for kind is not of this member's type.
    Member member;
    // The group's row has to stand above the rows that name it, since the group is looked up among
    // the widgets already built.
    const char* parent; // the group; nullptr: directly on the window
    Caption caption;    // caption; of a text or combo box, its initial text
    // Relative to the group where there is one, so moving a group's row moves its controls along
    // with it.
    Twips rect;
    double points;         // font size; 0: the parent's
    const char16_t* tip;   // nullptr: none
    Speech speech;         // lamps speak their state instead (window/accessibility.h)
    // Called once, while the box is being built; the box keeps the strings it returned then.
    Items items = nullptr; // of a combo box
};

constexpr const char16_t* kComPorts[] = {u"COM1",  u"COM2",  u"COM3",  u"COM4",  u"COM5",
                                         u"COM6",  u"COM7",  u"COM8",  u"COM9",  u"COM10",
                                         u"COM11", u"COM12", u"COM13", u"COM14", u"COM15",
                                         u"COM16", u"COM17", u"COM18", u"COM19", u"COM20"};
// Takes no arguments and returns a list, which is the shape Items asks for, so a row can name the
// function directly.
QStringList comPorts() {
    QStringList items;
    for (const char16_t* port : kComPorts)
        items << QString::fromUtf16(port);
    return items;
}

// The port's own rates: the sensor's, by index, but for 56000, which the
// legacy window's port list does not offer.
QStringList portRates() {
    QStringList items;
    // Leaving out a rate moves every later one up by a place, so a position in this list is not
    // the sensor's baud-rate index. The text of the item is what identifies the rate here;
    // choiceItems keeps all entries and so keeps the index.
    for (std::uint32_t rate : kBaudRateOfIndex)
        if (rate != 56000)
            items << QString::number(rate);
    return items;
}

// The list items of a value's choices; the baud-rate index is the item index.
template <Value V> QStringList choiceItems() {
    // The value is a template argument because Items has no parameters: each choiceItems<...> is a
    // separate plain function that a row can point to.
    QStringList items;
    // The order of the table is kept and nothing is skipped, because the position of an item is
    // its meaning. The length is passed along with the data, so the text need not end in a zero.
    for (const Choice& choice : entryOf(V).choices)
        items << QString::fromUtf8(choice.item.data(), qsizetype(choice.item.size()));
    return items;
}

// Shared by the two baud-rate boxes, Combt and bt.
constexpr const char16_t* kNo43000 = u"\u4E0D\u652F\u630143000";
// A prompt in the edit field, not an item of the list: a box showing it has the current index -1
// until something is picked or set.
constexpr const char16_t* kChoose = u"please choose";

using M = MainWindow;
using K = Kind;
using V = Value;

// clang-format off
const Control kControls[] = {
    // name          kind        member           parent     caption / initial text        left, top, width, height  pt    tip      what a screen reader says (name, description)
    {"Label5",       K::Label,   &M::Label5,      nullptr,   u"VELMOR Debugging Software",  {1200, 120, 8175, 615},   27.75, nullptr, {}},
    {"txtMonitor",   K::Monitor, &M::txtMonitor,  nullptr,   nullptr,                       {240, 7080, 10275, 975},  9,     nullptr,
     {"Traffic monitor", "The last request and its reply. Context menu: Line settings, Traffic history (Ctrl+H), Trend (Ctrl+T), Line view (Ctrl+L), Save traffic (Ctrl+S)"}},

    {"Frame1",       K::Group,   &M::Frame1,      nullptr,   u"Communication port",         {240, 840, 2535, 1095},   9,     nullptr, {}},
    {"ComboPort",    K::PortList, &M::ComboPort,  "Frame1",  u"COM1",                       {120, 240, 975, 300},     9,     nullptr, {"Communication port"}, comPorts},
    {"Combt",        K::ComboBox, &M::Combt,      "Frame1",  u"9600",                       {1200, 240, 1215, 330},   10.5,  kNo43000, {"Baud rate of the port"}, portRates},
    {"cmdClosePort", K::Button,  &M::cmdClosePort, "Frame1", u"Closed",                     {240, 600, 795, 345},     9,     nullptr, {"Closed: close the communication port"}},
    {"cmdOpenPort",  K::Button,  &M::cmdOpenPort, "Frame1",  u"Open",                       {1440, 600, 585, 345},    9,     nullptr, {"Open the communication port"}},

    {"Frame3",       K::Group,   &M::Frame3,      nullptr,   V::Temperature,                {240, 2160, 3135, 855},   10.5,  nullptr, {}},
    {"TC",           K::TextBox, &M::TC,          "Frame3",  nullptr,                       {240, 360, 1695, 375},    0,     nullptr, {"Real-time temperature"}},
    {"Command8",     K::Button,  &M::Command8,    "Frame3",  u"Read",                       {2160, 360, 855, 375},    0,     nullptr, {"Read temperature"}},

    {"Frame9",       K::Group,   &M::Frame9,      nullptr,   V::Humidity,                   {240, 3120, 3135, 855},   10.5,  nullptr, {}},
    {"RH",           K::TextBox, &M::RH,          "Frame9",  nullptr,                       {240, 360, 1695, 375},    0,     nullptr, {"Real-time humidity"}},
    {"Command17",    K::Button,  &M::Command17,   "Frame9",  u"Read",                       {2160, 360, 855, 375},    0,     nullptr, {"Read humidity"}},

    {"Frame5",       K::Group,   &M::Frame5,      nullptr,   V::StationAddress,             {240, 4080, 3135, 855},   10.5,  nullptr, {}},
    {"Command21",    K::Button,  &M::Command21,   "Frame5",  u"SET",                        {120, 360, 855, 375},     0,     nullptr, {"SET device address", "Gives the sensor the address in the box beside"}},
    {"fhGPRSaddr",   K::TextBox, &M::fhGPRSaddr,  "Frame5",  nullptr,                       {1080, 360, 975, 375},    0,     nullptr, {"Device address to set"}},
    {"Command20",    K::Button,  &M::Command20,   "Frame5",  u"Read",                       {2160, 360, 855, 375},    0,     nullptr, {"Read device address"}},

    {"Frame8",       K::Group,   &M::Frame8,      nullptr,   V::UpdateTime,                 {240, 5040, 3135, 855},   10.5,  nullptr, {}},
    {"Command16",    K::Button,  &M::Command16,   "Frame8",  u"SET",                        {120, 360, 855, 375},     0,     nullptr, {"SET update time"}},
    {"zhsj",         K::TextBox, &M::zhsj,        "Frame8",  nullptr,                       {1080, 360, 975, 375},    0,     nullptr, {"Update time in seconds"}},
    {"Command12",    K::Button,  &M::Command12,   "Frame8",  u"Read",                       {2160, 360, 855, 375},    0,     nullptr, {"Read update time"}},

    {"Frame14",      K::Group,   &M::Frame14,     nullptr,   V::DeviceId,                   {240, 6000, 3135, 855},   10.5,  nullptr, {}},
    {"ID",           K::TextBox, &M::ID,          "Frame14", nullptr,                       {960, 360, 1215, 375},    0,     u"\u4E0D\u53EF\u8BBE\u7F6E", {"Device ID number"}},
    {"Command29",    K::Button,  &M::Command29,   "Frame14", u"Read",                       {2280, 360, 735, 375},    0,     nullptr, {"Read device ID number"}},

    {"Frame2",       K::Group,   &M::Frame2,      nullptr,   V::TemperatureOffset,          {3600, 2160, 3135, 855},  9,     nullptr, {}},
    {"Command3",     K::Button,  &M::Command3,    "Frame2",  u"SET",                        {120, 360, 855, 375},     0,     nullptr, {"SET temperature offset"}},
    {"tadjust",      K::TextBox, &M::tadjust,     "Frame2",  nullptr,                       {1080, 360, 855, 375},    0,     nullptr, {"Temperature offset, -12.8 to 12.7"}},
    {"Command2",     K::Button,  &M::Command2,    "Frame2",  u"Read",                       {2160, 360, 855, 375},    0,     nullptr, {"Read temperature offset"}},

    {"Frame10",      K::Group,   &M::Frame10,     nullptr,   V::HumidityOffset,             {3600, 3120, 3135, 855},  9,     nullptr, {}},
    {"Command9",     K::Button,  &M::Command9,    "Frame10", u"SET",                        {120, 360, 855, 375},     0,     nullptr, {"SET humidity offset"}},
    {"RHJUST",       K::TextBox, &M::RHJUST,      "Frame10", nullptr,                       {1080, 360, 855, 375},    0,     nullptr, {"Humidity offset, -12.8 to 12.7"}},
    {"Command18",    K::Button,  &M::Command18,   "Frame10", u"Read",                       {2160, 360, 855, 375},    0,     nullptr, {"Read humidity offset"}},

    {"Frame7",       K::Group,   &M::Frame7,      nullptr,   V::BaudIndex,                  {3600, 4080, 3135, 855},  10.5,  nullptr, {}},
    {"Command6",     K::Button,  &M::Command6,    "Frame7",  u"SET",                        {120, 360, 735, 375},     0,     nullptr, {"SET baud rate", "Gives the sensor the baud rate chosen beside"}},
    {"bt",           K::ComboBox, &M::bt,         "Frame7",  kChoose,                       {960, 360, 1215, 330},    10.5,  kNo43000, {"Baud rate to set"}, choiceItems<Value::BaudIndex>},
    {"Command7",     K::Button,  &M::Command7,    "Frame7",  u"Read",                       {2280, 360, 735, 375},    0,     nullptr, {"Read baud rate"}},

    {"Frame4",       K::Group,   &M::Frame4,      nullptr,   V::LedBacklight,               {3600, 5040, 3135, 855},  10.5,  nullptr, {}},
    {"Command13",    K::Button,  &M::Command13,   "Frame4",  u"open",                       {120, 360, 855, 375},     0,     nullptr, {"open LED backlight", "Switches the LED backlight on"}},
    {"Command14",    K::Button,  &M::Command14,   "Frame4",  u"Closed",                     {1080, 360, 855, 375},    12,    nullptr, {"Closed LED backlight", "Switches the LED backlight off"}},
    {"Command15",    K::Button,  &M::Command15,   "Frame4",  u"Read",                       {2040, 360, 855, 375},    0,     nullptr, {"Read LED backlight"}},

    {"Frame6",       K::Group,   &M::Frame6,      nullptr,   V::LedBlinkMode,               {3600, 6000, 3135, 855},  9,     nullptr, {}},
    {"LEDMS",        K::ComboBox, &M::LEDMS,      "Frame6",  kChoose,                       {120, 360, 975, 300},     9,
     u"Mode 1 is flashing when data is received, mode 2 is flashing only when correct data is received", {"LED blinking mode"}, choiceItems<Value::LedBlinkMode>},
    {"Command10",    K::Button,  &M::Command10,   "Frame6",  u"SET",                        {1200, 360, 855, 375},    0,     nullptr, {"SET LED blinking mode"}},
    {"Command11",    K::Button,  &M::Command11,   "Frame6",  u"Read",                       {2160, 360, 855, 375},    0,     nullptr, {"Read LED blinking mode"}},

    {"Frame11",      K::Group,   &M::Frame11,     nullptr,   V::AutoSendEnable,             {6960, 2160, 3135, 855},  10.5,  nullptr, {}},
    {"Command19",    K::Button,  &M::Command19,   "Frame11", u"open",                       {120, 360, 855, 375},     0,     nullptr, {"open AUTO send", "Switches AUTO send on"}},
    {"Command22",    K::Button,  &M::Command22,   "Frame11", u"Closed",                     {1080, 360, 975, 375},    10.5,  nullptr, {"Closed AUTO send", "Switches AUTO send off"}},
    {"Command23",    K::Button,  &M::Command23,   "Frame11", u"Read",                       {2160, 360, 855, 375},    0,     nullptr, {"Read AUTO send enable"}},

    {"Frame12",      K::Group,   &M::Frame12,     nullptr,   V::AutoSendProtocol,           {6960, 3120, 3135, 855},  10.5,  nullptr, {}},
    {"Command25",    K::Button,  &M::Command25,   "Frame12", u"SET",                        {120, 360, 735, 375},     0,     nullptr, {"SET AUTO send protocol"}},
    {"protocol",     K::ComboBox, &M::protocol,   "Frame12", kChoose,                       {960, 360, 1215, 330},    10.5,  u"Not supported 43000", {"AUTO send protocol"}, choiceItems<Value::AutoSendProtocol>},
    {"Command24",    K::Button,  &M::Command24,   "Frame12", u"Read",                       {2280, 360, 735, 375},    0,     nullptr, {"Read AUTO send protocol"}},

    {"Frame13",      K::Group,   &M::Frame13,     nullptr,   V::AutoSendTime,               {6960, 4080, 3135, 855},  10.5,  nullptr, {}},
    {"Command27",    K::Button,  &M::Command27,   "Frame13", u"SET",                        {120, 360, 855, 375},     0,     nullptr, {"SET AUTO send time"}},
    {"SNEDTIME",     K::TextBox, &M::SNEDTIME,    "Frame13", nullptr,                       {1080, 360, 975, 375},    0,     nullptr, {"AUTO send time in seconds"}},
    {"Command26",    K::Button,  &M::Command26,   "Frame13", u"Read",                       {2160, 360, 855, 375},    0,     nullptr, {"Read AUTO send time"}},

    {"Label1",       K::Label,   &M::Label1,      nullptr,   u"Device address",             {6240, 1200, 735, 255},   10.5,  nullptr, {}},
    {"addr",         K::TextBox, &M::addr,        nullptr,   u"0",                          {6120, 1560, 975, 405},   12,
     u"\u4E3A0\u65F6\u4E3A\u5E7F\u64AD\u5730\u5740\u64CD\u4F5C\uFF0C\u9700\u6307\u5B9A\u8BBE\u5907\u64CD\u4F5C\u65F6\u8BF7\u8F93\u5165\u7AD9\u53F7", {"Device address of every request, 0 for broadcast"}},
    {"Command1",     K::Button,  &M::Command1,    nullptr,   u"AUTO Find",                  {2880, 1200, 1335, 735},  0,     u"\u8BF7\u5148\u5173\u95ED\u4E32\u53E3", {"AUTO Find the sensor's baud rate and device address"}},
    {"Command4",     K::Button,  &M::Command4,    nullptr,   u"STOP",                       {4320, 1440, 855, 495},   0,     nullptr, {"STOP AUTO Find"}},
    {"autosenden",   K::Lamp,    &M::autosenden,  nullptr,   nullptr,                       {10200, 2520, 375, 375},  0,     nullptr, {}},
    {"LEDEN",        K::Lamp,    &M::LEDEN,       nullptr,   nullptr,                       {6840, 5400, 375, 375},   0,     nullptr, {}},
    // Never shown: clicking it sends the probe (SendProbe); the baud search
    // calls SendProbe itself.
    {"Command5",     K::Button,  &M::Command5,    nullptr,   u"Command5",                   {},                       0,     nullptr, {}},
};
// clang-format on

QString text(const char16_t* s) {
    // nullptr becomes a null QString, which make() tells apart with isNull() from a text that was
    // given.
    return s ? QString::fromUtf16(s) : QString();
}

// Resolves both forms of a caption. Frame1 carries its own words, while Frame3 carries
// V::Temperature and takes its title from the sensor's table, so a title changed in the table
// changes in the window too.
QString text(const Caption& caption) {
    if (const Value* value = std::get_if<Value>(&caption)) {
        const std::string_view words = entryOf(*value).caption;
        return QString::fromUtf8(words.data(), qsizetype(words.size()));
    }
    // std::get throws if the variant holds the other type; that cannot happen here, as a Value has
    // already returned above.
    return text(std::get<const char16_t*>(caption));
}

// Creates the bare widget with its content. Object name, font, tip, speech and place are the same
// work for every kind and are left to buildControls. The parent given here owns the widget and
// deletes it.
QWidget* make(const Control& c, QWidget* parent) {
    switch (c.kind) {
    case Kind::Label:
        return new QLabel(text(c.caption), parent);
    case Kind::Group:
        return new QGroupBox(text(c.caption), parent);
    case Kind::Button:
        return new QPushButton(text(c.caption), parent);
    case Kind::TextBox: {
        // Value boxes repaint themselves alone when a new value comes.
        auto* box = new ValueBox(parent);
        box->setAlignment(Qt::AlignCenter);
        // Of the text boxes only addr has an initial text, "0"; for the others the caption is
        // nullptr and setText is not called.
        if (const QString initial = text(c.caption); !initial.isNull())
            box->setText(initial);
        return box;
    }
    case Kind::ComboBox:
    case Kind::PortList: {
        // Both classes share the set-up below through a QComboBox pointer, so a change to it
        // reaches the port list and the other boxes alike.
        auto* box = c.kind == Kind::PortList ? new PortComboBox(parent) : new QComboBox(parent);
        // Has to come before the calls below that concern the text: until the box is editable,
        // lineEdit() is null and there is no field to hold the initial text.
        box->setEditable(true);
        // By default Enter would append the typed text to the list, adding an item that stands for
        // no entry of the table.
        box->setInsertPolicy(QComboBox::NoInsert);
        // Enter on a typed item text must not select it; only picking does.
        box->setDuplicatesEnabled(true);
        // An editable box gets a completer by default, which would fill in text the operator did
        // not type, such as "COM1" after "COM".
        box->setCompleter(nullptr);
        if (c.items)
            box->addItems(c.items());
        // Adding items to an empty box makes the first one current. This undoes that, so no choice
        // seems made, and it has to precede the next line because it also clears the edit field.
        box->setCurrentIndex(-1);
        // Changes only the text; the index stays -1. For an editable box currentText() returns
        // this text, so BaudSearch gets "COM1" from ComboPort even if nothing was ever picked.
        box->setEditText(text(c.caption));
        // Setting the text leaves the cursor at its end, and a narrow box would then scroll to the
        // tail of a long text. From position 0 its beginning shows.
        box->lineEdit()->setCursorPosition(0);
        return box;
    }
    case Kind::Lamp:
        // A lamp has no caption; its name and tip come from installAccessibility and follow its
        // colour.
        return new Lamp(parent);
    case Kind::Monitor:
        // The row's caption is not used for the monitor: buildControls sets its first text after
        // the loop.
        return new TrafficMonitor(parent);
    }
    // Each Kind returns from its own case, so none gets here. The caller uses the result without a
    // test, which means a new Kind needs a case above.
    return nullptr;
}

} // namespace

// Fills the control members of MainWindow, so it has to run before anything that uses them, such
// as installAccessibility or a baud search. It is meant for one call: another would build a second
// set of widgets and point the members at it.
void MainWindow::buildControls() {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("VELMOR Debugging Software WWW.VELMOR.EXAMPLE"));
    setFont(windowFont(14.25));

    // 120 dpi gives 1.25; a screen that reports no resolution counts as 96 dpi, or 1. The
    // horizontal value serves heights as well, which keeps the proportions.
    const double scale = (logicalDpiX() > 0 ? logicalDpiX() : 96) / 96.0;
    auto px = [scale](int twips) { return qRound(twips / kTwipsPerPixel * scale); };
    // There is no layout to move the controls, so the size is fixed. At 96 dpi it is 716 by 541
    // pixels; the monitor, the lowest control, ends at 7080 + 975 = 8055 twips, 4 pixels above the
    // edge.
    setFixedSize(px(10740), px(8115));

    // Goes through the rows in order, which is what lets a row rely on its group being there. The
    // order Tab takes is sorted by place afterwards, in window/accessibility.cpp.
    for (const Control& c : kControls) {
        QWidget* parent = this;
        // Only direct children of the window are searched, so a group placed inside another group
        // would not be found. The lookup then gives null and the control would be created without
        // a parent, outside the window.
        if (c.parent)
            parent = findChild<QGroupBox*>(QLatin1String(c.parent), Qt::FindDirectChildrenOnly);
        QWidget* w = make(c, parent);
        // Needed before the next rows are built, as they find their group by this name.
        w->setObjectName(QLatin1String(c.name));
        // Without a size of its own the widget inherits: Command8 takes 10.5 points from Frame3,
        // Command1 the window's 14.25.
        if (c.points > 0)
            w->setFont(windowFont(c.points));
        if (c.tip)
            w->setToolTip(text(c.tip));
        // Labels, groups, lamps and Command5 have no name here. Labels and groups are read by
        // their own text.
        if (c.speech.name) {
            const QString name = QString::fromUtf8(c.speech.name);
            w->setAccessibleName(name);
            if (c.speech.description)
                w->setAccessibleDescription(QString::fromUtf8(c.speech.description));
            // The text field inside an editable box is a widget with an accessible name of its own
            // and does not take over the box's. Both get the same name, so a screen reader says
            // the same for either.
            if (auto* box = qobject_cast<QComboBox*>(w); box && box->lineEdit())
                box->lineEdit()->setAccessibleName(name);
        }
        // Skips Command5, whose rectangle is all zeros.
        if (c.rect.width > 0)
            w->setGeometry(px(c.rect.left), px(c.rect.top), px(c.rect.width), px(c.rect.height));
        // The variant holds one of several member pointer types; the generic lambda is compiled
        // once for each, so a single loop can fill members of different classes.
        std::visit(
            [this, w](auto member) {
                // this->*member is an lvalue, so decltype gives a reference such as QLabel*&; the
                // reference has to go before qobject_cast accepts the type. A row whose kind and
                // member disagree leaves null here, not a pointer of the wrong class.
                this->*member = qobject_cast<std::remove_reference_t<decltype(this->*member)>>(w);
            },
            c.member);
    }

    // What a row does not say.
    Label5->setAlignment(Qt::AlignCenter);
    // Replaces the font the loop set from the row, so a change of the title's size has to be made
    // here; changing the row alone has no effect.
    Label5->setFont(windowFont(27.75, true));
    // A label does not paint its background by itself; without this the grey set below would not
    // show.
    Label5->setAutoFillBackground(true);
    // A copy, so the colours not changed here stay as they were; it takes effect with setPalette.
    QPalette title = Label5->palette();
    title.setColor(QPalette::WindowText, QColor(0, 0, 255));
    title.setColor(QPalette::Window, QColor(180, 180, 180)); // active window border
    Label5->setPalette(title);

    // Four digits wide in the monitor's own font, so it has to follow the loop, which sets that
    // font. With a digit 7 pixels wide a tab stop comes every 28 pixels.
    txtMonitor->setTabStopDistance(
        QFontMetricsF(txtMonitor->font()).horizontalAdvance(QLatin1Char('0')) * 4);
    txtMonitor->setText(initialMonitorText());

    // The caption is wider than its place: let it run on to the right
    // rather than cut it off.
    if (Label1->sizeHint().width() > Label1->width())
        Label1->resize(Label1->sizeHint().width(), Label1->height());

    // A child hidden explicitly stays hidden when the window is shown; otherwise it would appear
    // along with the rest. setTabOrder leaves it out too.
    Command5->hide();
}

} // namespace velmor
