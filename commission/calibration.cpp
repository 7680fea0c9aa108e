/*
 * Does the arithmetic of calibrating a sensor against a reference instrument, in whole tenths so
 * that no rounding creeps in. Settling judges when readings have calmed down and gives their
 * median, newOffset() turns reading and reference into the offset to write, and withinTolerance()
 * compares a reading with the reference. parseReferences() reads the references from the command
 * line. Problems come back as text in the result, which callers must check before using its
 * numbers.
 */
#include "commission/calibration.h"

#include "sensor/value_checks.h"
#include "sensor/value_text.h"

#include <algorithm>
#include <charconv>

namespace velmor::commission {

std::string_view quantityName(Quantity quantity) {
    return quantity == Quantity::Temperature ? "temperature" : "humidity";
}

std::string_view quantityUnit(Quantity quantity) {
    return quantity == Quantity::Temperature ? "\u00B0C" : "%RH";
}

std::string_view offsetName(Quantity quantity) {
    return quantity == Quantity::Temperature ? "temp-offset" : "humidity-offset";
}

// Looks at the newest kStableReadings only, so an early drift does not count once enough calm
// readings follow. The size check also keeps the iterator below inside the container. A spread
// equal to the limit still passes.
bool Settling::stable() const {
    if (readings_.size() < std::size_t(kStableReadings))
        return false;
    const auto last = readings_.end() - kStableReadings;
    const auto [low, high] = std::minmax_element(last, readings_.end());
    return *high - *low <= kStableSpreadTenths;
}

// The median of the newest readings, so that one outlier does not shift it as it would a mean. It
// works with fewer than kStableReadings too, so having a value does not mean stable().
std::optional<int> Settling::reading() const {
    if (readings_.empty())
        return std::nullopt;
    const std::size_t n = std::min(readings_.size(), std::size_t(kStableReadings));
    // A copy, because nth_element reorders what it is given and readings_ must stay in order of
    // arrival.
    std::vector<int> last(readings_.end() - static_cast<std::ptrdiff_t>(n), readings_.end());
    std::nth_element(last.begin(), last.begin() + static_cast<std::ptrdiff_t>(n / 2), last.end());
    // For an even n this is the upper of the middle two: 231 and 234 give 234.
    return last[n / 2];
}

std::string tenthsText(int tenths) {
    return tenthsWords(tenths);
}

NewOffset newOffset(Quantity quantity, int oldTenths, int referenceTenths, int readingTenths) {
    // The reading already contains the old offset, so only the remaining difference is added: old
    // 5, reference 234 and reading 230 give 9, that is 0.9. Both limits are themselves allowed.
    NewOffset result{oldTenths + referenceTenths - readingTenths, true, {}};
    if (result.tenths >= kMinOffsetTenths && result.tenths <= kMaxOffsetTenths)
        return result;
    result.fits = false;
    const std::string unit(quantityUnit(quantity));
    result.text = "the new " + std::string(offsetName(quantity)) + " would be " +
                  tenthsText(result.tenths) + " " + unit + " (now " + tenthsText(oldTenths) +
                  ", reading " + tenthsText(readingTenths) + ", reference " +
                  tenthsText(referenceTenths) + "), beyond the " + tenthsText(kMinOffsetTenths) +
                  " to " + tenthsText(kMaxOffsetTenths) +
                  " the sensor holds, so nothing was written. Check the reference and that the "
                  "sensor sits beside the instrument; a sensor this far off needs a look";
    return result;
}

bool withinTolerance(int readingTenths, int referenceTenths) {
    const int difference = readingTenths - referenceTenths;
    return difference <= kToleranceTenths && difference >= -kToleranceTenths;
}

References parseReferences(std::string_view text) {
    References refs;
    auto tenthsOf = [](std::string_view value) -> std::optional<int> {
        const Parsed<std::uint16_t> t = parseTenths(value, -2047, 32767);
        if (!t.value)
            return std::nullopt;
        // The parsed value is an unsigned 16-bit word, negatives in two's complement: -5.0 arrives
        // as 65486 and the cast makes it -50. The upper bound of 32767 above keeps positive values
        // from turning negative here.
        return static_cast<std::int16_t>(*t.value);
    };
    if (text.find('=') == std::string_view::npos) {
        refs.all = tenthsOf(text);
        if (!refs.all)
            refs.error = "--reference \"" + std::string(text) +
                         "\" is not a reading. Enter the reference instrument's reading, e.g. "
                         "23.4, or one per station: 11=23.4,12=23.6.";
        return refs;
    }
    // The <= lets an empty last item through, so "11=23.4," is refused rather than its trailing
    // comma ignored. After the last item, at is size + 1 and the loop ends.
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string_view item = text.substr(at, comma - at);
        at = comma + 1;
        const std::size_t eq = item.find('=');
        int station = 0;
        const auto [end, ec] =
            std::from_chars(item.data(), item.data() + std::min(eq, item.size()), station);
        const std::optional<int> value =
            eq == std::string_view::npos ? std::nullopt : tenthsOf(item.substr(eq + 1));
        // The missing "=" is tested first, since eq is no valid position then. Digits must reach
        // right up to the "=": "11x=23.4" stops early at the x, and "=23.4" has no number at all.
        if (eq == std::string_view::npos || ec != std::errc{} || end != item.data() + eq ||
            station < kFirstStation || station > kLastStation || !value) {
            refs.error = "--reference \"" + std::string(item) +
                         "\" is not STATION=READING, e.g. 11=23.4 (stations 1-247).";
            return refs;
        }
        // emplace leaves an existing entry alone and reports it, so a repeated station is an error
        // and not a silent overwrite. Stations read before an error stay in byStation.
        if (!refs.byStation.emplace(station, *value).second) {
            refs.error = "--reference names station " + std::to_string(station) + " twice.";
            return refs;
        }
    }
    return refs;
}

} // namespace velmor::commission
