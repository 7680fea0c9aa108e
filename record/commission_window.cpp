/*
 * Builds the Commission window: a station list, record file and certificate buttons shared by
 * three tabs that give addresses, apply a profile and calibrate. The start methods check the
 * input, turn the widgets' values into a plan and hand it to the CommissionJob, which answers with
 * an empty string or the reason it did not start. From then on the job reports through signals,
 * and the connections made in the constructor write them into the status label, the list and the
 * two tables. The tables are input as well as output: references typed per sensor are read back
 * from the calibration table's cells. Profiles are parsed when they are loaded, and a profile with
 * errors is kept and shown but refused by Apply.
 */
#include "record/commission_window.h"

#include "commission/calibration.h"
#include "record/certificate.h"
#include "record/record_files.h"
#include "record/record_host.h"
#include "sensor/register_map.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace velmor {

namespace {

// Reads the std::string as UTF-8, so the degree sign and the like in the commissioning texts
// arrive whole.
QString words(const std::string& text) {
    return QString::fromStdString(text);
}

// The parent owns the button. The object name goes through Latin-1, so keep it plain ASCII; the
// accessible name may hold any text.
QPushButton* button(QWidget* parent, const QString& caption, const char* name,
                    const QString& accessible) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setAccessibleName(accessible);
    return b;
}

// Makes a table with no rows and as many columns as there are heads. Whether cells can be edited
// is left to the caller, which sets the edit triggers for its own table.
QTableWidget* table(QWidget* parent, const char* name, const QString& accessible,
                    const QStringList& heads) {
    auto* t = new QTableWidget(0, static_cast<int>(heads.size()), parent);
    t->setObjectName(QLatin1String(name));
    t->setAccessibleName(accessible);
    t->setHorizontalHeaderLabels(heads);
    t->verticalHeader()->hide();
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->horizontalHeader()->setStretchLastSection(true);
    t->setTabKeyNavigation(false); // Tab goes on to the next control
    return t;
}

// The Documents folder, or the home folder when the platform names no Documents folder or names
// one that does not exist, so a dialog opens somewhere real.
QString folderForFiles() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return documents.isEmpty() || !QDir(documents).exists() ? QDir::homePath() : documents;
}

} // namespace

