// The Commission window through the main window's port, against a bench of
// sensors played behind a pseudo-terminal (tests/support/sensor_bench.h):
// sensors plugged in one after another are given their addresses and a new
// rate, two at once are refused, one already at an address of the plan is
// left alone; a profile with a bad line sends nothing, a good one goes on
// past a silent and a refusing station; a drifting reading is waited out
// and an offset out of range is not written; every sensor's record goes to
// the record file and to the certificate. The line's response time-out is
// set short (the operator's setting) so that an unanswered request takes
// 100 ms, not 500.
#include "commission/steps.h"
#include "record/bench_record.h"
#include "record/certificate.h"
#include "sensor/register_map.h"
#include "tests/support/pty_peer.h"
#include "tests/support/saved_files.h"
#include "tests/support/sensor_bench.h"
#include "tests/support/test_window.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using velmor::BenchRecord;
using velmor::CommissionJob;
using velmor::CommissionWindow;
using velmor::Frame;
using velmor::test::BenchSensor;
using velmor::test::PtyPeer;
using velmor::test::TestWindow;

namespace {

constexpr int kCom = 7;
constexpr std::uint16_t kTempOffset = 0x04;
constexpr std::uint16_t kLed = 0x06;

QByteArray bytes(const Frame& frame) {
    return QByteArray(reinterpret_cast<const char*>(frame.data()),
                      static_cast<qsizetype>(frame.size()));
}

QString done(int station, std::uint32_t id) {
    return QString::fromStdString(velmor::commission::doneWords(station, id));
}

} // namespace

class CommissionWindowTest : public QObject {
    Q_OBJECT
    std::unique_ptr<PtyPeer> peer;
    std::unique_ptr<TestWindow> w;
    std::vector<BenchSensor> sensors;
    QElapsedTimer clock;
    CommissionJob* job = nullptr;
    CommissionWindow* view = nullptr;
    QStringList statuses;
    QTemporaryDir dir;

    void plug(std::size_t i) {
        sensors[i].pluggedFrom = clock.elapsed();
        sensors[i].pluggedUntil = 1LL << 40;
    }
    void unplug(std::size_t i) { sensors[i].pluggedUntil = clock.elapsed(); }
    // The writes (function 6) that went out: station:register=value.
    QStringList writes() const {
        QStringList out;
        for (const QByteArray& r : peer->requests)
            if (r.size() == 8 && r[1] == 6) {
                const Frame f(r.begin(), r.end());
                out << QStringLiteral("%1:%2=%3")
                           .arg(f[0])
                           .arg(velmor::wordAt(f, 2))
                           .arg(velmor::wordAt(f, 4));
            }
        return out;
    }
    void waitUntilEnded(int timeoutMs = 30000) {
        QTRY_VERIFY_WITH_TIMEOUT(!job->running(), timeoutMs);
        QTest::qWait(20); // the job's end is told from the event loop
    }
    QString cell(QTableWidget* t, int row, int column) const {
        const QTableWidgetItem* item = t->item(row, column);
        return item ? item->text() : QString();
    }

private slots:
    void init() {
        sensors.clear();
        statuses.clear();
        clock.start();
        peer = std::make_unique<PtyPeer>();
        peer->answer([this](const QByteArray& request) {
            QList<PtyPeer::Piece> pieces;
            const Frame f(request.begin(), request.end());
            for (const auto& [delay, answer] : velmor::test::benchAnswers(
                     sensors, f, static_cast<std::uint32_t>(peer->baudRate()), clock.elapsed()))
                pieces.append({static_cast<int>(delay), bytes(answer)});
            return pieces;
        });
        w = std::make_unique<TestWindow>(peer->slavePath(), kCom);
        // Under wine the line host carries every byte: answers take longer.
        w->link.setTiming({velmor::test::comPortsAreTheSystems() ? 300 : 100, 35});
        QVERIFY(w->openPort());
        w->show();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        // The window's key opens it, as the monitor's menu does.
        QTest::keyClick(w->addr, Qt::Key_K, Qt::ControlModifier);
        view = BenchRecord::of(*w)->commissionWindow();
        QVERIFY(view && view->isVisible() && !view->isModal());
        job = &BenchRecord::of(*w)->commission();
        job->setProbeRates({9600, 19200});
        job->setReadingSpacing(20);
        connect(job, &CommissionJob::statusChanged, this,
                [this](const QString& text) { statuses << text; });
    }
    void cleanup() {
        if (job && job->running()) {
            job->stop();
            QTRY_VERIFY(!job->running());
        }
        view = nullptr;
        job = nullptr;
        w.reset();
        peer.reset();
    }

