// The Windows backend: a COM port opened for exclusive use with overlapped
// I/O. One read is kept pending on the port; its event is readHandle(), so
// the window's QWinEventNotifier fires when bytes (or a failure) are there.
// The event is signalled exactly while something is to be handed out: a
// read that finished and was not taken yet. Taking the last of it starts
// the next read, which resets the event.
//
// The read's time-outs: none in total and an interval of about one character
// time, so a read waits as long as the line is quiet and ends as soon as the
// bytes stop coming (the documented "return at the first byte" setting,
// MAXDWORD intervals with a total, does not end under wine). A read that
// ends empty anyway is started again.
#include "serial/backend.h"
#include "serial/device.h"
#include "serial/direction.h"
#include "serial/latency.h"
#include "serial/win32_shared.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>

namespace velmor::serial {

namespace {

std::atomic<bool> gInterrupted{false};
HANDLE gInterruptEvent = nullptr; // set by the console's Ctrl-C handler

BOOL WINAPI onConsoleControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    gInterrupted = true;
    SetEvent(gInterruptEvent);
    return TRUE;
}

// In the system's 8-bit code page: the callers read systemText as local
// 8-bit text (QString::fromLocal8Bit), as they read strerror's on POSIX.
std::string local8Bit(const wchar_t* text, int length) {
    const int size = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_ACP, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring wide(const std::string& text) {
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            size);
    return out;
}

Error errorOf(ErrorKind kind, DWORD code) {
    return Error{kind, static_cast<int>(code), code ? systemText(code) : std::string()};
}

// Why an open failed. Windows gives a COM port to one program at a time, and
// a port another program has open answers everyone else "access denied":
// that is a port in use, not a matter of rights.
Error openError(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DEV_NOT_EXIST:
        return errorOf(ErrorKind::Missing, code);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return errorOf(ErrorKind::InUse, code);
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
        return errorOf(ErrorKind::NotSerial, code);
    default:
        return errorOf(ErrorKind::Other, code);
    }
}

// Why a read or write of an open port failed: an adapter pulled out says
// one of these.
Error ioError(DWORD code) {
    switch (code) {
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_HANDLE:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BROKEN_PIPE:
    case ERROR_OPERATION_ABORTED:
        return errorOf(ErrorKind::Lost, code);
    default:
        return errorOf(ErrorKind::Other, code);
    }
}

bool validSettings(const LineSettings& s) {
    return s.rate > 0 && s.dataBits >= 5 && s.dataBits <= 8 && s.parity != '\0' &&
           std::strchr("neoms", s.parity) != nullptr && (s.stopBits == 1 || s.stopBits == 2);
}

BYTE parityCode(char parity) {
    switch (parity) {
    case 'e':
        return EVENPARITY;
    case 'o':
        return ODDPARITY;
    case 'm':
        return MARKPARITY;
    case 's':
        return SPACEPARITY;
    default:
        return NOPARITY;
    }
}

// rtsControl: RTS_CONTROL_ENABLE (held raised), _DISABLE (held lowered) or
// _TOGGLE (raised by the driver while it sends), as the direction control
// has it.
std::optional<Error> applyLine(HANDLE port, const LineSettings& s, DWORD rtsControl) {
    if (!validSettings(s))
        return errorOf(ErrorKind::BadSettings, ERROR_INVALID_PARAMETER);
    DCB old{};
    old.DCBlength = sizeof old;
    // A device whose present settings cannot be read (wine on a
    // pseudo-terminal at a rate without a standard constant) is set from
    // scratch.
    const bool known = GetCommState(port, &old);
    DCB dcb = old;
    if (!known) {
        dcb = DCB{};
        dcb.DCBlength = sizeof dcb;
        dcb.XonLim = 2048;
        dcb.XoffLim = 512;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
    }
    dcb.BaudRate = s.rate;
    dcb.ByteSize = s.dataBits;
    dcb.Parity = parityCode(s.parity);
    dcb.StopBits = s.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = s.parity != 'n';
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = rtsControl;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(port, &dcb)) {
        const DWORD code = GetLastError();
        if (known)
            SetCommState(port, &old);
        return errorOf(ErrorKind::BadSettings, code);
    }
    // A driver that cannot make a rate may take it and run at another one:
    // what it reports back must be what was asked.
    DCB check{};
    check.DCBlength = sizeof check;
    if (!GetCommState(port, &check) || check.BaudRate != s.rate ||
        (rtsControl == RTS_CONTROL_TOGGLE && check.fRtsControl != RTS_CONTROL_TOGGLE)) {
        if (known)
            SetCommState(port, &old);
        return errorOf(ErrorKind::BadSettings, ERROR_INVALID_PARAMETER);
    }
    return std::nullopt;
}