// Qt::Window makes this a window of its own even when it has a parent. The host and the job are
// held by reference, so both must outlive it. The pages are built before the job's signals are
// connected, because the handlers write straight into widgets the pages create.
CommissionWindow::CommissionWindow(RecordHost& host, CommissionJob& job, QWidget* parent)
    : QWidget(parent, Qt::Window), host_(host), job_(job) {
    setObjectName(QStringLiteral("commissionWindow"));
    setWindowTitle(QStringLiteral("Commission"));
    resize(820, 560);

    recordFile_ = button(this, QStringLiteral("Record file\u2026"), "commissionRecordFile",
                         QStringLiteral("Record file: the file every sensor's record is "
                                        "appended to (.csv or .jsonl)"));
    recordLabel_ = new QLabel(QStringLiteral("No record file: records are kept for the "
                                             "certificate only"),
                              this);
    recordLabel_->setObjectName(QStringLiteral("commissionRecordLabel"));
    certificate_ = button(this, QStringLiteral("Save certificate\u2026"), "commissionCertificate",
                          QStringLiteral("Save certificate: a PDF of this session's "
                                         "records, one page per sensor"));
    auto* stationsLabel = new QLabel(QStringLiteral("S&tations"), this);
    stations_ = new QLineEdit(this);
    stations_->setObjectName(QStringLiteral("commissionStations"));
    stations_->setPlaceholderText(QStringLiteral("11-20 or 11,12,15"));
    stations_->setAccessibleName(
        QStringLiteral("Stations the profile is applied to and the calibration reads, e.g. "
                       "11-20 or 11,12,15"));
    stationsLabel->setBuddy(stations_);

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("commissionTabs"));
    tabs_->setAccessibleName(QStringLiteral("Commission steps: addresses, profile, calibration"));
    tabs_->addTab(addressesPage(), QStringLiteral("&Addresses"));
    tabs_->addTab(profilePage(), QStringLiteral("&Profile"));
    tabs_->addTab(calibrationPage(), QStringLiteral("&Calibration"));

    status_ = new QLabel(QStringLiteral("Nothing runs"), this);
    status_->setObjectName(QStringLiteral("commissionStatus"));
    status_->setWordWrap(true);
    status_->setAccessibleName(QStringLiteral("Status of the commissioning job"));

    auto* top = new QHBoxLayout;
    top->addWidget(recordFile_);
    top->addWidget(recordLabel_, 1);
    top->addWidget(certificate_);
    auto* stationsRow = new QHBoxLayout;
    stationsRow->addWidget(stationsLabel);
    stationsRow->addWidget(stations_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(stationsRow);
    layout->addWidget(tabs_, 1);
    layout->addWidget(status_);

    connect(recordFile_, &QPushButton::clicked, this, &CommissionWindow::chooseRecordFile);
    connect(certificate_, &QPushButton::clicked, this, &CommissionWindow::chooseCertificate);
    connect(stations_, &QLineEdit::textChanged, this, &CommissionWindow::stationsEdited);
    connect(&job, &CommissionJob::statusChanged, status_, &QLabel::setText);
    connect(&job, &CommissionJob::runningChanged, this, &CommissionWindow::runningChanged);
    connect(&job, &CommissionJob::happened, this,
            [this](const QString& line) { happened_->addItem(line); });
    connect(&job, &CommissionJob::stationResult, this,
            [this](int station, const QString& result, const QString& failed) {
                // The signal does not say which job it belongs to, so the job's current kind picks
                // the table: Apply goes to the profile's table, anything else to the
                // calibration's. This holds only while the kind is still set when a result is
                // told.
                QTableWidget* t =
                    job_.kind() == CommissionJob::Kind::Apply ? applyTable_ : calibrationTable_;
                int row = rowOf(t, station);
                // A station without a row gets one at the end, so its result is shown even if the
                // table was not built for it.
                if (row < 0) {
                    row = t->rowCount();
                    t->insertRow(row);
                    setCell(t, row, 0, QString::number(station));
                }
                const QString text =
                    failed.isEmpty() ? result : result + QStringLiteral(": ") + failed;
                // The profile's table has a column for what failed; the calibration's has none, so
                // there the reason goes into the tooltip of the Result cell. That has to come
                // after setCell, which sets the tooltip to the bare result.
                setCell(t, row, t == applyTable_ ? 1 : Result, result);
                if (t == applyTable_)
                    setCell(t, row, 2, failed);
                else
                    t->item(row, Result)->setToolTip(text);
            });
    connect(&job, &CommissionJob::readingTaken, this,
            [this](int station, int tenths, int readings, bool stable, bool after) {
                const int row = rowOf(calibrationTable_, station);
                if (row < 0)
                    return;
                // Readings arrive in tenths, and the arithmetic stays in whole tenths until the
                // text is made, so no rounding creeps into the difference.
                setCell(calibrationTable_, row, Reading, words(commission::tenthsText(tenths)));
                const QTableWidgetItem* ref = calibrationTable_->item(row, Reference);
                const commission::References r =
                    commission::parseReferences(ref ? ref->text().toStdString() : std::string());
                // The reference comes from the one box or from this row's cell, whichever mode is
                // chosen. A text that gives no single value leaves it unset, and the Difference
                // cell is then left as it was. Example: a reading of 231 against a reference of
                // 234 gives -3, that is 0.3 below the reference.
                const std::optional<int> reference =
                    oneReference_->isChecked()
                        ? commission::parseReferences(reference_->text().toStdString()).all
                        : r.all;
                if (reference)
                    setCell(calibrationTable_, row, Difference,
                            words(commission::tenthsText(tenths - *reference)));
                // Gives for instance "not yet (1 reading)" and later "yes (5 readings after the
                // new offset)". The arg calls bind to the bracketed part only, before it is joined
                // to the yes or not yet.
                setCell(calibrationTable_, row, Stable,
                        (stable ? QStringLiteral("yes") : QStringLiteral("not yet")) +
                            QStringLiteral(" (%1 reading%2%3)")
                                .arg(readings)
                                .arg(readings == 1 ? QString() : QStringLiteral("s"))
                                .arg(after ? QStringLiteral(" after the new offset") : QString()));
            });
    // Unlike a result, a new offset for a station without a row is dropped; no row is made for it.
    connect(&job, &CommissionJob::newOffsetFound, this, [this](int station, int tenths) {
        const int row = rowOf(calibrationTable_, station);
        if (row >= 0)
            setCell(calibrationTable_, row, NewOffset, words(commission::tenthsText(tenths)));
    });
    // Sets the idle state of the controls by the same path a job's end takes. It must come last,
    // as it touches widgets from all three pages.
    runningChanged(false);
}