    // Three sensors from the box, each plugged in alone at the factory's
    // address and rate once the one before is done: each gets the next
    // address and 19200 baud, the port follows to 19200 (the rate box too),
    // and every record is in the JSON Lines file and the session.
    void assignsThreeSensorsOneAfterAnother() {
        for (std::uint32_t id : {20260417u, 20260418u, 20260419u}) {
            sensors.emplace_back(id);
            sensors.back().pluggedFrom = 1LL << 40;
        }
        const QString path = dir.filePath("box7.jsonl");
        QVERIFY(view->useRecordFile(path));
        std::size_t at = 0;
        connect(job, &CommissionJob::happened, this, [&](const QString& line) {
            if (!line.contains(QLatin1String("done: unplug")))
                return;
            unplug(at);
            if (++at < sensors.size())
                plug(at);
        });
        plug(0);
        view->firstBox()->setValue(11);
        view->countBox()->setValue(3);
        view->rateBox()->setCurrentText(QStringLiteral("19200"));
        QTest::mouseClick(view->startButton(), Qt::LeftButton);
        QVERIFY2(job->running(), qPrintable(w->shownMessages()));
        waitUntilEnded();

        QStringList happened;
        for (int i = 0; i < view->happenedList()->count(); ++i)
            happened << view->happenedList()->item(i)->text();
        QCOMPARE(happened,
                 (QStringList{done(11, 20260417), done(12, 20260418), done(13, 20260419)}));
        QVERIFY2(statuses.contains(done(12, 20260418)), qPrintable(statuses.join('\n')));
        for (std::size_t i = 0; i < sensors.size(); ++i) {
            QCOMPARE(int(sensors[i].station()), 11 + int(i));
            QCOMPARE(sensors[i].rate(), 19200u);
        }
        QCOMPARE(w->link.MSComm1.baudRate(), 19200);
        QCOMPARE(w->Combt->currentText(), QStringLiteral("19200"));
        QVERIFY(w->link.MSComm1.PortOpen());
        // Nothing to station 0 from this window, ever.
        for (const QString& write : writes())
            QVERIFY2(!write.startsWith(QLatin1String("0:")), qPrintable(write));

        QCOMPARE(job->records().size(), std::size_t(3));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
        QCOMPARE(lines.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const QJsonObject r = QJsonDocument::fromJson(lines[i]).object();
            QCOMPARE(r.value("command").toString(), QStringLiteral("assign"));
            QCOMPARE(r.value("station").toInt(), 11 + i);
            QCOMPARE(r.value("rate").toInt(), 19200);
            QCOMPARE(r.value("id").toInteger(), 20260417 + i);
            QCOMPARE(r.value("result").toString(), QStringLiteral("done"));
            QCOMPARE(r.value("found").toObject().value("address").toInt(), 1);
            QCOMPARE(r.value("left").toObject().value("address").toInt(), 11 + i);
            // "COM7 (/dev/pts/4)" on Linux; on Windows COM7 is the device itself.
            QVERIFY(r.value("port").toString().startsWith(QLatin1String("COM7")));
        }
    }

