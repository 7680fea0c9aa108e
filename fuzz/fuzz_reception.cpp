// Reply bytes, piece by piece, through SerialLink::takeIn with the real reply
// decoder and monitor line behind it. After every piece the link's running
// checksum must agree with a check of the whole buffer, the buffer must hold
// exactly the bytes a plain model of it holds, and every decoded value must
// read back as the bytes it came from.
//
// The input: byte 0 is the pending read code, then operations, each starting
// with a control byte c:
//   c < 0xF0    a piece of c bytes (fewer at the end of the input)
//   0xF0        a new request; the next byte is its pending read code
//   0xF1        the monitor switched on or off (AllowMonitor)
//   0xF2        the handler of the next valid frame starts a new request
//   0xF3        a flood: (next byte + 1) * 256 copies of the byte after it
//   0xF4..0xFF  a piece made of the rest of the input

#include "protocol/crc.h"
#include "link/serial_link.h"
#include "sensor/reply_decoder.h"
#include "sensor/requests.h"
#include "sensor/value_text.h"
#include "window/monitor_lines.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using velmor::SerialLink;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_reception: %s\n", what);
    __builtin_trap();
}

void check(bool ok, const char* what) {
    if (!ok)
        fail(what);
}

std::span<const std::uint8_t> bytesOf(const QByteArray& a) {
    return {reinterpret_cast<const std::uint8_t*>(a.constData()),
            static_cast<std::size_t>(a.size())};
}

// A new request as SendFrame makes one: empty buffer, checksum started
// again, no reply yet. The link has no call for this apart from sending on
// an open port; when it gains resetReception() the handler case below is
// covered too, until then a fresh link stands in between pieces.
template <typename Link>
concept CanResetReception = requires(Link& link) {
    link.resetReception();
};

template <typename Link> bool resetInPlace(Link& link) {
    if constexpr (CanResetReception<Link>) {
        link.resetReception();
        return true;
    } else {
        (void)link;
        return false;
    }
}

std::uint16_t wordAt(std::span<const std::uint8_t> frame, std::size_t i) {
    return static_cast<std::uint16_t>(frame[i] << 8 | frame[i + 1]);
}

// A tenths text must be what the operator would type to send the same word.
void checkTenths(const std::optional<std::string>& text, std::span<const std::uint8_t> frame,
                 std::size_t at, const char* errorWord) {
    if (!text)
        return;
    check(at + 1 < frame.size(), "a value decoded from bytes beyond the frame");
    const std::uint16_t raw = wordAt(frame, at);
    if (errorWord && raw == 0xF800) {
        check(*text == errorWord, "the no-reading word is not shown as an error");
        return;
    }
    const velmor::Parsed<std::uint16_t> back = velmor::parseTenths(*text);
    check(back.value && *back.value == raw, "a tenths text does not read back as its word");
}

void checkWhole(const std::optional<std::string>& text, std::int64_t expected) {
    if (!text)
        return;
    const velmor::Parsed<std::int64_t> back = velmor::parseWholeNumber(*text, 0, 0xFFFFFFFF);
    check(back.value && *back.value == expected, "a number text does not read back as its bytes");
}

// The window's side of the link: decodes and formats as the window does.
class Host : public velmor::LinkHost {
public:
    std::uint8_t pendingRead = 0;
    bool restartInHandler = false;
    std::function<void()> restart;

    int decodes = 0;
    int monitored = 0;
    bool restarted = false;
    QByteArray lastDecoded;
    QByteArray lastMonitored;

    void SetButtonState() override { fail("SetButtonState while taking in bytes"); }
    void showMessage(const QString&) override { fail("a message box while taking in bytes"); }
    void clearMonitor() override { fail("clearMonitor while taking in bytes"); }
    void monitorSend(std::span<const std::uint8_t>) override {
        fail("monitorSend while taking in bytes");
    }