// Ten bits a byte, in whole milliseconds, at least one.
DWORD charTimeMs(std::uint32_t rate) {
    return 10000 / std::max<std::uint32_t>(rate, 1) + 1;
}

// Time-outs: reads as described at the top; a write may take its wire time
// and a second more.
std::optional<Error> applyTimeouts(HANDLE port, std::uint32_t rate) {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = charTimeMs(rate);
    timeouts.WriteTotalTimeoutMultiplier = charTimeMs(rate);
    timeouts.WriteTotalTimeoutConstant = 1000;
    if (!SetCommTimeouts(port, &timeouts))
        return errorOf(ErrorKind::BadSettings, GetLastError());
    return std::nullopt;
}

class Win32Device final : public Device {
public:
    ~Win32Device() override { close(); }

    std::optional<Error> open(const std::string& path, const LineSettings& settings) override {
        close();
        // \\.\COMn reaches every port (COM10 and up only that way); a path
        // given in that form already is taken as it is.
        const std::string name = path.starts_with("\\\\") ? path : "\\\\.\\" + path;
        HANDLE port = CreateFileW(wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (port == INVALID_HANDLE_VALUE)
            return openError(GetLastError());
        if (GetFileType(port) != FILE_TYPE_CHAR) {
            CloseHandle(port);
            return errorOf(ErrorKind::NotSerial, ERROR_INVALID_FUNCTION);
        }
        COMMPROP properties{};
        if (!GetCommProperties(port, &properties)) {
            const DWORD code = GetLastError();
            CloseHandle(port);
            return errorOf(ErrorKind::NotSerial, code);
        }
        port_ = port;
        readEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        writeEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!readEvent_ || !writeEvent_) {
            const DWORD code = GetLastError();
            close();
            return errorOf(ErrorKind::Other, code);
        }
        name_ = path.starts_with("\\\\.\\") ? path.substr(4) : path;
        rtsControl_ = RTS_CONTROL_ENABLE;
        if (std::optional<Error> refused = applyLine(port_, settings, rtsControl_)) {
            close();
            return refused;
        }
        if (std::optional<Error> refused = applyTimeouts(port_, settings.rate)) {
            close();
            return refused;
        }
        settings_ = settings;
        if (std::optional<Error> refused = applyDirection(direction_)) {
            close();
            return refused;
        }
        latency_ = checkFtdiLatency(*systemRegistry(), name_);
        discardInput();
        return std::nullopt;
    }

    std::optional<Error> setDirection(const DirectionControl& control) override {
        if (isOpen())
            if (std::optional<Error> refused = applyDirection(control))
                return refused;
        direction_ = control;
        return std::nullopt;
    }

    std::optional<LatencyReport> latency() const override { return latency_; }

    std::optional<Error> setLine(const LineSettings& settings) override {
        if (!isOpen())
            return errorOf(ErrorKind::Other, ERROR_INVALID_HANDLE);
        if (std::optional<Error> refused = applyLine(port_, settings, rtsControl_))
            return refused;
        applyTimeouts(port_, settings.rate);
        settings_ = settings;
        return std::nullopt;
    }

    void close() override {
        if (port_ != INVALID_HANDLE_VALUE) {
            cancelRead();
            CloseHandle(port_);
            port_ = INVALID_HANDLE_VALUE;
        }
        for (HANDLE* event : {&readEvent_, &writeEvent_}) {
            if (*event)
                CloseHandle(*event);
            *event = nullptr;
        }
        pending_ = false;
        failure_.reset();
        have_ = taken_ = 0;
        latency_.reset();
    }

    bool isOpen() const override { return port_ != INVALID_HANDLE_VALUE; }
    LineSettings line() const override { return settings_; }

    std::optional<Error> write(std::span<const std::uint8_t> bytes) override {
        if (!isOpen())
            return errorOf(ErrorKind::Other, ERROR_INVALID_HANDLE);
        // With RTS_CONTROL_TOGGLE the driver raises and releases RTS itself.
        if (rtsControl_ == RTS_CONTROL_TOGGLE)
            return writeBytes(bytes);
        return sendFrame(line_, direction_, bytes);
    }