    // Two sensors at once: refused in words and nothing written until one
    // is taken off; then the one left is given its address.
    void twoAnsweringAtOnceAreRefused() {
        sensors.emplace_back(20260417u);
        sensors.emplace_back(20260418u);
        view->countBox()->setValue(1);
        QTest::mouseClick(view->startButton(), Qt::LeftButton);
        const QString refused = QStringLiteral(
            "more than one sensor answers (station 1) at 9600 baud: Commission needs the next "
            "sensor alone on the line, and writes nothing until it is.");
        QTRY_VERIFY_WITH_TIMEOUT(statuses.contains(refused), 5000);
        QTest::qWait(600); // asked again, still two
        QCOMPARE(view->statusLabel()->text(), refused);
        QCOMPARE(writes(), QStringList());
        unplug(1);
        waitUntilEnded();
        QCOMPARE(view->happenedList()->item(0)->text(), done(11, 20260417));
        QCOMPARE(int(sensors[1].station()), 1);
    }

    // A sensor that has an address of the plan keeps it: named, recorded
    // "not written", never written to; the next one gets the first free one.
    void aSensorAtAPlannedAddressIsLeftAlone() {
        sensors.emplace_back(20260420u);
        sensors.back().regs[0x01] = 12;
        sensors.emplace_back(20260421u);
        sensors.back().pluggedFrom = 1LL << 40;
        view->firstBox()->setValue(11);
        view->countBox()->setValue(2);
        connect(job, &CommissionJob::happened, this, [&](const QString& line) {
            if (line.contains(QLatin1String("not written over"))) {
                unplug(0);
                plug(1);
            }
        });
        QTest::mouseClick(view->startButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(view->happenedList()->count() == 2, 10000);
        job->stop();
        waitUntilEnded();
        QCOMPARE(view->happenedList()->item(0)->text(),
                 QStringLiteral("the sensor at station 12 (ID 20260420) at 9600 baud already has "
                                "address 12 of the plan, so it is not written over; take it off "
                                "the line."));
        QCOMPARE(view->happenedList()->item(1)->text(), done(11, 20260421));
        for (const QString& write : writes())
            QVERIFY2(!write.startsWith(QLatin1String("12:")), qPrintable(write));
        QCOMPARE(job->records().front().result, std::string("not written"));
        QCOMPARE(job->records().front().station, 12);
        QVERIFY(statuses.last().startsWith(QLatin1String("Ended: stopped")));
    }

    // A profile with a bad line is refused with the line's number, on
    // loading and on Apply, and nothing is sent.
    void badProfileSendsNothing_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("named");
        QTest::newRow("no such choice")
            << QByteArray("update-time 10\nled on\nled dim\n") << QStringLiteral("line 3: ");
        QTest::newRow("the address")
            << QByteArray("# box 7\naddress 12\nled off\n") << QStringLiteral("line 2: ");
        QTest::newRow("the rate") << QByteArray("baud 19200\r\nled off\r\n")
                                  << QStringLiteral("line 1: ");
    }
    void badProfileSendsNothing() {
        QFETCH(QByteArray, text);
        QFETCH(QString, named);
        sensors.emplace_back(20260417u);
        sensors.back().regs[0x01] = 11;
        QFile file(dir.filePath("bad.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        peer->requests.clear();
        QVERIFY(!view->loadProfile(file.fileName()));
        QCOMPARE(w->messages.texts.size(), 1);
        QVERIFY2(w->messages.texts.last().contains(named), qPrintable(w->shownMessages()));
        view->stationsBox()->setText(QStringLiteral("11"));
        QTest::mouseClick(view->applyButton(), Qt::LeftButton);
        QCOMPARE(w->messages.texts.size(), 2);
        QVERIFY2(w->messages.texts.last().contains(named) &&
                     w->messages.texts.last().endsWith(QLatin1String("Nothing was sent.")),
                 qPrintable(w->messages.texts.last()));
        QVERIFY(!job->running());
        QTest::qWait(50);
        QCOMPARE(peer->requests, QList<QByteArray>());
    }

    // A profile saved from the main window's boxes, applied to four
    // stations: each value written and read back; a silent one and one that
    // refuses a register are named and the others go on.
    void profileGoesOnPastASilentAndARefusingStation() {
        for (int station : {11, 12, 13, 14}) {
            sensors.emplace_back(20260400u + std::uint32_t(station));
            sensors.back().regs[0x01] = static_cast<std::uint16_t>(station);
        }
        sensors[1].silent = true;
        sensors[2].refuses = kLed;
        w->zhsj->setText(QStringLiteral("10"));
        w->LEDEN->setPackedColor(0); // read as off
        const QString path = dir.filePath("box7.txt");
        QVERIFY2(view->saveProfileTo(path), qPrintable(w->shownMessages()));
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(saved.readAll());
        QVERIFY2(text.contains(QLatin1String("\nupdate-time 10\n")) &&
                     text.contains(QLatin1String("\nled off\n")),
                 qPrintable(text));
        QCOMPARE(view->profileView()->toPlainText(), text);
        QCOMPARE(view->profile().settings.size(), std::size_t(2));

        // A record file of another kind is refused in words; a CSV one is
        // taken, and gets a header and one row per station.
        QVERIFY(!view->useRecordFile(dir.filePath("box7.txt")));
        QCOMPARE(w->messages.texts.size(), 1);
        QVERIFY(view->useRecordFile(dir.filePath("box7.csv")));
        view->stationsBox()->setText(QStringLiteral("11-14"));
        QTest::mouseClick(view->applyButton(), Qt::LeftButton);
        QVERIFY2(job->running(), qPrintable(w->shownMessages()));
        waitUntilEnded();
        QTableWidget* t = view->applyTable();
        QCOMPARE(t->rowCount(), 4);
        QCOMPARE(cell(t, 0, 1), QStringLiteral("done"));
        QCOMPARE(cell(t, 1, 1), QStringLiteral("failed"));
        QVERIFY2(cell(t, 1, 2).startsWith(
                     QStringLiteral("station 12 did not answer within %1 ms at 9600 baud on COM7")
                         .arg(*w->link.timing().timeoutMs)),
                 qPrintable(cell(t, 1, 2)));
        QVERIFY2(cell(t, 1, 2).endsWith(QLatin1String("Nothing was written.")),
                 qPrintable(cell(t, 1, 2)));
        QCOMPARE(cell(t, 2, 1), QStringLiteral("failed"));
        QCOMPARE(cell(t, 2, 2),
                 QStringLiteral("led: station 13 refused: exception 02: illegal data address."));
        QCOMPARE(cell(t, 3, 1), QStringLiteral("done"));
        for (std::size_t i : {0u, 3u}) {
            QCOMPARE(sensors[i].regs[0x02], 10);
            QCOMPARE(sensors[i].regs[kLed], 0);
        }
        QCOMPARE(sensors[2].regs[0x02], 10); // the value it takes, it took
        QCOMPARE(sensors[2].regs[kLed], 1);
        QCOMPARE(view->statusLabel()->text(), QStringLiteral("2 of 4 stations took every value"));
        QCOMPARE(job->records().size(), std::size_t(4));
        QFile csv(dir.filePath("box7.csv"));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QList<QStringList> rows = velmor::test::parseCsv(QString::fromUtf8(csv.readAll()));
        QCOMPARE(rows.size(), 5);
        const qsizetype station = rows[0].indexOf(QStringLiteral("station"));
        const qsizetype result = rows[0].indexOf(QStringLiteral("result"));
        const qsizetype led = rows[0].indexOf(QStringLiteral("left_led"));
        QVERIFY(station >= 0 && result >= 0 && led >= 0);
        QCOMPARE(rows[1][station], QStringLiteral("11"));
        QCOMPARE(rows[1][result], QStringLiteral("done"));
        QCOMPARE(rows[1][led], QStringLiteral("off"));
        QCOMPARE(rows[2][result], QStringLiteral("failed"));
        QCOMPARE(rows[2][led], QString()); // silent: nothing read after
        QCOMPARE(rows[3][result], QStringLiteral("failed"));
        QCOMPARE(rows[4][station], QStringLiteral("14"));
    }

    // One reference for all that is no reading: refused in the window's
    // words, and nothing is sent.
    void aReferenceThatIsNoReadingSendsNothing_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("said");
        const QString enter = QStringLiteral(
            "enter the reference instrument's reading, one value for all, e.g. 23.4. Nothing was "
            "sent.");
        QTest::newRow("none") << QString() << "Reference: " + enter;
        QTest::newRow("a decimal comma") << "23,4"
                                         << "Reference: \"23,4\" is not a reading: " + enter;
        QTest::newRow("one per station") << "11=23.4"
                                         << "Reference: \"11=23.4\" is not a reading: " + enter;
    }
    void aReferenceThatIsNoReadingSendsNothing() {
        QFETCH(QString, typed);
        QFETCH(QString, said);
        sensors.emplace_back(20260411u);
        sensors.back().regs[0x01] = 11;
        peer->requests.clear();
        view->stationsBox()->setText(QStringLiteral("11"));
        view->oneReferenceButton()->setChecked(true);
        view->referenceBox()->setText(typed);
        QTest::mouseClick(view->calibrateButton(), Qt::LeftButton);
        QVERIFY(!job->running());
        QCOMPARE(w->messages.texts, QStringList{said});
        QTest::qWait(50);
        QCOMPARE(peer->requests, QList<QByteArray>());
    }

    // A drifting reading is read until the last five lie within 0.1, then
    // the new offset is written and read back, and the sensor reads the
    // reference; an offset beyond what the sensor holds is refused in words
    // and never written.
    void calibrationWaitsForAStableReading() {
        sensors.emplace_back(20260411u);
        sensors.back().regs[0x01] = 11;
        sensors.back().temperature = [](int n) {
            static constexpr std::int16_t kDrift[] = {250, 244, 239, 236, 233, 232};
            return n < 6 ? kDrift[n] : std::int16_t(231);
        };
        sensors.emplace_back(20260412u);
        sensors.back().regs[0x01] = 12;
        sensors.back().regs[0x00] = 100; // 10.0 against 23.4: +13.4 does not fit
        view->stationsBox()->setText(QStringLiteral("11,12"));
        view->oneReferenceButton()->setChecked(true);
        view->referenceBox()->setText(QStringLiteral("23.4"));
        QTest::mouseClick(view->calibrateButton(), Qt::LeftButton);
        QVERIFY2(job->running(), qPrintable(w->shownMessages()));
        waitUntilEnded();

        QTableWidget* t = view->calibrationTable();
        using C = CommissionWindow;
        QCOMPARE(cell(t, 0, C::Station), QStringLiteral("11"));
        QCOMPARE(cell(t, 0, C::Reference), QStringLiteral("23.4"));
        QCOMPARE(cell(t, 0, C::NewOffset), QStringLiteral("0.3"));
        QCOMPARE(cell(t, 0, C::Reading), QStringLiteral("23.4"));
        QCOMPARE(cell(t, 0, C::Difference), QStringLiteral("0.0"));
        QVERIFY2(cell(t, 0, C::Stable).startsWith(QLatin1String("yes")),
                 qPrintable(cell(t, 0, C::Stable)));
        QCOMPARE(cell(t, 0, C::Result), QStringLiteral("done"));
        QCOMPARE(sensors[0].regs[kTempOffset], 3);
        QCOMPARE(cell(t, 1, C::Result), QStringLiteral("failed"));
        QVERIFY2(t->item(1, C::Result)
                     ->toolTip()
                     .contains(QStringLiteral("the new temp-offset would be 13.4 \u00B0C")),
                 qPrintable(t->item(1, C::Result)->toolTip()));
        QCOMPARE(cell(t, 1, C::NewOffset), QString());
        for (const QString& write : writes())
            QVERIFY2(!write.startsWith(QLatin1String("12:")), qPrintable(write));

        const velmor::commission::Record& r = job->records().front();
        QVERIFY(r.calibration);
        // The drift was waited out (the values read for the record took its
        // first reading): stable at the ninth.
        QCOMPARE(r.calibration->readings.front(), 244);
        QCOMPARE(r.calibration->readings.size(), std::size_t(9));
        QCOMPARE(r.calibration->readingsAfter.size(), std::size_t(5));
        QCOMPARE(r.calibration->readingsAfter.back(), 234);
        // The status line said how many readings and how far apart.
        QVERIFY2(statuses.contains(QStringLiteral(
                     "Station 11: temperature reading 7 (stable when the last 5 lie within 0.1, "
                     "at most 60), 20 ms apart")),
                 qPrintable(statuses.join('\n')));
        QCOMPARE(view->statusLabel()->text(), QStringLiteral("1 of 2 stations calibrated"));
    }

    // A job stops when its line is taken from it, and says so; none starts
    // while the line view polls.
    void theJobStopsWhenTheLineIsTaken_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("said");
        QTest::newRow("port closed") << "close"
                                     << "Ended: the port closed.";
        QTest::newRow("AUTO Find") << "find"
                                   << "Ended: AUTO Find started.";
    }
    void theJobStopsWhenTheLineIsTaken() {
        QFETCH(QString, action);
        QFETCH(QString, said);
        QTest::mouseClick(view->startButton(), Qt::LeftButton);
        QTRY_VERIFY(statuses.contains(QStringLiteral("waiting for a sensor ...")));
        QTest::mouseClick(action == QLatin1String("close") ? w->cmdClosePort : w->Command1,
                          Qt::LeftButton);
        waitUntilEnded(5000);
        QCOMPARE(view->statusLabel()->text(), said + QStringLiteral(" No sensor given an address"));
        QVERIFY(view->startButton()->isEnabled());
        w->search.Command4_Click();
    }
    void noJobWhileTheLineViewPolls() {
        BenchRecord::of(*w)->line().start();
        peer->requests.clear();
        QTest::mouseClick(view->startButton(), Qt::LeftButton);
        QVERIFY(!job->running());
        QVERIFY2(w->messages.texts.value(0).startsWith(
                     QLatin1String("The line view polls the line: stop it first")),
                 qPrintable(w->shownMessages()));
        BenchRecord::of(*w)->line().stop();
    }

