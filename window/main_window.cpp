#include "window/main_window.h"

#include "sensor/reply_decoder.h"
#include "sensor/requests.h"
#include "sensor/value_text.h"
#include "window/monitor_lines.h"
#include "window/value_box.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <limits>

namespace velmor {

namespace {

// Positions and sizes are laid out in twips: 15 to a pixel at 96 dpi.
constexpr double kTwipsPerPixel = 15.0;

QFont simSun(double points, bool bold = false) {
    QFont font;
    // SimSun where it is installed; elsewhere a Song (Ming) style CJK font
    // with the same half-width Latin letters, then any CJK font.
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("\u5B8B\u4F53"),
                      QStringLiteral("NSimSun"), QStringLiteral("AR PL UMing CN"),
                      QStringLiteral("WenQuanYi Zen Hei")});
    font.setStyleHint(QFont::AnyStyle, QFont::PreferMatch);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

QStringList numberedItems(const QString& prefix, int count) {
    QStringList items;
    for (int i = 1; i <= count; ++i)
        items << prefix + QString::number(i);
    return items;
}

const QStringList kCombtItems{"300",   "600",   "1200",  "2400",  "4800",  "9600",
                              "19200", "38400", "43000", "57600", "115200"};
const QStringList kBtItems{"300",   "600",   "1200",  "2400",  "4800",  "9600",
                           "19200", "38400", "43000", "56000", "57600", "115200"};

} // namespace

void PortComboBox::showPopup() {
    // Each item's tool tip names the device its COM number stands for now.
    const QList<SerialDevice> present = presentSerialDevices();
    for (int i = 0; i < count(); ++i) {
        const std::optional<SerialDevice> device = deviceForPort(i + 1, present);
        setItemData(i,
                    device ? describeDevice(*device)
                           : QStringLiteral("no device (set VELMOR_COM%1 to map one)").arg(i + 1),
                    Qt::ToolTipRole);
    }
    QComboBox::showPopup();
}

std::vector<std::int32_t> initArr_Long(const QString& sArr) {
    std::vector<std::int32_t> values;
    for (const QString& piece : sArr.split(QLatin1Char(','))) {
        const auto parsed =
            parseWholeNumber(piece.toStdString(), std::numeric_limits<std::int32_t>::min(),
                             std::numeric_limits<std::int32_t>::max());
        values.push_back(parsed.value ? static_cast<std::int32_t>(*parsed.value) : 0);
    }
    return values;
}

