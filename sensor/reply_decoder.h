// Decoding of a valid reply frame into the changes it makes to the window.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velmor {

// Each field that is set is a change to the control of the same name.
// Texts replace the box's text; selections are item indexes exactly as the
// sensor sent them (possibly beyond the list: the window decides how to show
// those); colours are packed RGB values with red in the low byte.
struct ReplyEffects {
    std::optional<std::string> TC;
    std::optional<std::string> RH;
    std::optional<std::string> fhGPRSaddr;
    std::optional<std::string> zhsj;
    std::optional<std::string> tadjust;
    std::optional<std::string> RHJUST;
    std::optional<std::string> SNEDTIME;
    std::optional<std::string> ID;
    std::optional<int> bt;
    std::optional<int> LEDMS;
    std::optional<int> protocol;
    std::optional<std::uint32_t> LEDEN;
    std::optional<std::uint32_t> autosenden;
    bool stopSearch = false; // a probe reply ends the baud search

    bool operator==(const ReplyEffects&) const = default;
};

// Decodes the frame (checksum already verified) according to the PendingRead
// code. Only values whose bytes are all present in the frame are decoded, so
// a short frame (an exception reply, a one-register reply to a two-register
// read) never reads past its end.
ReplyEffects decodeReply(std::uint8_t pendingRead, std::span<const std::uint8_t> frame);

} // namespace velmor
