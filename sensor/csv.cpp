/*
 * Builds CSV text bottom up: csvRecord passes each field through csvField and joins the results,
 * while csvTime formats one moment from the fields and offset localTimeOf gives.
 */
#include "sensor/csv.h"

#include "sensor/local_time.h"

#include <cstdio>
#include <ctime>

namespace velmor {

std::string csvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string csvRecord(std::span<const std::string> fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += ',';
        out += csvField(fields[i]);
    }
    return out + "\n";
}

std::string csvTime(std::int64_t unixMs) {
    // Floor division, so that times before 1970 keep their milliseconds.
    std::int64_t seconds = unixMs / 1000;
    int ms = static_cast<int>(unixMs % 1000);
    // At -1 ms the division gives second 0, remainder -1; this makes it second -1 and 999 ms.
    if (ms < 0) {
        ms += 1000;
        --seconds;
    }
    const time_t t = static_cast<time_t>(seconds);
    long offset = 0; // seconds east of UTC
    const tm local = localTimeOf(t, offset);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    // The sign is printed apart from the digits, so an offset of -1800 s reads "-00:30" without a
    // second minus in the minutes.
    const long magnitude = offset < 0 ? -offset : offset;
    char out[64];
    std::snprintf(out, sizeof out, "%s.%03d%c%02d:%02d", stamp, ms, offset < 0 ? '-' : '+',
                  static_cast<int>(magnitude / 3600 % 100), static_cast<int>(magnitude / 60 % 60));
    return out;
}

} // namespace velmor
