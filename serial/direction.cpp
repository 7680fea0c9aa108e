#include "serial/direction.h"

#include <array>
#include <utility>

namespace velmor::serial {

namespace {

constexpr std::array<std::pair<DirectionMode, std::string_view>, 4> kWords{{
    {DirectionMode::Auto, "auto"},
    {DirectionMode::Rts, "rts"},
    {DirectionMode::RtsInverted, "rts-inverted"},
    {DirectionMode::Kernel, "kernel"},
}};

std::string inBrackets(const std::string& systemText) {
    return systemText.empty() ? std::string() : " (" + systemText + ")";
}

} // namespace

std::string_view directionWord(DirectionMode mode) {
    for (const auto& [m, word] : kWords)
        if (m == mode)
            return word;
    return "auto";
}

std::optional<DirectionMode> directionOfWord(std::string_view word) {
    for (const auto& [mode, w] : kWords)
        if (w == word)
            return mode;
    return std::nullopt;
}

bool rtsWhileReceiving(DirectionMode mode) {
    return mode != DirectionMode::Rts;
}

std::optional<Error> sendFrame(LineDriver& line, const DirectionControl& control,
                               std::span<const std::uint8_t> bytes) {
    if (control.mode != DirectionMode::Rts && control.mode != DirectionMode::RtsInverted)
        return line.writeBytes(bytes);
    const bool receiving = rtsWhileReceiving(control.mode);
    if (std::optional<Error> failed = line.setRts(!receiving))
        return failed;
    if (control.delayBeforeMs > 0)
        line.pause(control.delayBeforeMs);
    std::optional<Error> failed = line.writeBytes(bytes);
    if (!failed)
        failed = line.drain();
    if (!failed && control.delayAfterMs > 0)
        line.pause(control.delayAfterMs);
    std::optional<Error> released = line.setRts(receiving);
    return failed ? failed : released;
}

Error noRs485Mode(const std::string& what, int code, const std::string& systemText) {
    return Error{ErrorKind::NoDirectionControl, code,
                 "the driver of " + what + " has no RS-485 mode" + inBrackets(systemText) +
                     ", so the kernel cannot switch the transceiver. Choose rts (or "
                     "rts-inverted) to switch it through the RTS line, or auto for an adapter "
                     "that switches by itself"};
}

Error noRtsLine(const std::string& what, int code, const std::string& systemText) {
    return Error{ErrorKind::NoDirectionControl, code,
                 what + " has no RTS line this program can set" + inBrackets(systemText) +
                     ", so it cannot switch the transceiver. Choose auto for an adapter that "
                     "switches by itself"};
}

Error noDirectionHere(DirectionMode mode, const std::string& why) {
    return Error{ErrorKind::NoDirectionControl, 0,
                 "direction control " + std::string(directionWord(mode)) + " cannot be used " +
                     why};
}

} // namespace velmor::serial
