// Commissioning from the window: a batch of sensors given their addresses
// one at a time, a profile applied to a list of stations, or a calibration
// against a reference. The steps are velmor's own (commission/line_steps.h,
// the decisions and words in commission/steps.h), run here on the window's
// link: every request goes through it, one at a time on its road, so that
// each shows on the monitor and in the traffic history as a click does; the
// steps wait for each request's ending from its completion
// (commission/task.h), never in a nested wait. The job tells what they do
// in the window's words.
//
// A job stops when Stop is pressed, when the port closes or is lost, and
// when AUTO Find starts (it reopens the port at rates of its own); it says
// why. A job does not start while the line view or the trend polls.
#pragma once

#include "commission/calibration.h"
#include "commission/line_steps.h"
#include "commission/profile.h"
#include "commission/record.h"
#include "commission/steps.h"
#include "commission/task.h"
#include "protocol/frames.h"
#include "road/request_road.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace velmor {

class RecordHost;

class CommissionJob : public QObject {
    Q_OBJECT
public:
    enum class Kind { None, Assign, Apply, Calibrate };

    // The host's link and port; busy, when given, names what polls the line
    // now (the line view, the trend) so that no job starts meanwhile.
    explicit CommissionJob(RecordHost& host, QObject* parent = nullptr);
    ~CommissionJob() override;
    std::function<QString()> busy = [] { return QString(); };

    struct AssignPlan {
        int first = 11;
        int count = 0;                     // 0: until stopped
        std::optional<std::uint32_t> rate; // the rate each sensor is given; none: left as found
    };
    struct CalibrationPlan {
        commission::Quantity quantity = commission::Quantity::Temperature;
        std::vector<std::uint8_t> stations;
        std::map<int, int> references; // station -> tenths
    };
    // Each starts the job, or says in words why it does not (the port is
    // closed, a job runs, the line is polled): empty when it started.
    QString startAssign(const AssignPlan& plan);
    QString startApply(const commission::Profile& profile, std::vector<std::uint8_t> stations);
    QString startCalibrate(const CalibrationPlan& plan);
    // Ends the job after the request in flight; why: what is said of it.
    void stop(const QString& why = QStringLiteral("stopped"));

    Kind kind() const { return kind_; }
    bool running() const { return kind_ != Kind::None; }
    QString statusText() const { return status_; }

    // The record file every record is appended to from now on: why it
    // cannot be used, in words; empty when it is open.
    QString setRecordFile(const QString& path);
    QString recordFile() const { return recordPath_; }
    // This session's records, in the order they were made.
    const std::vector<commission::Record>& records() const { return records_; }

    // The rates a sensor is looked for at, in order (the factory's 9600
    // first, then every rate of the sensor); a test's shorter list.
    void setProbeRates(std::vector<std::uint32_t> rates) { probeRates_ = std::move(rates); }
    // The spacing of a calibration's readings set outright; unset: the
    // sensor's update time, at least 1 s (velmor's --every).
    void setReadingSpacing(std::optional<int> ms) { every_ = ms; }

signals:
    void statusChanged(const QString& text);
    void runningChanged(bool running);
    // An assignment's result for one sensor, in velmor's words.
    void happened(const QString& line);
    // A station's result in a profile or a calibration: "done", "failed",
    // "not written", and what failed.
    void stationResult(int station, const QString& result, const QString& failed);
    // A calibration's reading of a station: the reading so far (the median
    // of the last ones), how many were taken, whether it is stable, before
    // or after the new offset.
    void readingTaken(int station, int tenths, int readings, bool stable, bool afterOffset);
    void newOffsetFound(int station, int tenths);
    void recorded(const commission::Record& record);

private:
    // The link as commissioning's shared steps (commission/line_steps.h)
    // run on, and an assignment's words as this window says them.
    class Line;
    class AssignmentWords;
    friend class Line;
    friend class AssignmentWords;

    QString begin(Kind kind);
    // The job's end, with what it did in words.
    void end(const std::string& summary);
    void say(const QString& text);

    // Reopens the port at the rate (the rate box follows); false when it
    // is not open at it: a rate the device refuses is told in refused
    // (the port stays closed), anything else stops the job.
    bool reopenAt(std::uint32_t rate, bool* refused = nullptr);
    // Why a request did not come to an answer, in the window's words.
    std::string failureText(const road::Outcome& outcome, const Frame& request) const;
    std::string portWords() const;
    commission::Record startRecord(const std::string& command, int station) const;
    void write(commission::Record record);

    Task<> assign(AssignPlan plan);
    Task<> apply(commission::Profile profile, std::vector<std::uint8_t> stations);
    Task<> calibrate(CalibrationPlan plan);

    void resumeSoon();
    struct Suspend {
        CommissionJob* job;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) noexcept { job->waiting_ = h; }
        void await_resume() const noexcept {}
    };

    RecordHost& host_;
    std::unique_ptr<Line> line_;
    Kind kind_ = Kind::None;
    Task<> task_;
    std::coroutine_handle<> waiting_;
    QTimer wake_;
    bool stopping_ = false;
    QString stopWhy_;
    bool reopening_ = false;
    QString status_;
    std::string situation_; // what was last said of an assignment's line

    std::vector<std::uint32_t> probeRates_;
    std::optional<int> every_;
    QString recordPath_;
    std::unique_ptr<commission::RecordFile> file_;
    std::vector<commission::Record> records_;
};

} // namespace velmor
