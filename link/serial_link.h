// One request at a time on the serial line: opening and closing the port,
// writing a request with a bounded wait that keeps the window alive, and
// taking in what the line sends back, piece by piece, until the answer of
// the request in flight is there.
//
// The request road is a small state machine:
//
//   Idle ──write──> Sent ──answer──> Idle
//                     ├──answer to a broadcast──> Listening ──silence──> Idle
//                     ├──response time-out──> Quiet ──silence──> Idle
//                     └──port closed or lost, or the next request──> Idle
//
//   Idle   No request in flight. RevData keeps what came since the last
//          request was written; nothing of it is decoded (a sensor in
//          auto-send mode talks on its own). ReplyFlag tells whether the
//          last request was answered. Requests submitted now go out at once.
//   Sent   A request was written: RevData was emptied and holds every byte
//          received since, ReplyFlag is false, and the window's PendingRead
//          names how the answer is decoded. Each frame found in RevData is
//          tested against the request: an exact copy of a read request is
//          the adapter's echo (and from then on, until the port closes, the
//          first copy of each write request too); a frame that does not
//          answer the request is reported as such and skipped; the answer (a
//          reply, or an exception from the station asked) raises ReplyFlag
//          and ends the request. Bytes that make no frame before a frame of
//          the request (its answer or its echo) are skipped as noise.
//          Requests submitted now wait in a queue, in submission order, one
//          per source.
//   Listening  A broadcast was answered: other stations may answer it too.
//          Their answers are reported as AnotherAnswer and never decoded,
//          until no byte has come for the wire time of one more answer plus
//          the margin (at most one response time-out).
//   Quiet  The request had no answer within its response time-out (the
//          larger of 500 ms and the wire time of request and answer plus a
//          margin). The line is left quiet until no byte has come for the
//          silent interval (half the response time-out), at most one more
//          response time-out: what comes meanwhile is Late, never decoded,
//          so that a late answer is not taken for the next request's.
//   Closing the port ends a request in any state: its answer cannot come
//   any more at that rate. Bytes received while a request was not Idle that
//   made no frame with a right checksum are reported as damaged: skipped
//   ones before the frame they were skipped for, the rest when the request
//   ends.
//
// The link reports upward by signals only; it shows nothing and holds no
// operator texts but the port's own failure descriptions.
#pragma once

#include "link/serial_port_service.h"
#include "protocol/answer.h"
#include "protocol/frames.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace velmor {

// What a frame received means for the request road.
enum class FrameRole {
    Reply,         // the answer of the request in flight
    Exception,     // the station asked refused the request: the answer, nothing to decode
    AdapterEcho,   // the adapter handing back what it sent
    OtherStation,  // an answer shaped frame from a station that was not asked
    NotAnAnswer,   // a frame with a right checksum that does not answer the request
    Unrequested,   // a frame while no request is in flight
    AnotherAnswer, // another station answering a broadcast already answered
    Late,          // a frame in the quiet interval after the request went unanswered
};

// A request and what it is for.
struct Request {
    Frame frame;               // 8 bytes; the checksum is filled in when it is written
    std::uint8_t decodeAs = 0; // the PendingRead code of its answer
    QPointer<QObject> source;  // what asked for it (a button); one queued per source
};

class SerialLink : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Sent, Listening, Quiet };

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

    // Writes the request now when the line is Idle, otherwise queues it
    // (unless one from the same source already waits) until the line is
    // free. On a closed port nothing is written. A request ahead of the
    // queue goes out whenever the line is Idle, before those waiting (the
    // baud search's probe, which has its step's time only).
    enum class Place { InTurn, AheadOfQueue };
    void submit(Request request, Place place = Place::InTurn);
    bool isQueued(const QObject* source) const;
    // Forgets the requests waiting for the line (the operator closed the port).
    void dropQueued();
    std::size_t queuedCount() const { return queue_.size(); }

    // Completes frame with its checksum (the caller's frame is changed);
    // on an open port writes it, empties RevData, clears ReplyFlag and waits
    // up to timeoutMs for the answer. The request is then in flight until
    // answered or its response time-out.
    void SendFrame(std::vector<std::uint8_t>& frame, std::int16_t count, std::int16_t timeoutMs);

    // Takes a request as written: the request before it ends (if it has not
    // yet), RevData is emptied, ReplyFlag cleared, and what comes from now
    // on is tested against it until its answer or its response time-out.
    // SendFrame calls it; tests and fuzz targets that feed takeIn()
    // directly call it instead of writing.
    void beginRequest(const Frame& request);
    // What the link's timer does when it fires: a request Sent goes
    // unanswered and the quiet interval begins; Listening and Quiet end.
    // Fuzz targets, which never run the event loop, call it directly.
    void timerFired();

    // Processes window events until an armed wait sees ReplyFlag raised or
    // the time-out has passed; returns at once for a time-out of 0 or less.
    void WaitReply(std::int32_t timeoutMs, bool armed);

    State state() const { return state_; }
    // The request in flight (or the last one), checksum included.
    const Frame& lastRequest() const { return request_; }
    // Whether this line hands back what it sends (seen since the port opened).
    bool lineEchoes() const { return lineEchoes_; }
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
    qint64 droppedBytes() const { return droppedBytes_; }

    // Takes in bytes received from the port: appends them to RevData and
    // reports each frame found in them, ending the request in flight when
    // its answer is there.
    void takeIn(const QByteArray& incoming);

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
    // Exception and has ended the request before this is emitted.
    void frameReceived(const velmor::Frame& frame, velmor::FrameRole role);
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
    // The role of a frame found now, moving the road on when it is an answer.
    FrameRole roleOf(std::span<const std::uint8_t> frame);
    // Whether bytes with a right checksum are a frame of the request: its
    // answer, another station's answer to it, or its echo.
    bool belongsToRequest(std::span<const std::uint8_t> frame) const;
    // Bytes came: Listening and Quiet wait for silence again.
    void lineActive();
    // Holds the line until silenceMs without a byte, at most holdMs.
    void hold(State state, int silenceMs, int holdMs);
    // The request ends now, whatever its state: reports the bytes left that
    // made no frame, and the stations of a broadcast answered.
    void endRequest();
    void goIdle();
    void postDispatch();
    void dispatchQueued();
    void write(Request request);

    State state_ = State::Idle;
    Frame request_;
    bool lineEchoes_ = false;
    bool writeEchoSeen_ = false; // the adapter's copy of the write in flight has passed
    std::uint64_t written_ = 0;  // requests written so far
    FrameFinder finder_;
    QTimer lineTimer_;                            // response time-out, or the silence waited for
    int silenceMs_ = 0;                           // Listening and Quiet: the silence that ends them
    QDeadlineTimer holdLimit_;                    // Listening and Quiet end by this at the latest
    std::vector<std::uint8_t> broadcastStations_; // stations that answered the broadcast
    std::deque<Request> queue_;
    bool dispatchPosted_ = false;
    qint64 droppedBytes_ = 0;
};

} // namespace velmor
