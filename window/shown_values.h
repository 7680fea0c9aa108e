// How a control shows the value a reply carries: a text box gets the value's
// text, a list selects the item the sensor sent, a lamp takes the colour the
// state gives. Which control shows which value is the sensor's table
// (RegisterEntry::window in sensor/register_map.h); MainWindow::decodeReply
// goes through it for every value the decoder found (sensor/reply_decoder.h).
#pragma once

#include <cstdint>

namespace velmor {

// A lamp's colour: the state times pure red, as a packed RGB value with red
// in the low byte. 0 is black, 1 red; other states pass through as the
// legacy program showed them (2 gives 510, a dark green).
inline constexpr std::uint32_t kLampRed = 255;

} // namespace velmor
