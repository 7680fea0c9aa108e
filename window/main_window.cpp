#include "window/main_window.h"

#include "record/bench_record.h"
#include "sensor/value_text.h"
#include "window/accessibility.h"
#include "window/monitor_lines.h"
#include "window/window_font.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <limits>

namespace velmor {

void PortComboBox::showPopup() {
    // Each item's tool tip names the device its COM number stands for now,
    // as the system names it; read again at every opening, so that an
    // adapter plugged in since is there.
    const QList<SerialDevice> present = presentSerialDevices();
    for (int i = 0; i < count(); ++i) {
        const std::optional<SerialDevice> device = deviceForPort(i + 1, present);
        setItemData(i,
                    device ? describePort(*device)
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
    loadStandInWhereNeeded();
    buildControls();
    connectControls();
    connectLink();
    main_Load();
    installBenchRecord();
    installAccessibility(*this);
}

void MainWindow::installBenchRecord() {
    auto* host = new RecordHost(*this, link, *txtMonitor);
    host->searching = [this] { return search.Timer2.isActive(); };
    host->stationText = [this] { return addr->text(); };
    host->setStationText = [this](const QString& text) { addr->setText(text); };
    host->showMessage = [this](const QString& text) { showMessage(text); };
    host->portName = [this] { return ComboPort->currentText().trimmed(); };
    host->showRate = [this](std::int64_t rate) { showRate(rate); };
    host->settingsText = [this] { return settingsText(); };
    connect(this, &MainWindow::searchRateTried, host, &RecordHost::searchRateTried);
    new BenchRecord(*host);
}

MainWindow::~MainWindow() {
    search.Timer2.stop();
}

void MainWindow::main_Load() {
    // The rates the sensor can be set to, slowest first.
    search.ScanBauds.assign(kSensorRates.begin(), kSensorRates.end());
    SetButtonState();
}

void MainWindow::connectControls() {
    connect(cmdOpenPort, &QPushButton::clicked, this, &MainWindow::cmdOpenPort_Click);
    connect(cmdClosePort, &QPushButton::clicked, this, &MainWindow::cmdClosePort_Click);

    connectRegisterButtons();

    connect(Command1, &QPushButton::clicked, this, [this] { search.Command1_Click(); });
    connect(Command4, &QPushButton::clicked, this, [this] { search.Command4_Click(); });

    // The bt guard: on a click, a text change, losing focus, and a selection
    // set by the program.
    connect(bt, &QComboBox::activated, this, &MainWindow::bt_Guard);
    connect(bt, &QComboBox::currentIndexChanged, this, &MainWindow::bt_Guard);
    connect(bt, &QComboBox::editTextChanged, this, &MainWindow::bt_Guard);
    bt->installEventFilter(this);

    // The box is narrow: a long name typed into it (a device path, a
    // network address) is whole in its tool tip.
    connect(ComboPort, &QComboBox::editTextChanged, this, [this](const QString& text) {
        ComboPort->setToolTip(text.trimmed().size() > 5 ? text.trimmed() : QString());
    });

    // Boxes filled from another station no longer stand for this one.
    connect(addr, &QLineEdit::textChanged, this, [this](const QString& text) {
        const auto station = parseWholeNumber(text.toStdString(), 0, 255).value;
        freshness_.addressIs(station ? std::optional<std::uint8_t>(*station) : std::nullopt);
    });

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
    search.Timer2.stop();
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
    // While a connection is being made Closed gives it up.
    const bool open = link.MSComm1.PortOpen() || link.MSComm1.connecting();
    ComboPort->setEnabled(!open);
    cmdOpenPort->setEnabled(!open);
    cmdClosePort->setEnabled(open);
    Combt->setEnabled(!open);
    // A serial server or gateway that keeps its own rate: the box's choice
    // goes nowhere, and its tip says so while the port is open.
    Combt->setToolTip(open && !link.MSComm1.setsRate()
                          ? QStringLiteral("%1 runs at the rate set on the server: this box has "
                                           "no effect there.")
                                .arg(link.MSComm1.openDevice())
                          : QString());
}

void MainWindow::cmdOpenPort_Click() {
    search.ScanIndex = 5;
    const QString text = Combt->currentText();
    const auto rate = parseWholeNumber(text.toStdString(), std::numeric_limits<std::int32_t>::min(),
                                       std::numeric_limits<std::int32_t>::max());
    // Text that is no whole number goes on as it is; the port refuses it
    // with a description of what is wrong.
    link.OpenComm(ComboPort->currentText(),
                  rate.value ? QString::number(*rate.value) : text.trimmed());
}

QString MainWindow::settingsText() const {
    // Each writable value but the address and the rate (given one sensor at
    // a time, never to a batch), in the table's order, as its box holds it.
    QString text;
    for (const Field& field : writableFields()) {
        if (field.reg == reg::StationAddress || field.reg == reg::BaudIndex)
            continue;
        const QWidget* box = nullptr;
        for (const RegisterEntry& entry : kRegisterMap)
            if (entry.reg == field.reg)
                box = shownIn(entry.value);
        QString words;
        if (const auto* line = qobject_cast<const QLineEdit*>(box)) {
            words = line->text().trimmed();
        } else if (const auto* list = qobject_cast<const QComboBox*>(box)) {
            // An item picked is its choice; text typed is taken as it is.
            const int index = list->currentIndex();
            for (const Choice& choice : field.choices)
                if (index >= 0 && choice.value == index)
                    words = QString::fromUtf8(choice.word.data(),
                                              static_cast<qsizetype>(choice.word.size()));
            // "please choose", the list's text until a value is read or
            // picked, is no setting.
            if (index < 0 && list->currentText() != QStringLiteral("please choose"))
                words = list->currentText().trimmed();
        } else if (box) {
            // A lamp: on or off once read.
            const QString state = lampStateText(box);
            if (state.endsWith(QStringLiteral(": on")))
                words = QStringLiteral("on");
            else if (state.endsWith(QStringLiteral(": off")))
                words = QStringLiteral("off");
        }
        if (!words.isEmpty())
            text +=
                QString::fromUtf8(field.name.data(), static_cast<qsizetype>(field.name.size())) +
                QLatin1Char(' ') + words + QLatin1Char('\n');
    }
    return text;
}

void MainWindow::showRate(std::int64_t rate) {
    const QString text = QString::number(rate);
    const int item = Combt->findText(text);
    if (item >= 0) {
        Combt->setCurrentIndex(item);
    } else {
        Combt->setCurrentIndex(-1);
        Combt->setEditText(text);
    }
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

bool MainWindow::ask(const QString& text) {
    ++openMessages_;
    const bool yes = messages_->ask(this, text);
    --openMessages_;
    return yes;
}

// ---------------------------------------------------------------------------
// The link's reports

void MainWindow::connectLink() {
    connect(&link, &SerialLink::portStateChanged, this, &MainWindow::SetButtonState);
    connect(&link, &SerialLink::portStateChanged, this, [this] {
        // What answered before belongs to another opening (another rate,
        // perhaps another line).
        const bool open = link.MSComm1.PortOpen();
        if (open && !portWasOpen_)
            stationsHeard_.clear();
        portWasOpen_ = open;
    });
    connect(&link, &SerialLink::openFailed, this,
            [this](const QString& portName, const QString& description) {
                showMessage(
                    QStringLiteral("Error opening serial port\r\nserial port number\uFF1A") +
                    portName + QStringLiteral("\r\n\r\n") + description);
            });
    connect(&link, &SerialLink::closeFailed, this,
            [this] { showMessage(QStringLiteral("Error closing serial port")); });
    connect(&link, &SerialLink::portLost, this, &MainWindow::showMessage);
    // A latency timer that could not be lowered costs every answer: said
    // in the monitor until the first request.
    connect(&link.MSComm1, &SerialPortService::latencyNoted, this,
            [this](const QString& words, bool lowered) {
                if (!lowered)
                    txtMonitor->addLine(words + QStringLiteral("\r\n"));
            });
    connect(&link, &SerialLink::aboutToWrite, this,
            [this](const Request& request) { PendingRead = request.decodeAs; });
    connect(&link, &SerialLink::requestWritten, this, [this](const Frame& frame) {
        txtMonitor->clearText();
        if (link.AllowMonitor)
            txtMonitor->addLine(sendLine(link.onTheWire(frame, true)));
    });
    connect(&link, &SerialLink::frameReceived, this, &MainWindow::onFrameReceived);
    connect(&link.MSComm1, &SerialPortService::notTaken, this,
            [this](const std::vector<std::uint8_t>& bytes, const QString& what) {
                if (link.AllowMonitor)
                    txtMonitor->addLine(notTakenLine(bytes, what));
            });
    connect(&link, &SerialLink::expired, this, [this](const Frame& request) {
        if (!link.AllowMonitor)
            return;
        // Half a frame the transport holds is what came instead.
        if (const std::optional<serial::NotTaken> held = link.MSComm1.unfinished())
            txtMonitor->addLine(notTakenLine(held->bytes, QString::fromStdString(held->words())));
        txtMonitor->addLine(noAnswerLine(link.responseTimeoutMs(answerLength(request))));
    });
    connect(&link, &SerialLink::damagedReceived, this, [this](const Frame& bytes, bool) {
        if (link.AllowMonitor)
            txtMonitor->addLine(damagedLine(bytes));
    });
    connect(&link, &SerialLink::broadcastAnswered, this, &MainWindow::onBroadcastAnswered);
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
    // Only the answer is decoded, by the request that asked for it (see
    // sendRequest): never another station's answer to a broadcast, nor a
    // late answer, which may be taken for another request's.
    heardFrom(frame, role);
    if (link.AllowMonitor)
        txtMonitor->addLine(role == FrameRole::Late ? lateLine(frame)
                                                    : receiveLine(link.onTheWire(frame, false)));
}

void MainWindow::heardFrom(const Frame& frame, FrameRole role) {
    if (role != FrameRole::Reply && role != FrameRole::Exception &&
        role != FrameRole::AnotherAnswer && role != FrameRole::OtherStation)
        return;
    std::uint8_t station = frame[0];
    const Frame& request = link.lastRequest();
    // A sensor whose address was set answers at its new address from now on.
    const bool refused = frame.size() > 1 && (frame[1] & function::ExceptionBit);
    if (!refused && role != FrameRole::OtherStation && request.size() >= 6 &&
        request[1] == function::WriteSingleRegister && wordAt(request, 2) == reg::StationAddress)
        station = request[5];
    if (station == kBroadcast)
        return;
    if (station != frame[0])
        std::erase(stationsHeard_, frame[0]);
    const auto at = std::lower_bound(stationsHeard_.begin(), stationsHeard_.end(), station);
    if (at == stationsHeard_.end() || *at != station)
        stationsHeard_.insert(at, station);
}

void MainWindow::onBroadcastAnswered(const Frame& request,
                                     const std::vector<std::uint8_t>& stations) {
    if (stations.size() > 1 && request == withChecksum(probeRequest()) && link.AllowMonitor)
        txtMonitor->addLine(severalStationsLine(stations));
}

} // namespace velmor