MainWindow::MainWindow(MessageBoxes* messages, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      messages_(messages) {
    if (!messages_) {
        ownMessages_ = std::make_unique<QtMessageBoxes>();
        messages_ = ownMessages_.get();
    }
    buildControls();
    connectControls();
    connectLink();
    main_Load();
}

MainWindow::~MainWindow() {
    Timer2.stop();
}

void MainWindow::main_Load() {
    ScanBauds = initArr_Long(QStringLiteral("300,600,1200,2400,4800,9600,19200,38400,56000,57600,"
                                            "115200"));
    SetButtonState();
}

// ---------------------------------------------------------------------------
// Layout

void MainWindow::buildControls() {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("VELMOR Debugging Software WWW.VELMOR.EXAMPLE"));
    setFont(simSun(14.25));

    const double scale = (logicalDpiX() > 0 ? logicalDpiX() : 96) / 96.0;
    auto px = [scale](int twips) { return qRound(twips / kTwipsPerPixel * scale); };
    auto place = [&px](QWidget* w, int left, int top, int width, int height) {
        w->setGeometry(px(left), px(top), px(width), px(height));
    };
    setFixedSize(px(10740), px(8115));

    auto group = [&](const char* name, const QString& caption, int left, int top, double points,
                     int width = 3135, int height = 855) {
        auto* box = new QGroupBox(caption, this);
        box->setObjectName(QLatin1String(name));
        box->setFont(simSun(points));
        place(box, left, top, width, height);
        return box;
    };
    auto button = [&](QWidget* parent, const char* name, const QString& caption, int left,
                      int width, int top = 360, int height = 375, double points = 0) {
        auto* b = new QPushButton(caption, parent);
        b->setObjectName(QLatin1String(name));
        if (points > 0)
            b->setFont(simSun(points));
        place(b, left, top, width, height);
        return b;
    };
    auto textBox = [&](QWidget* parent, const char* name, int left, int width, int top = 360,
                       int height = 375) {
        auto* t = new ValueBox(parent);
        t->setObjectName(QLatin1String(name));
        t->setAlignment(Qt::AlignCenter);
        place(t, left, top, width, height);
        return t;
    };
    auto combo = [&](QComboBox* c, const char* name, const QStringList& items,
                     const QString& initial, int left, int width, int top, int height,
                     double points, const QString& tip = {}) {
        c->setObjectName(QLatin1String(name));
        c->setEditable(true);
        c->setInsertPolicy(QComboBox::NoInsert);
        // Enter on a typed item text must not select it; only picking does.
        c->setDuplicatesEnabled(true);
        c->setCompleter(nullptr);
        c->addItems(items);
        c->setCurrentIndex(-1);
        c->setEditText(initial);
        c->lineEdit()->setCursorPosition(0);
        c->setFont(simSun(points));
        if (!tip.isEmpty())
            c->setToolTip(tip);
        place(c, left, top, width, height);
        return c;
    };

    // Title.
    Label5 = new QLabel(QStringLiteral("VELMOR Debugging Software"), this);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->setAlignment(Qt::AlignCenter);
    Label5->setFont(simSun(27.75, true));
    Label5->setAutoFillBackground(true);
    {
        QPalette p = Label5->palette();
        p.setColor(QPalette::WindowText, QColor(0, 0, 255));
        p.setColor(QPalette::Window, QColor(180, 180, 180)); // active window border
        Label5->setPalette(p);
    }
    place(Label5, 1200, 120, 8175, 615);

    // The monitor comes first so that it is first in the tab order.
    txtMonitor = new TrafficMonitor(this);
    txtMonitor->setObjectName(QStringLiteral("txtMonitor"));
    txtMonitor->setFont(simSun(9));
    txtMonitor->setTabStopDistance(
        QFontMetricsF(txtMonitor->font()).horizontalAdvance(QLatin1Char('0')) * 4);
    place(txtMonitor, 240, 7080, 10275, 975);
    txtMonitor->setText(initialMonitorText());

    // Communication port.
    Frame1 = group("Frame1", QStringLiteral("Communication port"), 240, 840, 9, 2535, 1095);
    ComboPort =
        combo(new PortComboBox(Frame1), "ComboPort", numberedItems(QStringLiteral("COM"), 20),
              QStringLiteral("COM1"), 120, 975, 240, 300, 9);
    Combt = combo(new QComboBox(Frame1), "Combt", kCombtItems, QStringLiteral("9600"), 1200, 1215,
                  240, 330, 10.5, QStringLiteral("\u4E0D\u652F\u630143000"));
    cmdClosePort = button(Frame1, "cmdClosePort", QStringLiteral("Closed"), 240, 795, 600, 345, 9);
    cmdOpenPort = button(Frame1, "cmdOpenPort", QStringLiteral("Open"), 1440, 585, 600, 345, 9);

    Frame3 = group("Frame3", QStringLiteral("Real-time temperature"), 240, 2160, 10.5);
    TC = textBox(Frame3, "TC", 240, 1695);
    Command8 = button(Frame3, "Command8", QStringLiteral("Read"), 2160, 855);

    Frame9 = group("Frame9", QStringLiteral("Real-time Humidity"), 240, 3120, 10.5);
    RH = textBox(Frame9, "RH", 240, 1695);
    Command17 = button(Frame9, "Command17", QStringLiteral("Read"), 2160, 855);

    Frame5 = group("Frame5", QStringLiteral("Device address SET"), 240, 4080, 10.5);
    Command21 = button(Frame5, "Command21", QStringLiteral("SET"), 120, 855);
    fhGPRSaddr = textBox(Frame5, "fhGPRSaddr", 1080, 975);
    Command20 = button(Frame5, "Command20", QStringLiteral("Read"), 2160, 855);

    Frame8 = group("Frame8", QStringLiteral("Update time(S\uFF09"), 240, 5040, 10.5);
    Command16 = button(Frame8, "Command16", QStringLiteral("SET"), 120, 855);
    zhsj = textBox(Frame8, "zhsj", 1080, 975);
    Command12 = button(Frame8, "Command12", QStringLiteral("Read"), 2160, 855);

    Frame14 = group("Frame14", QStringLiteral("Device ID number"), 240, 6000, 10.5);
    ID = textBox(Frame14, "ID", 960, 1215);
    ID->setToolTip(QStringLiteral("\u4E0D\u53EF\u8BBE\u7F6E"));
    Command29 = button(Frame14, "Command29", QStringLiteral("Read"), 2280, 735);

    Frame2 =
        group("Frame2", QStringLiteral("Temp Offset Value Setting(-12.8-12.7)"), 3600, 2160, 9);
    Command3 = button(Frame2, "Command3", QStringLiteral("SET"), 120, 855);
    tadjust = textBox(Frame2, "tadjust", 1080, 855);
    Command2 = button(Frame2, "Command2", QStringLiteral("Read"), 2160, 855);

    Frame10 = group("Frame10", QStringLiteral("H Offset Value Setting(-12.8-12.7)"), 3600, 3120, 9);
    Command9 = button(Frame10, "Command9", QStringLiteral("SET"), 120, 855);
    RHJUST = textBox(Frame10, "RHJUST", 1080, 855);
    Command18 = button(Frame10, "Command18", QStringLiteral("Read"), 2160, 855);

    Frame7 = group("Frame7", QStringLiteral("Baud rate"), 3600, 4080, 10.5);
    Command6 = button(Frame7, "Command6", QStringLiteral("SET"), 120, 735);
    bt = combo(new QComboBox(Frame7), "bt", kBtItems, QStringLiteral("please choose"), 960, 1215,
               360, 330, 10.5, QStringLiteral("\u4E0D\u652F\u630143000"));
    Command7 = button(Frame7, "Command7", QStringLiteral("Read"), 2280, 735);

    Frame4 = group("Frame4", QStringLiteral("LED backlight setting"), 3600, 5040, 10.5);
    Command13 = button(Frame4, "Command13", QStringLiteral("open"), 120, 855);
    Command14 = button(Frame4, "Command14", QStringLiteral("Closed"), 1080, 855, 360, 375, 12);
    Command15 = button(Frame4, "Command15", QStringLiteral("Read"), 2040, 855);

    Frame6 = group("Frame6", QStringLiteral("LED blinking mode setting"), 3600, 6000, 9);
    LEDMS = combo(new QComboBox(Frame6), "LEDMS",
                  {QStringLiteral("\u5173\u95ED"), QStringLiteral("\u6A21\u5F0F1"),
                   QStringLiteral("\u6A21\u5F0F2")},
                  QStringLiteral("please choose"), 120, 975, 360, 300, 9,
                  QStringLiteral("Mode 1 is flashing when data is received, mode 2 is flashing "
                                 "only when correct data is received"));
    Command10 = button(Frame6, "Command10", QStringLiteral("SET"), 1200, 855);
    Command11 = button(Frame6, "Command11", QStringLiteral("Read"), 2160, 855);

    Frame11 = group("Frame11", QStringLiteral("AUTO Send Enable"), 6960, 2160, 10.5);
    Command19 = button(Frame11, "Command19", QStringLiteral("open"), 120, 855);
    Command22 = button(Frame11, "Command22", QStringLiteral("Closed"), 1080, 975, 360, 375, 10.5);
    Command23 = button(Frame11, "Command23", QStringLiteral("Read"), 2160, 855);

    Frame12 = group("Frame12", QStringLiteral("AUTO Send Protocol"), 6960, 3120, 10.5);
    Command25 = button(Frame12, "Command25", QStringLiteral("SET"), 120, 735);
    protocol = combo(new QComboBox(Frame12), "protocol",
                     {QStringLiteral("\u534F\u8BAE1"), QStringLiteral("\u534F\u8BAE2"),
                      QStringLiteral("\u534F\u8BAE3")},
                     QStringLiteral("please choose"), 960, 1215, 360, 330, 10.5,
                     QStringLiteral("Not supported 43000"));
    Command24 = button(Frame12, "Command24", QStringLiteral("Read"), 2280, 735);

    Frame13 = group("Frame13", QStringLiteral("AUTO Send time\uFF08S\uFF09"), 6960, 4080, 10.5);
    Command27 = button(Frame13, "Command27", QStringLiteral("SET"), 120, 855);
    SNEDTIME = textBox(Frame13, "SNEDTIME", 1080, 975);
    Command26 = button(Frame13, "Command26", QStringLiteral("Read"), 2160, 855);

    // Directly on the window.
    Label1 = new QLabel(QStringLiteral("Device address"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(simSun(10.5));
    place(Label1, 6240, 1200, 735, 255);
    // The caption is wider than its place: let it run on to the right
    // rather than cut it off.
    if (Label1->sizeHint().width() > Label1->width())
        Label1->resize(Label1->sizeHint().width(), Label1->height());

    addr = textBox(this, "addr", 6120, 975, 1560, 405);
    addr->setText(QStringLiteral("0"));
    addr->setFont(simSun(12));
    addr->setToolTip(QStringLiteral("\u4E3A0\u65F6\u4E3A\u5E7F\u64AD\u5730\u5740\u64CD\u4F5C\uFF0C"
                                    "\u9700\u6307\u5B9A\u8BBE\u5907\u64CD\u4F5C\u65F6\u8BF7\u8F93"
                                    "\u5165\u7AD9\u53F7"));

    Command1 = button(this, "Command1", QStringLiteral("AUTO Find"), 2880, 1335, 1200, 735);
    Command1->setToolTip(QStringLiteral("\u8BF7\u5148\u5173\u95ED\u4E32\u53E3"));
    Command4 = button(this, "Command4", QStringLiteral("STOP"), 4320, 855, 1440, 495);

    autosenden = new Lamp(this);
    autosenden->setObjectName(QStringLiteral("autosenden"));
    place(autosenden, 10200, 2520, 375, 375);
    LEDEN = new Lamp(this);
    LEDEN->setObjectName(QStringLiteral("LEDEN"));
    place(LEDEN, 6840, 5400, 375, 375);

    // Never shown: the baud search presses it to send the probe.
    Command5 = new QPushButton(QStringLiteral("Command5"), this);
    Command5->setObjectName(QStringLiteral("Command5"));
    Command5->hide();

    Timer2.setObjectName(QStringLiteral("Timer2"));
    Timer2.setInterval(300);
    Timer2.setSingleShot(false);
}

void MainWindow::connectControls() {
    connect(cmdOpenPort, &QPushButton::clicked, this, &MainWindow::cmdOpenPort_Click);
    connect(cmdClosePort, &QPushButton::clicked, this, &MainWindow::cmdClosePort_Click);

    const struct {
        QPushButton* button;
        std::string_view name;
    } reads[] = {{Command8, "Command8"},   {Command20, "Command20"}, {Command12, "Command12"},
                 {Command7, "Command7"},   {Command2, "Command2"},   {Command18, "Command18"},
                 {Command15, "Command15"}, {Command11, "Command11"}, {Command17, "Command17"},
                 {Command23, "Command23"}, {Command26, "Command26"}, {Command24, "Command24"},
                 {Command29, "Command29"}};
    for (const auto& read : reads)
        for (const ReadButton& entry : kReadButtons)
            if (entry.button == read.name)
                connect(read.button, &QPushButton::clicked, this, [this, entry, b = read.button] {
                    readRegister(b, entry.reg, entry.count, entry.pendingRead);
                });

    connect(Command21, &QPushButton::clicked, this, [this] {
        writeWholeNumber(Command21, reg::StationAddress, fhGPRSaddr, Frame5->title(), kFirstStation,
                         kLastStation);
    });
    connect(Command16, &QPushButton::clicked, this, [this] {
        writeWholeNumber(Command16, reg::UpdateTime, zhsj, Frame8->title(), 0, 65535);
    });
    connect(Command27, &QPushButton::clicked, this, [this] {
        writeWholeNumber(Command27, reg::AutoSendTime, SNEDTIME, Frame13->title(), 0, 255);
    });
    connect(Command3, &QPushButton::clicked, this,
            [this] { writeTenths(Command3, reg::TemperatureOffset, tadjust, Frame2->title()); });
    connect(Command9, &QPushButton::clicked, this,
            [this] { writeTenths(Command9, reg::HumidityOffset, RHJUST, Frame10->title()); });
    connect(Command6, &QPushButton::clicked, this,
            [this] { writeSelection(Command6, reg::BaudIndex, bt); });
    connect(Command25, &QPushButton::clicked, this,
            [this] { writeSelection(Command25, reg::AutoSendProtocol, protocol); });
    connect(Command10, &QPushButton::clicked, this, &MainWindow::Command10_Click);
    connect(Command13, &QPushButton::clicked, this,
            [this] { writeRegister(Command13, reg::LedBacklight, 0, 1); });
    connect(Command14, &QPushButton::clicked, this,
            [this] { writeRegister(Command14, reg::LedBacklight, 0, 0); });
    connect(Command19, &QPushButton::clicked, this,
            [this] { writeRegister(Command19, reg::AutoSendEnable, 0, 1); });
    connect(Command22, &QPushButton::clicked, this,
            [this] { writeRegister(Command22, reg::AutoSendEnable, 0, 0); });
    connect(Command5, &QPushButton::clicked, this, &MainWindow::SendProbe);

    connect(Command1, &QPushButton::clicked, this, &MainWindow::Command1_Click);
    connect(Command4, &QPushButton::clicked, this, &MainWindow::Command4_Click);
    connect(&Timer2, &QTimer::timeout, this, &MainWindow::Timer2_Timer);

    // The bt guard: on a click, a text change, losing focus, and a selection
    // set by the program.
    connect(bt, &QComboBox::activated, this, &MainWindow::bt_Guard);
    connect(bt, &QComboBox::currentIndexChanged, this, &MainWindow::bt_Guard);
    connect(bt, &QComboBox::editTextChanged, this, &MainWindow::bt_Guard);
    bt->installEventFilter(this);

    for (QComboBox* box : {bt, LEDMS, protocol}) {
        keepNoSelectionWhenTyped(box);
        box->lineEdit()->installEventFilter(this);
    }
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!centred_) {
        centred_ = true;
        if (QScreen* screen = this->screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
        txtMonitor->setFocus(Qt::OtherFocusReason);
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing ends the program; no search step may start after this.
    Timer2.stop();
    QWidget::closeEvent(event);
}

// ---------------------------------------------------------------------------
// Selections

void MainWindow::bt_Guard() {
    if (bt->currentIndex() == 8)
        bt->setCurrentIndex(5);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == bt || watched == bt->lineEdit()) && event->type() == QEvent::FocusOut)
        bt_Guard(); // never refuses the focus change
    if (event->type() == QEvent::KeyPress &&
        (watched == bt->lineEdit() || watched == LEDMS->lineEdit() ||
         watched == protocol->lineEdit())) {
        // Enter would pick the item whose text was typed; typed text stays
        // no selection.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::keepNoSelectionWhenTyped(QComboBox* box) {
    // Text typed by the operator is no selection, even when it spells an item.
    connect(box->lineEdit(), &QLineEdit::textEdited, this, [box](const QString& text) {
        if (box->currentIndex() == -1)
            return;
        const int cursor = box->lineEdit()->cursorPosition();
        box->setCurrentIndex(-1);
        box->setEditText(text);
        box->lineEdit()->setCursorPosition(cursor);
    });
}

void MainWindow::setSelection(QComboBox* box, int index) {
    if (index >= 0 && index < box->count()) {
        box->setCurrentIndex(index);
        return;
    }
    // The sensor holds a value the list does not have: show the number.
    box->setCurrentIndex(-1);
    box->setEditText(QString::number(index));
}

// ---------------------------------------------------------------------------
// Port

void MainWindow::SetButtonState() {
    const bool open = link.MSComm1.PortOpen();
    ComboPort->setEnabled(!open);
    cmdOpenPort->setEnabled(!open);
    cmdClosePort->setEnabled(open);
    Combt->setEnabled(!open);
}

void MainWindow::cmdOpenPort_Click() {
    ScanIndex = 5;
    const QString text = Combt->currentText();
    const auto rate = parseWholeNumber(text.toStdString(), std::numeric_limits<std::int32_t>::min(),
                                       std::numeric_limits<std::int32_t>::max());
    // Text that is no whole number goes on as it is; the port refuses it
    // with a description of what is wrong.
    link.OpenComm(ComboPort->currentText(),
                  rate.value ? QString::number(*rate.value) : text.trimmed());
}

void MainWindow::cmdClosePort_Click() {
    // Clicks still waiting for the line would find it closed.
    link.dropQueued();
    link.CloseComm(ComboPort->currentText());
}

void MainWindow::showMessage(const QString& text) {
    ++openMessages_;
    messages_->show(this, text);
    --openMessages_;
}

// ---------------------------------------------------------------------------
// The link's reports

void MainWindow::connectLink() {
    connect(&link, &SerialLink::portStateChanged, this, &MainWindow::SetButtonState);
    connect(&link, &SerialLink::openFailed, this,
            [this](const QString& portName, const QString& description) {
                showMessage(
                    QStringLiteral("Error opening serial port\r\nserial port number\uFF1A") +
                    portName + QStringLiteral("\r\n\r\n") + description);
            });
    connect(&link, &SerialLink::closeFailed, this,
            [this] { showMessage(QStringLiteral("Error closing serial port")); });
    connect(&link, &SerialLink::portLost, this, &MainWindow::showMessage);
    connect(&link, &SerialLink::aboutToWrite, this,
            [this](const Request& request) { PendingRead = request.decodeAs; });
    connect(&link, &SerialLink::requestWritten, this, [this](const Frame& frame) {
        txtMonitor->clearText();
        if (link.AllowMonitor)
            txtMonitor->addLine(sendLine(frame));
    });
    connect(&link, &SerialLink::frameReceived, this, &MainWindow::onFrameReceived);
    connect(&link, &SerialLink::queuedChanged, this, [](QObject* source, bool queued) {
        // A click waiting for the line shows as a button held down.
        if (auto* button = qobject_cast<QPushButton*>(source))
            button->setDown(queued);
    });
}

void MainWindow::onFrameReceived(const Frame& frame, FrameRole role) {
    // Only what came while a request was in flight is the monitor's.
    if (role == FrameRole::Unrequested)
        return;
    if (role == FrameRole::Reply)
        decodeReply(frame);
    if (link.AllowMonitor)
        txtMonitor->addLine(receiveLine(frame));
}

// ---------------------------------------------------------------------------
// Requests

namespace {

QString rangeHint(std::int64_t min, std::int64_t max) {
    return QStringLiteral("Enter a whole number from %1 to %2.").arg(min).arg(max);
}

QString badInput(const QString& field, const QString& text, NumberError error,
                 const QString& hint) {
    QString what;
    if (text.trimmed().isEmpty())
        what = QStringLiteral("\"%1\" is empty.").arg(field);
    else if (error == NumberError::NotANumber)
        what = QStringLiteral("\"%1\" in \"%2\" is not a number.").arg(text, field);
    else
        what = QStringLiteral("\"%1\" in \"%2\" is out of range.").arg(text, field);
    return what + QStringLiteral("\r\n") + hint + QStringLiteral("\r\nNothing was sent.");
}

} // namespace

std::optional<std::uint8_t> MainWindow::stationAddress() {
    const QString text = addr->text();
    const auto parsed = parseWholeNumber(text.toStdString(), 0, 255);
    if (!parsed.value) {
        showMessage(badInput(Label1->text(), text, parsed.error,
                             rangeHint(0, 255) + QStringLiteral(" 0 is broadcast.")));
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(*parsed.value);
}

void MainWindow::sendRequest(QObject* source, Frame frame, std::uint8_t decodeAs,
                             SerialLink::Place place) {
    txtMonitor->holdDisplay();
    link.submit({std::move(frame), decodeAs, source}, place);
    txtMonitor->releaseDisplay();
}

void MainWindow::readRegister(QObject* source, std::uint16_t reg, std::uint16_t count,
                              std::uint8_t code) {
    const auto station = stationAddress();
    if (!station)
        return;
    sendRequest(source, readRequest(*station, reg, count), code);
}

void MainWindow::writeRegister(QObject* source, std::uint16_t reg, std::uint8_t high,
                               std::uint8_t low) {
    const auto station = stationAddress();
    if (!station)
        return;
    sendRequest(source, writeRequest(*station, reg, high, low), pending::None);
}

void MainWindow::writeWholeNumber(QObject* source, std::uint16_t reg, QLineEdit* field,
                                  const QString& fieldName, std::int64_t min, std::int64_t max) {
    const QString text = field->text();
    const auto parsed = parseWholeNumber(text.toStdString(), min, max);
    if (!parsed.value) {
        showMessage(badInput(fieldName, text, parsed.error, rangeHint(min, max)));
        return;
    }
    const auto n = static_cast<std::uint16_t>(*parsed.value);
    writeRegister(source, reg, static_cast<std::uint8_t>(n >> 8),
                  static_cast<std::uint8_t>(n & 0xFF));
}

void MainWindow::writeTenths(QObject* source, std::uint16_t reg, QLineEdit* field,
                             const QString& fieldName) {
    const QString text = field->text();
    // The sensor keeps an offset in one signed byte of tenths.
    const auto parsed = parseTenths(text.toStdString(), kMinOffsetTenths, kMaxOffsetTenths);
    if (!parsed.value) {
        showMessage(badInput(fieldName, text, parsed.error,
                             QStringLiteral("Enter a number from -12.8 to 12.7.")));
        return;
    }
    writeRegister(source, reg, static_cast<std::uint8_t>(*parsed.value >> 8),
                  static_cast<std::uint8_t>(*parsed.value & 0xFF));
}

void MainWindow::writeSelection(QObject* source, std::uint16_t reg, QComboBox* box) {
    if (box->currentIndex() < 0) {
        // No failure is being handled here, so the error description is empty.
        showMessage(QStringLiteral("Please select first\r\n"));
        return;
    }
    writeRegister(source, reg, 0, static_cast<std::uint8_t>(box->currentIndex()));
}

void MainWindow::Command10_Click() {
    // PendingRead is cleared before the check: a late reply to an earlier
    // read is no longer decoded, even when nothing is sent.
    PendingRead = pending::None;
    if (LEDMS->currentIndex() < 0)
        return;
    writeRegister(Command10, reg::LedBlinkMode, 0,
                  static_cast<std::uint8_t>(LEDMS->currentIndex()));
}

void MainWindow::SendProbe() {
    // A search step has 300 ms: its probe does not wait behind clicks.
    sendRequest(Command5, probeRequest(), pending::Probe, SerialLink::Place::AheadOfQueue);
}

// ---------------------------------------------------------------------------
// Replies

void MainWindow::byte_to_Integer(float& Nums, std::uint8_t a, std::uint8_t B) {
    Nums = velmor::byte_to_Integer(a, B);
}

void MainWindow::decodeReply(std::span<const std::uint8_t> frame) {
    const ReplyEffects effects = velmor::decodeReply(PendingRead, frame);
    auto text = [](QLineEdit* box, const std::optional<std::string>& value) {
        if (value)
            box->setText(QString::fromStdString(*value));
    };
    text(TC, effects.TC);
    text(fhGPRSaddr, effects.fhGPRSaddr);
    if (effects.bt)
        setSelection(bt, *effects.bt);
    text(tadjust, effects.tadjust);
    text(RH, effects.RH);
    text(zhsj, effects.zhsj);
    text(RHJUST, effects.RHJUST);
    text(SNEDTIME, effects.SNEDTIME);
    text(ID, effects.ID);
    if (effects.LEDEN)
        LEDEN->setPackedColor(*effects.LEDEN);
    if (effects.LEDMS)
        setSelection(LEDMS, *effects.LEDMS);
    if (effects.autosenden)
        autosenden->setPackedColor(*effects.autosenden);
    if (effects.protocol)
        setSelection(protocol, *effects.protocol);
    if (effects.stopSearch)
        Timer2.stop();
}

// ---------------------------------------------------------------------------
// Baud search

void MainWindow::Command1_Click() {
    TC->setText(QStringLiteral(" "));
    bt->setCurrentIndex(0);
    tadjust->setText(QStringLiteral(" "));
    fhGPRSaddr->setText(QStringLiteral(" "));
    Timer2.start();
    ScanIndex = 0;
    const std::int32_t rate = ScanBauds.empty() ? 0 : ScanBauds[ScanIndex];
    link.OpenComm(ComboPort->currentText(), QString::number(rate));
    SendProbe();
    txtMonitor->addLine(firstSearchLine(rate));
}

void MainWindow::Timer2_Timer() {
    // While a message box is open the search holds still: it goes on when
    // the operator has pressed OK, so boxes never pile up.
    if (openMessages_ > 0)
        return;
    const std::size_t last = ScanBauds.empty() ? 0 : ScanBauds.size() - 1;
    if (ScanIndex >= last) {
        Timer2.stop();
        showMessage(QStringLiteral("Not found\r\nPlease make sure that the hardware connection is "
                                   "normal\r\n"));
        return;
    }
    link.CloseComm(ComboPort->currentText());
    ScanIndex = static_cast<std::uint8_t>(ScanIndex + 1);
    const std::int32_t rate = ScanBauds[ScanIndex];
    link.OpenComm(ComboPort->currentText(), QString::number(rate));
    SendProbe();
    txtMonitor->addLine(laterSearchLine(rate));
}

void MainWindow::Command4_Click() {
    Timer2.stop();
}

} // namespace velmor