    std::optional<Error> writeBytes(std::span<const std::uint8_t> bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            OVERLAPPED overlapped{};
            overlapped.hEvent = writeEvent_;
            const DWORD chunk =
                static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
            DWORD written = 0;
            if (!WriteFile(port_, bytes.data() + done, chunk, nullptr, &overlapped) &&
                GetLastError() != ERROR_IO_PENDING)
                return ioError(GetLastError());
            // The write time-outs end it; the wait is bounded as well, for a
            // driver that does not keep them.
            const DWORD limit = 2000 + chunk * charTimeMs(settings_.rate);
            if (WaitForSingleObject(writeEvent_, limit) != WAIT_OBJECT_0) {
                CancelIoEx(port_, &overlapped);
                GetOverlappedResult(port_, &overlapped, &written, TRUE);
                return errorOf(ErrorKind::Other, ERROR_TIMEOUT);
            }
            if (!GetOverlappedResult(port_, &overlapped, &written, FALSE))
                return ioError(GetLastError());
            if (written == 0)
                return errorOf(ErrorKind::Other, ERROR_TIMEOUT);
            done += written;
        }
        return std::nullopt;
    }

    ReadResult readAvailable(std::span<std::uint8_t> into) override {
        if (!isOpen())
            return {0, errorOf(ErrorKind::Other, ERROR_INVALID_HANDLE), false};
        collect();
        return hand(into);
    }

    ReadResult waitRead(std::span<std::uint8_t> into, std::int64_t deadlineMs) override {
        if (!isOpen())
            return {0, errorOf(ErrorKind::Other, ERROR_INVALID_HANDLE), false};
        for (;;) {
            collect();
            if (have_ > taken_ || failure_)
                return hand(into);
            if (gInterruptEvent && gInterrupted)
                return {0, std::nullopt, true};
            const std::int64_t left = deadlineMs - monotonicMs();
            if (left <= 0)
                return {};
            std::array<HANDLE, 2> events{readEvent_, gInterruptEvent};
            const DWORD count = gInterruptEvent ? 2 : 1;
            const DWORD woke =
                WaitForMultipleObjects(count, events.data(), FALSE, static_cast<DWORD>(left));
            if (woke == WAIT_FAILED)
                return {0, errorOf(ErrorKind::Other, GetLastError()), false};
        }
    }

    void discardInput() override {
        if (!isOpen())
            return;
        // A read may have taken bytes from the driver already: end it and
        // drop what it got along with what the driver holds.
        cancelRead();
        PurgeComm(port_, PURGE_RXCLEAR);
        have_ = taken_ = 0;
        failure_.reset();
        startRead();
    }

    Handle readHandle() const override {
        return isOpen() ? reinterpret_cast<Handle>(readEvent_) : kNoHandle;
    }

    void rearm() override {
        if (isOpen() && !pending_ && !failure_ && have_ == taken_)
            startRead();
    }