    void monitorReceive(std::span<const std::uint8_t> bytes) override {
        ++monitored;
        lastMonitored = QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                   static_cast<qsizetype>(bytes.size()));
        const std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
        const QString line = velmor::receiveLine(exact);
        check(line.size() == 11 + 3 * static_cast<qsizetype>(exact.size()) + 2 &&
                  line.startsWith(QLatin1String("Receiving: ")) &&
                  line.endsWith(QLatin1String("\r\n")),
              "a monitor line of the wrong shape");
    }

    void decodeReply(std::span<const std::uint8_t> frame) override {
        ++decodes;
        lastDecoded = QByteArray(reinterpret_cast<const char*>(frame.data()),
                                 static_cast<qsizetype>(frame.size()));
        // An exact copy, so that a read one byte past the frame is caught
        // (the link's own buffer has room and a terminator behind it).
        const std::vector<std::uint8_t> exact(frame.begin(), frame.end());
        const velmor::ReplyEffects fx = velmor::decodeReply(pendingRead, exact);
        show(fx);
        checkEffects(fx, exact);
        if (restartInHandler && restart) {
            restartInHandler = false;
            restart();
            restarted = true;
        }
    }

    // What the window does with the effects, without the widgets.
    QString shown;
    void show(const velmor::ReplyEffects& fx) {
        shown.clear();
        for (const auto* text : {&fx.TC, &fx.RH, &fx.fhGPRSaddr, &fx.zhsj, &fx.tadjust, &fx.RHJUST,
                                 &fx.SNEDTIME, &fx.ID})
            if (*text)
                shown += QString::fromStdString(**text);
        for (const auto* index : {&fx.bt, &fx.LEDMS, &fx.protocol})
            if (*index)
                shown += QString::number(**index);
        for (const auto* colour : {&fx.LEDEN, &fx.autosenden})
            if (*colour)
                shown += QString::number(**colour, 16);
    }

    void checkEffects(const velmor::ReplyEffects& fx, std::span<const std::uint8_t> frame) const {
        namespace pending = velmor::pending;
        check(fx.stopSearch == (pendingRead == pending::Probe), "stopSearch for the wrong read");
        const bool probe = pendingRead == pending::Probe;
        checkTenths(fx.TC, frame, 3, probe ? " Error" : "Error");
        checkTenths(fx.RH, frame, 3, "Error");
        checkTenths(fx.tadjust, frame, probe ? 11 : 3, nullptr);
        checkTenths(fx.RHJUST, frame, 3, nullptr);
        if (fx.fhGPRSaddr)
            checkWhole(fx.fhGPRSaddr, wordAt(frame, probe ? 5 : 3));
        if (fx.zhsj)
            checkWhole(fx.zhsj, wordAt(frame, 3));
        if (fx.ID)
            checkWhole(fx.ID, std::int64_t{wordAt(frame, 3)} << 16 | wordAt(frame, 5));
        if (fx.SNEDTIME)
            checkWhole(fx.SNEDTIME, frame[4]);
    }
};

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool atEnd() const { return pos_ >= size_; }
    std::uint8_t byte() { return atEnd() ? 0 : data_[pos_++]; }
    QByteArray take(std::size_t n) {
        n = std::min(n, size_ - pos_);
        const QByteArray piece(reinterpret_cast<const char*>(data_ + pos_),
                               static_cast<qsizetype>(n));
        pos_ += n;
        return piece;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Checking a full buffer after every piece costs; an input that would check
// more than this many bytes stops there.
constexpr std::size_t kCheckBudget = 256u << 10;
constexpr int kMaxFloods = 2;

void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& text) {
    std::fprintf(stderr, "Qt: %s\n", qPrintable(text));
    if (type != QtDebugMsg && type != QtInfoMsg)
        fail("Qt complained while taking in bytes");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(messageHandler);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    Host host;
    host.pendingRead = in.byte();

    std::optional<SerialLink> link;
    link.emplace(host);

    // The model: what RevData must hold, what was dropped, ReplyFlag.
    QByteArray expected;
    qint64 droppedBase = 0;
    qint64 dropped = 0;
    bool replied = false;
    auto newRequest = [&] {
        expected.clear();
        replied = false;
        if (resetInPlace(*link))
            return;
        const bool monitor = link->AllowMonitor;
        link.emplace(host);
        link->AllowMonitor = monitor;
        droppedBase = dropped = 0;
    };
    if constexpr (CanResetReception<SerialLink>)
        host.restart = [&] { resetInPlace(*link); };

    std::size_t checked = 0;
    int floods = 0;
    while (!in.atEnd() && checked < kCheckBudget) {
        const std::uint8_t c = in.byte();
        QByteArray piece;
        if (c < 0xF0) {
            piece = in.take(c);
        } else if (c == 0xF0) {
            host.pendingRead = in.byte();
            newRequest();
            continue;
        } else if (c == 0xF1) {
            link->AllowMonitor = !link->AllowMonitor;
            continue;
        } else if (c == 0xF2) {
            host.restartInHandler = true;
            continue;
        } else if (c == 0xF3) {
            const int copies = (in.byte() + 1) * 256;
            const char fill = static_cast<char>(in.byte());
            if (++floods > kMaxFloods)
                continue;
            piece = QByteArray(copies, fill);
        } else {
            piece = in.take(size);
        }

        const qsizetype room = SerialLink::kMaxRevData - expected.size();
        const qsizetype taken = std::min(room, piece.size());
        expected.append(piece.constData(), taken);
        dropped += piece.size() - taken;
        const int decodesBefore = host.decodes;
        const int monitoredBefore = host.monitored;
        host.restarted = false;
        link->takeIn(piece);
        const int decodes = host.decodes - decodesBefore;

        check(decodes <= 1, "one piece decoded more than once");
        if (decodes == 1)
            check(host.lastDecoded == expected, "the decoded frame is not the buffer");
        check(host.monitored - monitoredBefore == (decodes == 1 && link->AllowMonitor ? 1 : 0),
              "the monitor line does not go with the decode");
        if (host.monitored != monitoredBefore)
            check(host.lastMonitored == host.lastDecoded, "the monitor shows other bytes");

        checked += static_cast<std::size_t>(expected.size());
        if (host.restarted) {
            check(velmor::CheckFrame(bytesOf(expected), expected.size()),
                  "a decode without a frame in the buffer");
            check(link->RevData.isEmpty() && !link->ReplyFlag,
                  "a request started in the handler left reply state behind");
            expected.clear();
            replied = false;
            continue;
        }
        check(link->RevData == expected, "RevData is not the bytes taken in");
        check(link->RevData.size() <= SerialLink::kMaxRevData, "RevData beyond its limit");
        check((decodes == 1) == velmor::CheckFrame(bytesOf(link->RevData), link->RevData.size()),
              "the running checksum disagrees with CheckFrame");
        replied = replied || decodes == 1;
        check(link->ReplyFlag == replied, "ReplyFlag does not say whether a frame came");
        check(link->droppedBytes() - droppedBase == dropped, "dropped bytes miscounted");
    }
    return 0;
}
