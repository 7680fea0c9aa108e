// The non-modal window "Commission": a batch of sensors commissioned from the
// window as velmor's assign, apply and calibrate do it (record/commission_job.h
// runs the steps): addresses one sensor at a time, one profile for a list of
// stations, a calibration against a reference; every sensor's record
// appended to a record file and kept for the session's certificate.
#pragma once

#include "commission/profile.h"
#include "record/commission_job.h"

#include <QString>
#include <QWidget>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;

namespace velmor {

class RecordHost;

class CommissionWindow : public QWidget {
    Q_OBJECT
public:
    // The calibration table's columns.
    enum Column { Station, Reading, Reference, Difference, Stable, NewOffset, Result, ColumnCount };

    CommissionWindow(RecordHost& host, CommissionJob& job, QWidget* parent = nullptr);

    // What the buttons do once their file dialog has a path; each says
    // what went wrong in a message box and returns false then.
    bool useRecordFile(const QString& path);
    bool loadProfile(const QString& path);
    bool saveProfileTo(const QString& path);
    bool saveCertificateTo(const QString& path);
    const commission::Profile& profile() const { return profile_; }

    QTabWidget* tabs() const { return tabs_; }
    QSpinBox* firstBox() const { return first_; }
    QSpinBox* countBox() const { return count_; }
    QComboBox* rateBox() const { return rate_; }
    QPushButton* startButton() const { return start_; }
    QPushButton* stopButton() const { return stop_; }
    QListWidget* happenedList() const { return happened_; }
    QLineEdit* stationsBox() const { return stations_; }
    QPlainTextEdit* profileView() const { return profileView_; }
    QPushButton* applyButton() const { return apply_; }
    QTableWidget* applyTable() const { return applyTable_; }
    QComboBox* quantityBox() const { return quantity_; }
    QRadioButton* oneReferenceButton() const { return oneReference_; }
    QRadioButton* perSensorButton() const { return perSensor_; }
    QLineEdit* referenceBox() const { return reference_; }
    QPushButton* calibrateButton() const { return calibrate_; }
    QTableWidget* calibrationTable() const { return calibrationTable_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* recordLabel() const { return recordLabel_; }

private:
    QWidget* addressesPage();
    QWidget* profilePage();
    QWidget* calibrationPage();
    void chooseRecordFile();
    void chooseProfile();
    void chooseProfileSave();
    void chooseCertificate();
    void startAssign();
    void startApply();
    void startCalibrate();
    // The stations typed, or nothing (the reason said in a message box).
    std::optional<std::vector<std::uint8_t>> stations();
    // Rows of the apply and calibration tables for the stations typed,
    // each keeping a reference typed before.
    void stationsEdited();
    int rowOf(const QTableWidget* table, int station) const;
    void setCell(QTableWidget* table, int row, int column, const QString& text);
    void refused(const QString& why);
    void runningChanged(bool running);

    RecordHost& host_;
    CommissionJob& job_;
    commission::Profile profile_;
    QString profilePath_;

    QTabWidget* tabs_;
    QPushButton *recordFile_, *certificate_;
    QLabel* recordLabel_;
    QSpinBox *first_, *count_;
    QComboBox* rate_;
    QPushButton *start_, *stop_;
    QListWidget* happened_;
    QLineEdit* stations_;
    QPushButton *loadProfile_, *saveProfile_, *apply_, *stopApply_;
    QPlainTextEdit* profileView_;
    QTableWidget* applyTable_;
    QComboBox* quantity_;
    QRadioButton *oneReference_, *perSensor_;
    QLineEdit* reference_;
    QPushButton *calibrate_, *stopCalibrate_;
    QTableWidget* calibrationTable_;
    QLabel* status_;
};

} // namespace velmor