// Builds the page that gives addresses; startAssign reads its three inputs when Start is clicked.
// The page owns its widgets, and the members are only pointers into it.
QWidget* CommissionWindow::addressesPage() {
    auto* page = new QWidget(this);
    first_ = new QSpinBox(page);
    first_->setObjectName(QStringLiteral("commissionFirst"));
    first_->setRange(1, static_cast<int>(kLastStation));
    first_->setValue(11);
    first_->setAccessibleName(QStringLiteral("First address, the one the first sensor is given"));
    count_ = new QSpinBox(page);
    count_->setObjectName(QStringLiteral("commissionCount"));
    // The range must start at 0: a spin box shows its special text in place of its minimum, so 0
    // reads "until stopped". With a minimum of 1 that text would stand for one sensor.
    count_->setRange(0, static_cast<int>(kLastStation));
    count_->setSpecialValueText(QStringLiteral("until stopped"));
    count_->setAccessibleName(
        QStringLiteral("Count, how many sensors are given an address (0: until stopped)"));
    rate_ = new QComboBox(page);
    rate_->setObjectName(QStringLiteral("commissionRate"));
    // The item's data, not its text, is what startAssign reads. 0 stands for no new rate.
    rate_->addItem(QStringLiteral("none"), 0);
    // Only rates a sensor can be set to are offered. The number is parsed from the word itself, so
    // "9600" carries 9600; a word that is no number would carry 0 and act like "none". The word's
    // size is passed along because its data need not end in a null.
    for (const Choice& c : kBaudChoices)
        if (c.settable)
            rate_->addItem(words(std::string(c.word)),
                           QString::fromUtf8(c.word.data(), c.word.size()).toUInt());
    rate_->setAccessibleName(
        QStringLiteral("New rate each sensor is given (none: it keeps the rate it has)"));
    start_ = button(page, QStringLiteral("Start"), "commissionStart",
                    QStringLiteral("Start giving addresses, one sensor at a time"));
    stop_ = button(page, QStringLiteral("Stop"), "commissionStop",
                   QStringLiteral("Stop giving addresses"));
    happened_ = new QListWidget(page);
    happened_->setObjectName(QStringLiteral("commissionHappened"));
    happened_->setAccessibleName(QStringLiteral("What happened to each sensor"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&First address"), first_);
    form->addRow(QStringLiteral("C&ount"), count_);
    form->addRow(QStringLiteral("New &rate"), rate_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(start_);
    buttons->addWidget(stop_);
    buttons->addStretch(1);
    auto* hint = new QLabel(QStringLiteral("Plug in one sensor at a time at the port chosen in "
                                           "the main window; the next one once this says "
                                           "\"done: unplug it and plug in the next\"."),
                            page);
    hint->setWordWrap(true);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(hint);
    layout->addWidget(happened_, 1);

    connect(start_, &QPushButton::clicked, this, &CommissionWindow::startAssign);
    // The lambda drops the click's bool and lets stop use its default reason. The buttons do not
    // change here but when runningChanged arrives, since the job first finishes the request in
    // flight.
    connect(stop_, &QPushButton::clicked, &job_, [this] { job_.stop(); });
    return page;
}

// Builds the profile page. The view is read-only and shows the text as it was loaded; what Apply
// sends is the parsed profile_, so a file changed on disk has to be loaded again to take effect.
QWidget* CommissionWindow::profilePage() {
    auto* page = new QWidget(this);
    loadProfile_ = button(page, QStringLiteral("Load profile\u2026"), "commissionLoadProfile",
                          QStringLiteral("Load profile: a text file of settings, one a "
                                         "line in the words of velmor set"));
    saveProfile_ = button(page, QStringLiteral("Save profile\u2026"), "commissionSaveProfile",
                          QStringLiteral("Save profile: the settings of the main "
                                         "window's value boxes as a profile"));
    apply_ = button(page, QStringLiteral("Apply"), "commissionApply",
                    QStringLiteral("Apply the profile to every station in turn"));
    stopApply_ = button(page, QStringLiteral("Stop"), "commissionStopApply",
                        QStringLiteral("Stop applying the profile"));
    profileView_ = new QPlainTextEdit(page);
    profileView_->setObjectName(QStringLiteral("commissionProfileView"));
    profileView_->setReadOnly(true);
    profileView_->setTabChangesFocus(true);
    profileView_->setPlaceholderText(QStringLiteral("No profile loaded"));
    profileView_->setAccessibleName(QStringLiteral("Profile loaded, as its file holds it"));
    applyTable_ =
        table(page, "commissionApplyTable", QStringLiteral("Stations the profile was applied to"),
              {QStringLiteral("Station"), QStringLiteral("Result"), QStringLiteral("What failed")});
    applyTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(loadProfile_);
    buttons->addWidget(saveProfile_);
    buttons->addStretch(1);
    buttons->addWidget(apply_);
    buttons->addWidget(stopApply_);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(buttons);
    layout->addWidget(profileView_, 1);
    layout->addWidget(applyTable_, 2);

    connect(loadProfile_, &QPushButton::clicked, this, &CommissionWindow::chooseProfile);
    connect(saveProfile_, &QPushButton::clicked, this, &CommissionWindow::chooseProfileSave);
    connect(apply_, &QPushButton::clicked, this, &CommissionWindow::startApply);
    connect(stopApply_, &QPushButton::clicked, &job_, [this] { job_.stop(); });
    return page;
}

// Builds the calibration page, whose table both shows progress and, in the per sensor mode, takes
// the references.
QWidget* CommissionWindow::calibrationPage() {
    auto* page = new QWidget(this);
    quantity_ = new QComboBox(page);
    quantity_->setObjectName(QStringLiteral("commissionQuantity"));
    // The order matters: startCalibrate takes index 1 as humidity and any other as temperature. A
    // quantity added or moved here needs a change there too.
    quantity_->addItem(QStringLiteral("temperature"));
    quantity_->addItem(QStringLiteral("humidity"));
    quantity_->setAccessibleName(QStringLiteral("Quantity calibrated: temperature or humidity"));
    oneReference_ = new QRadioButton(QStringLiteral("One &reference for all"), page);
    oneReference_->setObjectName(QStringLiteral("commissionOneReference"));
    oneReference_->setAccessibleName(QStringLiteral(
        "One reference for all: the same value for every sensor (a climate chamber)"));
    // Checked before the toggled signal is connected below, which is fine because the reference
    // box starts out enabled and so already matches this mode.
    oneReference_->setChecked(true);
    perSensor_ = new QRadioButton(QStringLiteral("Reference &per sensor"), page);
    perSensor_->setObjectName(QStringLiteral("commissionPerSensor"));
    perSensor_->setAccessibleName(
        QStringLiteral("Reference per sensor: typed in the table's Reference cell"));
    // The group is exclusive, so checking one button unchecks the other. That is why the rest of
    // the code asks only whether oneReference_ is checked.
    auto* group = new QButtonGroup(page);
    group->addButton(oneReference_);
    group->addButton(perSensor_);
    reference_ = new QLineEdit(page);
    reference_->setObjectName(QStringLiteral("commissionReference"));
    reference_->setPlaceholderText(QStringLiteral("23.4"));
    reference_->setAccessibleName(
        QStringLiteral("Reference value for all sensors, in \u00B0C or %RH"));
    calibrate_ = button(page, QStringLiteral("Calibrate"), "commissionCalibrate",
                        QStringLiteral("Calibrate each station against its reference"));
    stopCalibrate_ = button(page, QStringLiteral("Stop"), "commissionStopCalibrate",
                            QStringLiteral("Stop the calibration"));
    calibrationTable_ = table(
        page, "commissionCalibrationTable", QStringLiteral("Stations calibrated, one row each"),
        {QStringLiteral("Station"), QStringLiteral("Reading"), QStringLiteral("Reference"),
         QStringLiteral("Difference"), QStringLiteral("Stable"), QStringLiteral("New offset"),
         QStringLiteral("Result")});
    // All triggers are on, so the flags of each item decide what can be typed in. setCell takes
    // the editable flag off everything but the Reference column.
    calibrationTable_->setEditTriggers(QAbstractItemView::AllEditTriggers);

    auto* quantityLabel = new QLabel(QStringLiteral("&Quantity"), page);
    quantityLabel->setBuddy(quantity_);
    auto* referenceRow = new QHBoxLayout;
    referenceRow->addWidget(quantityLabel);
    referenceRow->addWidget(quantity_);
    referenceRow->addSpacing(16);
    referenceRow->addWidget(oneReference_);
    referenceRow->addWidget(reference_);
    referenceRow->addWidget(perSensor_);
    referenceRow->addStretch(1);
    referenceRow->addWidget(calibrate_);
    referenceRow->addWidget(stopCalibrate_);
    // The limits come from the calibration's own constants, so the hint follows them if they
    // change. By the rule it states, an old offset of 0.2 with a reference of 23.4 and a reading
    // of 23.1 gives a new offset of 0.5.
    auto* hint = new QLabel(
        QStringLiteral("Each station is read until stable: the last %1 readings within 0.1, "
                       "the sensor's update time apart (at least 1 s), at most %2 readings. The "
                       "new offset is the old one + reference \u2212 reading; after it is "
                       "written the station must read within 0.1 of the reference.")
            .arg(commission::kStableReadings)
            .arg(commission::kMaxReadings),
        page);
    hint->setWordWrap(true);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(referenceRow);
    layout->addWidget(hint);
    layout->addWidget(calibrationTable_, 1);

    connect(calibrate_, &QPushButton::clicked, this, &CommissionWindow::startCalibrate);
    connect(stopCalibrate_, &QPushButton::clicked, &job_, [this] { job_.stop(); });
    // The signal's bool goes straight into setEnabled, so the box for the common reference is
    // greyed out while references are typed per sensor.
    connect(oneReference_, &QRadioButton::toggled, reference_, &QLineEdit::setEnabled);
    return page;
}

// ---------------------------------------------------------------------------

void CommissionWindow::refused(const QString& why) {
    // Says a refusal twice, in this window's status line and through the host. The status line
    // keeps it only until the job's next status or another message replaces it.
    status_->setText(why);
    host_.showMessage(why);
}

// Switches the controls between idle and running. Inputs are locked during a job so that the rows
// its signals are matched to stay put: an edit of the stations would rebuild both tables. The
// buttons for saving a profile and a certificate are left out and stay usable.
void CommissionWindow::runningChanged(bool running) {
    for (QPushButton* b : {start_, apply_, calibrate_})
        b->setEnabled(!running);
    for (QPushButton* b : {stop_, stopApply_, stopCalibrate_})
        b->setEnabled(running);
    for (QWidget* w :
         std::initializer_list<QWidget*>{first_, count_, rate_, stations_, loadProfile_, quantity_,
                                         oneReference_, perSensor_, reference_, recordFile_})
        w->setEnabled(!running);
    // Must follow the loop, which enables the reference box whenever no job runs. In the per
    // sensor mode this line turns it off again.
    reference_->setEnabled(!running && oneReference_->isChecked());
}

// Finds a station by comparing the text of column 0, which holds the station in both tables, with
// the plain decimal number. Returns -1 when there is no such row, so callers have to test before
// using the result.
int CommissionWindow::rowOf(const QTableWidget* t, int station) const {
    for (int row = 0; row < t->rowCount(); ++row)
        if (const QTableWidgetItem* item = t->item(row, 0);
            item && item->text() == QString::number(station))
            return row;
    return -1;
}

// Writes a cell, making its item on first use. The editable flag is settled only then, and later
// calls change just the text and the tooltip. The table takes ownership of the item.
void CommissionWindow::setCell(QTableWidget* t, int row, int column, const QString& text) {
    QTableWidgetItem* item = t->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        // Only the calibration's reference is typed in.
        if (!(t == calibrationTable_ && column == Reference))
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        t->setItem(row, column, item);
    }
    item->setText(text);
    // A cell narrower than its words ("yes (5 readings after the new offset)",
    // what failed) shows them whole on hover.
    item->setToolTip(text);
}

// Parses the station box for a job about to start. On nullopt the refusal has already been told,
// so callers just return.
std::optional<std::vector<std::uint8_t>> CommissionWindow::stations() {
    const std::string text = stations_->text().trimmed().toStdString();
    const auto list = commission::parseStationList(text);
    if (!list) {
        refused(QStringLiteral("Stations \"%1\" is not a list of stations. %2 Nothing was sent.")
                    .arg(stations_->text().trimmed(), words(commission::stationListHint())));
        return std::nullopt;
    }
    return list;
}

// Rebuilds both tables from the station box, at each edit and also from the start methods. A text
// that does not parse, such as a half typed one, leaves the tables untouched.
void CommissionWindow::stationsEdited() {
    const auto list = commission::parseStationList(stations_->text().trimmed().toStdString());
    if (!list)
        return;
    // Typed references are saved by station number before the rows go, since clearing the rows
    // deletes their items. Changing 11,12 to 12,13 keeps station 12's reference, now in the first
    // row, while 11's is lost with its row.
    std::map<int, QString> typed;
    for (int row = 0; row < calibrationTable_->rowCount(); ++row)
        if (const QTableWidgetItem* s = calibrationTable_->item(row, Station))
            if (const QTableWidgetItem* r = calibrationTable_->item(row, Reference))
                typed[s->text().toInt()] = r->text();
    calibrationTable_->setRowCount(0);
    applyTable_->setRowCount(0);
    for (const std::uint8_t station : *list) {
        for (QTableWidget* t : {calibrationTable_, applyTable_}) {
            const int row = t->rowCount();
            t->insertRow(row);
            // Every cell gets an item, even an empty one. Qt treats a cell without an item as
            // editable, so without this loop a user could type into Reading or Result.
            for (int c = 0; c < t->columnCount(); ++c)
                setCell(t, row, c, QString());
            setCell(t, row, 0, QString::number(station));
        }
        // The station's row was just appended, so it is the last one.
        if (const auto it = typed.find(station); it != typed.end())
            setCell(calibrationTable_, calibrationTable_->rowCount() - 1, Reference, it->second);
    }
}

// ---------------------------------------------------------------------------
// Jobs

void CommissionWindow::startAssign() {
    CommissionJob::AssignPlan plan;
    plan.first = first_->value();
    plan.count = count_->value();
    // A rate of 0, the "none" entry, leaves plan.rate unset, and the sensor then keeps the rate it
    // was found at.
    if (const uint rate = rate_->currentData().toUInt(); rate > 0)
        plan.rate = rate;
    // Cleared before the start so that lines told during startAssign are not wiped. The old lines
    // also go when the job then refuses to start.
    happened_->clear();
    if (const QString why = job_.startAssign(plan); !why.isEmpty())
        refused(why);
}

// Checks the profile first, then the stations, and only then asks the job, so a refusal at any of
// these checks comes before anything is sent.
void CommissionWindow::startApply() {
    if (profilePath_.isEmpty()) {
        refused(QStringLiteral("Load a profile first. Nothing was sent."));
        return;
    }
    // loadProfile keeps a profile with errors so that it can be shown; this is where it is held
    // back. Every bad line is listed with the file's path in front, followed by their number.
    if (!profile_.ok()) {
        QStringList lines;
        for (const commission::ProfileError& e : profile_.errors)
            lines << QDir::toNativeSeparators(profilePath_) + QStringLiteral(": ") +
                         words(e.message);
        refused(lines.join(QStringLiteral("\r\n")) +
                QStringLiteral("\r\n\r\nThe profile has %1 bad line%2. Nothing was sent.")
                    .arg(profile_.errors.size())
                    .arg(profile_.errors.size() == 1 ? QString() : QStringLiteral("s")));
        return;
    }
    const auto list = stations();
    if (!list)
        return;
    // Empties the results of an earlier run, so what the table shows belongs to this one. It
    // rebuilds the calibration table as well, which keeps its references but loses its readings
    // and results.
    stationsEdited();
    if (const QString why = job_.startApply(profile_, *list); !why.isEmpty())
        refused(why);
}

// Collects one reference for every station before it changes a result cell or starts the job. A
// bad reference therefore ends it early with the last run's results still in the table.
void CommissionWindow::startCalibrate() {
    const auto list = stations();
    if (!list)
        return;
    CommissionJob::CalibrationPlan plan;
    plan.quantity = quantity_->currentIndex() == 1 ? commission::Quantity::Humidity
                                                   : commission::Quantity::Temperature;
    plan.stations = *list;
    // The rows are needed below, both to read typed references and to write the cells. Only the
    // first station is looked for, and front() relies on the list holding at least one.
    if (rowOf(calibrationTable_, list->front()) < 0)
        stationsEdited();
    if (oneReference_->isChecked()) {
        const QString text = reference_->text().trimmed();
        const commission::References r = commission::parseReferences(text.toStdString());
        // A text may parse without error and still give no single value for all stations; that is
        // refused too, since this mode has nothing else to use.
        if (!r.error.empty() || !r.all) {
            // In the window's words: velmor's name the option they came in.
            refused(text.isEmpty()
                        ? QStringLiteral("Reference: enter the reference instrument's reading, "
                                         "one value for all, e.g. 23.4. Nothing was sent.")
                        : QStringLiteral("Reference: \"%1\" is not a reading: enter the "
                                         "reference instrument's reading, one value for all, e.g. "
                                         "23.4. Nothing was sent.")
                              .arg(text));
            return;
        }
        // The one value is copied to each station, so the job sees the same kind of plan in both
        // modes. With 23.4 and stations 11-13 the map holds 234 for 11, 12 and 13.
        for (const std::uint8_t s : *list)
            plan.references[s] = *r.all;
    } else {
        // Stops at the first station whose cell is missing, empty or no single value, and names
        // that station. An empty cell is tested for on its own, so it is refused whatever the
        // parser makes of an empty text.
        for (const std::uint8_t s : *list) {
            const int row = rowOf(calibrationTable_, s);
            const QTableWidgetItem* cell =
                row < 0 ? nullptr : calibrationTable_->item(row, Reference);
            const QString text = cell ? cell->text().trimmed() : QString();
            const commission::References r = commission::parseReferences(text.toStdString());
            if (text.isEmpty() || !r.error.empty() || !r.all) {
                refused(QStringLiteral("Station %1's reference \"%2\" is no value: type the "
                                       "reference instrument's reading into its Reference cell, "
                                       "e.g. 23.4. Nothing was sent.")
                            .arg(s)
                            .arg(text));
                return;
            }
            plan.references[s] = *r.all;
        }
    }
    // The references go back into the cells as the job will use them, so a common value shows in
    // every row and a typed one in its standard form. at() cannot miss, because both branches
    // above filled in every station of the list.
    for (const std::uint8_t s : *list) {
        const int row = rowOf(calibrationTable_, s);
        setCell(calibrationTable_, row, Reference,
                words(commission::tenthsText(plan.references.at(s))));
        // Cleared before the job starts, so that nothing it reports while starting is wiped.
        for (int c : {Reading, Difference, Stable, NewOffset, Result})
            setCell(calibrationTable_, row, c, QString());
    }
    if (const QString why = job_.startCalibrate(plan); !why.isEmpty())
        refused(why);
}

// ---------------------------------------------------------------------------
// Files

bool CommissionWindow::useRecordFile(const QString& path) {
    // An empty answer means the file is open. On failure the label goes back to saying there is
    // none, and the reason is told through the host; the caller learns of it from the return
    // value.
    if (const QString why = job_.setRecordFile(path); !why.isEmpty()) {
        recordLabel_->setText(
            QStringLiteral("No record file: records are kept for the certificate only"));
        host_.showMessage(why);
        return false;
    }
    recordLabel_->setText(QStringLiteral("Records are appended to ") +
                          QDir::toNativeSeparators(path));
    return true;
}

// Returns true only for a profile without errors. A file that cannot be opened leaves the profile
// loaded before in place, while one that opens but has bad lines replaces it and blocks Apply
// until a good one is loaded.
bool CommissionWindow::loadProfile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        host_.showMessage(QStringLiteral("The profile \"%1\" cannot be read: %2")
                              .arg(QDir::toNativeSeparators(path), file.errorString()));
        return false;
    }
    const QByteArray text = file.readAll();
    // The parsed profile, its path and the text shown change together, so the view always matches
    // what Apply would send. The file is opened without text translation, so the parser gets the
    // line ends as they stand in the file.
    profile_ = commission::parseProfile(text.toStdString());
    profilePath_ = path;
    profileView_->setPlainText(QString::fromUtf8(text));
    if (profile_.ok()) {
        status_->setText(QStringLiteral("Profile %1: %2 setting%3")
                             .arg(QDir::toNativeSeparators(path))
                             .arg(profile_.settings.size())
                             .arg(profile_.settings.size() == 1 ? QString() : QStringLiteral("s")));
        return true;
    }
    QStringList lines;
    for (const commission::ProfileError& e : profile_.errors)
        lines << words(e.message);
    // The status line gets the errors in one run, parted by semicolons; the host's message has one
    // to a line under the file's path.
    status_->setText(QStringLiteral("The profile has bad lines: ") +
                     lines.join(QStringLiteral("; ")));
    host_.showMessage(QDir::toNativeSeparators(path) + QStringLiteral(":\r\n") +
                      lines.join(QStringLiteral("\r\n")) +
                      QStringLiteral("\r\n\r\nNothing is sent until the profile is mended."));
    return false;
}

