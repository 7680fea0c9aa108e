// How the program switches an RS-485 transceiver between sending and
// receiving: left to the adapter (auto), through RTS held for the whole
// frame (rts, rts-inverted), or by the Linux driver's own RS-485 mode
// (kernel), with a pause before the first byte and after the last.
//
// The RTS modes work on a LineDriver, the bare line under the device: each
// platform's backend is one, and so is the tests' recording stand-in.
#pragma once

#include "serial/device.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmor::serial {

enum class DirectionMode {
    Auto,        // the adapter switches by itself; RTS stays raised, as it always was
    Rts,         // RTS raised for the frame, lowered while receiving
    RtsInverted, // RTS lowered for the frame, raised while receiving
    Kernel,      // the driver's RS-485 mode (Linux TIOCSRS485), RTS raised on send
};

// The delays are at most this long: the kernel's RS-485 mode takes no more.
inline constexpr int kMaxDirectionDelayMs = 100;

struct DirectionControl {
    DirectionMode mode = DirectionMode::Auto;
    int delayBeforeMs = 0; // RTS set, then this long before the first byte
    int delayAfterMs = 0;  // the last byte on the wire, then this long before RTS is released

    friend bool operator==(const DirectionControl&, const DirectionControl&) = default;
};

// "auto", "rts", "rts-inverted", "kernel".
std::string_view directionWord(DirectionMode mode);
std::optional<DirectionMode> directionOfWord(std::string_view word);

// The RTS level while the line receives: lowered for Rts, raised otherwise.
bool rtsWhileReceiving(DirectionMode mode);

// The bare line under a device.
class LineDriver {
public:
    virtual ~LineDriver() = default;
    virtual std::optional<Error> setRts(bool raised) = 0;
    // Hands every byte to the driver.
    virtual std::optional<Error> writeBytes(std::span<const std::uint8_t> bytes) = 0;
    // Returns when what was written has left the wire (tcdrain, FlushFileBuffers).
    virtual std::optional<Error> drain() = 0;
    virtual void pause(int ms) = 0;
};

// Sends a frame as the control says. In the RTS modes: RTS to its sending
// level, the delay before, the bytes, the drain, the delay after, RTS back
// to its receiving level (also when the write failed, so that a failure
// does not leave the transceiver driving the bus). Otherwise the bytes alone.
std::optional<Error> sendFrame(LineDriver& line, const DirectionControl& control,
                               std::span<const std::uint8_t> bytes);

// The refusals of a direction mode the device cannot do, in words with the
// mode to choose instead; what as the device calls itself.
Error noRs485Mode(const std::string& what, int code, const std::string& systemText);
Error noRtsLine(const std::string& what, int code, const std::string& systemText);
Error noDirectionHere(DirectionMode mode, const std::string& why);

} // namespace velmor::serial