private:
    // The line under the direction control. The waits spin rather than
    // sleep: Sleep() ends on the system's 15.6 ms tick, late enough for the
    // sensor's answer to meet a transceiver still sending.
    struct Line final : LineDriver {
        Win32Device& device;
        explicit Line(Win32Device& d) : device(d) {}
        std::optional<Error> setRts(bool raised) override {
            if (!EscapeCommFunction(device.port_, raised ? SETRTS : CLRRTS))
                return ioError(GetLastError());
            return std::nullopt;
        }
        std::optional<Error> writeBytes(std::span<const std::uint8_t> bytes) override {
            return device.writeBytes(bytes);
        }
        // Until the driver's output queue is empty, bounded by the wire
        // time of a full queue and a second. (FlushFileBuffers would wait
        // too, but wine drops the output instead.)
        std::optional<Error> drain() override {
            const std::int64_t limit = monotonicMs() + 1000;
            for (;;) {
                DWORD errors = 0;
                COMSTAT status{};
                if (!ClearCommError(device.port_, &errors, &status))
                    return ioError(GetLastError());
                if (status.cbOutQue == 0)
                    return std::nullopt;
                if (monotonicMs() >= limit + static_cast<std::int64_t>(status.cbOutQue) *
                                                 charTimeMs(device.settings_.rate))
                    return errorOf(ErrorKind::Other, ERROR_TIMEOUT);
                SwitchToThread();
            }
        }
        void pause(int ms) override {
            const std::int64_t until = monotonicMs() + ms;
            while (monotonicMs() < until)
                SwitchToThread();
        }
    };

    // Sets the open port up for the control: the driver's RTS toggle for rts
    // without delays where the driver takes it, else RTS held at its
    // receiving level and raised and released around each frame here.
    std::optional<Error> applyDirection(const DirectionControl& control) {
        if (control.mode == DirectionMode::Kernel)
            return noDirectionHere(control.mode,
                                   "on Windows: it is the Linux driver's RS-485 mode. Choose rts "
                                   "(or rts-inverted) to switch the transceiver through the RTS "
                                   "line");
        const DWORD before = rtsControl_;
        auto use = [&](DWORD rts) {
            if (rts != rtsControl_ && applyLine(port_, settings_, rts))
                return false;
            rtsControl_ = rts;
            return true;
        };
        if (control.mode == DirectionMode::Auto)
            return use(RTS_CONTROL_ENABLE)
                       ? std::nullopt
                       : std::optional(errorOf(ErrorKind::BadSettings, GetLastError()));
        if (control.mode == DirectionMode::Rts && control.delayBeforeMs == 0 &&
            control.delayAfterMs == 0 && use(RTS_CONTROL_TOGGLE))
            return std::nullopt;
        const bool receiving = rtsWhileReceiving(control.mode);
        if (!use(receiving ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE) ||
            !EscapeCommFunction(port_, receiving ? SETRTS : CLRRTS)) {
            const DWORD code = GetLastError();
            if (rtsControl_ != before)
                use(before);
            return noRtsLine(name_, static_cast<int>(code), systemText(code));
        }
        return std::nullopt;
    }

    // Starts the next read unless one is pending. A read that finishes at
    // once leaves its bytes (and the event) for collect().
    void startRead() {
        if (pending_ || failure_)
            return;
        have_ = taken_ = 0;
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = readEvent_;
        if (!ReadFile(port_, buffer_.data(), static_cast<DWORD>(buffer_.size()), nullptr,
                      &overlapped_)) {
            const DWORD code = GetLastError();
            if (code != ERROR_IO_PENDING) {
                failure_ = ioError(code);
                SetEvent(readEvent_);
                return;
            }
        }
        pending_ = true;
    }

    // Takes in the pending read if it has finished; starts one when none is
    // pending and nothing is left to hand out.
    void collect() {
        if (!pending_) {
            if (have_ == taken_)
                startRead();
            if (!pending_)
                return;
        }
        DWORD got = 0;
        if (!GetOverlappedResult(port_, &overlapped_, &got, FALSE)) {
            const DWORD code = GetLastError();
            if (code == ERROR_IO_INCOMPLETE)
                return;
            pending_ = false;
            failure_ = ioError(code);
            return;
        }
        pending_ = false;
        have_ = got;
        taken_ = 0;
        if (got == 0)
            startRead();
    }

    ReadResult hand(std::span<std::uint8_t> into) {
        if (have_ > taken_) {
            const std::size_t n = std::min<std::size_t>(into.size(), have_ - taken_);
            std::memcpy(into.data(), buffer_.data() + taken_, n);
            taken_ += n;
            if (taken_ == have_)
                startRead();
            return {n, std::nullopt, false};
        }
        if (failure_)
            return {0, failure_, false};
        return {};
    }

    void cancelRead() {
        if (!pending_)
            return;
        CancelIoEx(port_, &overlapped_);
        DWORD got = 0;
        GetOverlappedResult(port_, &overlapped_, &got, TRUE);
        pending_ = false;
        ResetEvent(readEvent_);
    }

    HANDLE port_ = INVALID_HANDLE_VALUE;
    HANDLE readEvent_ = nullptr;
    HANDLE writeEvent_ = nullptr;
    OVERLAPPED overlapped_{};
    bool pending_ = false;
    std::optional<Error> failure_;
    std::array<std::uint8_t, 4096> buffer_{};
    std::size_t have_ = 0;  // bytes the last read brought
    std::size_t taken_ = 0; // of them, handed out
    LineSettings settings_;
    std::string name_; // COM5
    DirectionControl direction_;
    DWORD rtsControl_ = RTS_CONTROL_ENABLE;
    Line line_{*this};
    std::optional<LatencyReport> latency_;
};

} // namespace

std::unique_ptr<Device> makeSerialPortDevice() {
    return std::make_unique<Win32Device>();
}

// steady_clock is the performance counter here; GetTickCount64 moves in
// steps of 15.6 ms, too coarse for response times.
std::int64_t monotonicMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void catchInterrupts() {
    if (gInterruptEvent)
        return;
    gInterruptEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

bool interrupted() {
    return gInterrupted;
}

void* interruptEvent() {
    return gInterruptEvent;
}

std::string systemText(unsigned long code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length ? local8Bit(buffer, static_cast<int>(length)) : std::string();
    LocalFree(buffer);
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

bool sleepUntil(std::int64_t deadlineMs) {
    for (;;) {
        if (gInterrupted)
            return false;
        const std::int64_t left = deadlineMs - monotonicMs();
        if (left <= 0)
            return true;
        if (gInterruptEvent)
            WaitForSingleObject(gInterruptEvent, static_cast<DWORD>(left));
        else
            Sleep(static_cast<DWORD>(left));
    }
}

} // namespace velmor::serial
