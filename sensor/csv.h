// The one CSV dialect of every file this program writes: the trend, the
// traffic history and the command line's --format csv.
//
//   UTF-8 without a byte order mark; fields separated by ","; a field is
//   quoted with "..." only when it holds a comma, a quote or a line break,
//   a quote inside doubled (RFC 4180); each record ends in a line feed.
//   Times are local ISO 8601 with milliseconds and the UTC offset
//   ("2026-03-01T14:03:07.123+01:00", "+00:00" in UTC, never "Z"); numbers
//   use "." as the decimal point; an empty cell is a value that is not
//   there, and a "note" column, where there is one, says why.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmor {

// One field, quoted when it needs to be.
std::string csvField(std::string_view text);

// One record of the fields, ending in "\n".
std::string csvRecord(std::span<const std::string> fields);

// The local time of milliseconds since 1970 as the files write it.
std::string csvTime(std::int64_t unixMs);

} // namespace velmor
