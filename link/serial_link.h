// The window's end of the request road (road/request_road.h): opening and
// closing the port, driving the road with the window's timer and the
// port's read notifier, writing what it gives with a bounded wait that
// keeps the window alive, and telling the window, the history and the
// trend what came, by signals and by each request's own completion.
//
// The link shows nothing and holds no operator texts but the port's own
// failure descriptions.
#pragma once

#include "link/serial_port_service.h"
#include "protocol/answer.h"
#include "protocol/frames.h"
#include "road/request_road.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace velmor {

// A request and what it is for.
struct Request {
    Frame frame;               // 8 bytes; the checksum is filled in when it is written
    std::uint8_t decodeAs = 0; // the PendingRead code of its answer
    QPointer<QObject> source;  // what asked for it (a button); one queued per source
    // The response time-out set outright (a scan's answer window); unset:
    // from the line's rate.
    std::optional<int> timeoutMs = std::nullopt;
    // After writing it the window waits for its answer up to the click wait,
    // so that a click's handler returns with the answer shown. A stream of
    // requests that take their endings from their completions (the line
    // view's scan) goes without: a wait nested in the last one's for each
    // unanswered request would grow the stack with every station.
    bool clickWait = true;
    // Hear answers until the response time-out even after the first (two
    // sensors at one address); a request to station 0 always does.
    bool hearWholeWindow = false;
};

class SerialLink : public QObject {
    Q_OBJECT
public:
    using State = road::Road::State;
    using Place = road::Road::Place;
    // How a request ended, for the one that submitted it.
    using Done = std::function<void(const road::Outcome&)>;

    // The receive buffer keeps at most this many bytes; later bytes are read
    // from the port and dropped until the next request empties the buffer.
    static constexpr qsizetype kMaxRevData = 32767;

    explicit SerialLink(QObject* parent = nullptr);

    // Opens COMn ("COM1" -> 1) at the baud rate, 8 data bits, no parity,
    // 1 stop bit; a failure is reported by openFailed.
    void OpenComm(const QString& portName, const QString& baudRate);
    // Closes the port (closing a closed port is no failure); ends the
    // request in flight.
    void CloseComm(const QString& portName);

    // Writes the request now when the line is free, otherwise queues it
    // (unless one from the same source already waits) until it is. On a
    // closed port nothing is written. A request ahead of the queue goes out
    // whenever the line is free, before those waiting (the baud search's
    // probe, which has its step's time only). done, when given, learns how
    // the request ended, once, unless context is gone by then; answered, at
    // the request's answer, as soon as it is there (a broadcast's first).
    void submit(Request request, Place place = Place::InTurn, QObject* context = nullptr,
                Done done = {}, Done answered = {});
    bool isQueued(const QObject* source) const { return road_.isQueued(source); }
    // Forgets the requests waiting for the line (the operator closed the port).
    void dropQueued() { road_.dropQueued(); }
    std::size_t queuedCount() const { return road_.queuedCount(); }

    // Completes frame with its checksum (the caller's frame is changed);
    // on an open port writes it as soon as the line is free (ahead of the
    // queue), empties RevData, clears ReplyFlag and waits up to timeoutMs
    // for the answer. The request is then in flight until answered or its
    // response time-out.
    void SendFrame(std::vector<std::uint8_t>& frame, std::int16_t count, std::int16_t timeoutMs);

    // Processes window events until an armed wait sees ReplyFlag raised or
    // the time-out has passed; returns at once for a time-out of 0 or less.
    void WaitReply(std::int32_t timeoutMs, bool armed);

    // The operator's line timing: the response time-out set outright
    // (unset: 500 ms, longer at low rates) and the silence kept between
    // frames in tenths of a character (35 at the least). Kept for every
    // open, applied at once to an open port.
    struct Timing {
        std::optional<road::Ms> timeoutMs;
        int gapCharacterTenths = 35;
    };
    void setTiming(const Timing& timing);
    const Timing& timing() const { return timing_; }

    State state() const { return road_.state(); }
    // The request in flight (or the last one), checksum included.
    const Frame& lastRequest() const { return road_.lastRequest(); }
    // Whether this line hands back what it sends (seen since the port opened).
    bool lineEchoes() const { return road_.lineEchoes(); }
    // Response time-out of a request of this many answer bytes at the open rate.
    int responseTimeoutMs(std::size_t answerBytes) const;
    // A frame as it went on the wire, for the monitor and the history: the
    // same, but for a transport with its own framing (Modbus TCP), where a
    // request is the bytes sent and an answer the frame that carried it.
    Frame onTheWire(const Frame& frame, bool sent) const;
    // How long the line must have been silent before the request after an
    // unanswered one goes out, at the open rate.
    int silentIntervalMs(std::size_t answerBytes) const;

    SerialPortService MSComm1;
    QByteArray RevData;     // bytes received since the last request was written
    bool ReplyFlag = false; // the request last written has been answered
    bool AllowMonitor = false;

    // Bytes dropped because the receive buffer was full (since start).
    qint64 droppedBytes() const { return static_cast<qint64>(road_.droppedBytes()); }

signals:
    // The port opened or closed (the window's SetButtonState).
    void portStateChanged();
    void openFailed(const QString& portName, const QString& description);
    void closeFailed(const QString& description);
    // The device went away while open; the port is closed now.
    void portLost(const QString& description);
    // A request is about to be written (the window sets PendingRead).
    void aboutToWrite(const velmor::Request& request);
    // The request was written (the first count bytes its SendFrame gave).
    void requestWritten(const velmor::Frame& frame);
    // A frame came in; the answer of the request in flight is Reply or
    // Exception and has ended the request before this is emitted (its
    // completion is called right after).
    void frameReceived(const velmor::Frame& frame, velmor::FrameRole role);
    // The same frame with the request it concerns: the one it answers
    // (Reply, Exception, AnotherAnswer, Late: then responseMs is the time
    // since that request was written, else -1), or the one in flight; none
    // for Unrequested.
    void frameHeard(const velmor::Frame& frame, velmor::FrameRole role,
                    const velmor::Frame& request, qint64 responseMs);
    // The request in flight had no answer within its response time-out;
    // the line is Quiet now.
    void expired(const velmor::Frame& request);
    // Bytes that came while a request was not Idle and made no frame with a
    // right checksum: skipped to reach a frame of the request (skipped), or
    // left over when the request ended.
    void damagedReceived(const velmor::Frame& bytes, bool skipped);
    // A broadcast that was answered is over; stations: those that answered
    // it, in the order their answers came (the same station once).
    void broadcastAnswered(const velmor::Frame& request, const std::vector<std::uint8_t>& stations);
    // A request was queued behind the one in flight, or left the queue.
    void queuedChanged(QObject* source, bool queued);

private:
    void MSComm1_OnComm();
    void onPortLost(const QString& description);
    void onRoadEvent(const road::Event& event);
    // Writes what the road gives now and arms the timer for its next
    // wake-up; each request written gets the click wait of waitMs.
    void pump(int waitMs);
    void postPump();
    void takeIn(const QByteArray& incoming);
    road::Ms now() const { return clock_.elapsed(); }

    road::Line roadLine() const;

    road::Road road_;
    Timing timing_;
    QElapsedTimer clock_;
    QTimer lineTimer_; // the road's next wake-up
    bool pumpPosted_ = false;
    int pumping_ = 0;
    // What the window asked with each request the road holds.
    struct Asked {
        Request request;
        QPointer<QObject> context;
        bool guarded = false; // context was given: done only while it lives
        Done done;
        Done answered;
    };
    std::map<road::RequestId, Asked> asked_;
};

} // namespace velmor