    // Save certificate hands the session's records to the certificate
    // writer; where it cannot write, its words reach the operator.
    void saveCertificateCallsThrough() {
        sensors.emplace_back(20260411u);
        sensors.back().regs[0x01] = 11;
        QFile file(dir.filePath("profile.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("led off\n");
        file.close();
        QVERIFY(view->loadProfile(file.fileName()));
        view->stationsBox()->setText(QStringLiteral("11"));
        QTest::mouseClick(view->applyButton(), Qt::LeftButton);
        waitUntilEnded();
        QCOMPARE(job->records().size(), std::size_t(1));
        const QString path = dir.filePath("certificate.pdf");
        QString expected;
        const bool writes =
            velmor::saveCertificate(dir.filePath("mine.pdf"), job->records(), &expected);
        w->messages.texts.clear();
        QCOMPARE(view->saveCertificateTo(path), writes);
        if (writes) {
            QVERIFY(QFile::exists(path));
            QCOMPARE(w->messages.texts, QStringList());
        } else {
            QCOMPARE(w->messages.texts.size(), 1);
            QVERIFY2(w->messages.texts.front().contains(expected), qPrintable(w->shownMessages()));
        }
    }
};

QTEST_MAIN(CommissionWindowTest)
#include "tst_commission_window.moc"