// Turns the settings in the main window's boxes into a profile file. They go through the same
// parser a loaded file does, so text the parser rejects is never written out.
bool CommissionWindow::saveProfileTo(const QString& path) {
    const QString fields = host_.settingsText();
    const commission::Profile fromFields = commission::parseProfile(fields.toStdString());
    // No settings and bad settings are both refused, but told apart below: without errors the
    // boxes are just empty, otherwise the parser's messages are listed.
    if (!fromFields.ok() || fromFields.settings.empty()) {
        QStringList lines;
        for (const commission::ProfileError& e : fromFields.errors)
            lines << words(e.message);
        host_.showMessage(
            fromFields.settings.empty() && fromFields.ok()
                ? QStringLiteral("The main window's value boxes hold no setting yet: read the "
                                 "sensor or type the values first.")
                : QStringLiteral("The main window's value boxes make no profile:\r\n") +
                      lines.join(QStringLiteral("\r\n")));
        return false;
    }
    const std::string comment = "saved from the window's fields, " +
                                QDateTime::currentDateTime().toString(Qt::ISODate).toStdString();
    const QByteArray text =
        QByteArray::fromStdString(commission::profileText(fromFields.settings, comment));
    if (const QString why = writeWholeFile(path, text); !why.isEmpty()) {
        host_.showMessage(saveFailedText(QStringLiteral("The profile"), path, why));
        return false;
    }
    // Reads the file back from disk, which makes the saved profile the current one: the view shows
    // it and Apply will use it. The result is therefore that of the load, not of the write alone.
    return loadProfile(path);
}

