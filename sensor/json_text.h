// A JSON string literal of UTF-8 text, for the JSON Lines this program
// writes (velmor --format json, the commissioning record).
#pragma once

#include <string>

namespace velmor {

// "a\"b" for a"b: quotes, backslashes and control characters escaped.
std::string jsonString(const std::string& text);

} // namespace velmor