// Writes the records the job has kept this session. These are held whether or not a record file
// was chosen, so a certificate needs none.
bool CommissionWindow::saveCertificateTo(const QString& path) {
    QString error;
    // The error text may come back empty even on failure, so a general sentence stands in for it.
    if (!saveCertificate(path, job_.records(), &error)) {
        host_.showMessage(
            saveFailedText(QStringLiteral("The certificate"), path,
                           error.isEmpty() ? QStringLiteral("It could not be written.") : error));
        return false;
    }
    status_->setText(QStringLiteral("Certificate of %1 record%2 saved to %3")
                         .arg(job_.records().size())
                         .arg(job_.records().size() == 1 ? QString() : QStringLiteral("s"))
                         .arg(QDir::toNativeSeparators(path)));
    return true;
}

void CommissionWindow::chooseRecordFile() {
    // Records are appended: choosing a file that exists asks nothing.
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Record file"), QDir(folderForFiles()).filePath("commission.csv"),
        QStringLiteral("CSV (*.csv);;JSON Lines (*.jsonl *.ndjson)"), nullptr,
        QFileDialog::DontConfirmOverwrite);
    // An empty path means the dialog was cancelled, and the record file in use stays as it is. The
    // other choosers below treat a cancel the same way.
    if (!path.isEmpty())
        useRecordFile(path);
}

void CommissionWindow::chooseProfile() {
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("Load profile"), folderForFiles(),
                                     QStringLiteral("Profiles (*.txt *.profile);;All files (*)"));
    if (!path.isEmpty())
        loadProfile(path);
}

void CommissionWindow::chooseProfileSave() {
    const QString path =
        chooseSavePath(this, QStringLiteral("Save profile"), QStringLiteral("profile.txt"),
                       {QStringLiteral("Text (*.txt)")});
    if (!path.isEmpty())
        saveProfileTo(path);
}

void CommissionWindow::chooseCertificate() {
    const QString path =
        chooseSavePath(this, QStringLiteral("Save certificate"), QStringLiteral("certificate.pdf"),
                       {QStringLiteral("PDF (*.pdf)")});
    if (!path.isEmpty())
        saveCertificateTo(path);
}

} // namespace velmor
