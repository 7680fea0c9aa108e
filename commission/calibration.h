// Calibration against a reference instrument: when a sensor's reading is
// steady enough to compare, the offset that makes it read the reference,
// and whether it does afterwards. All in tenths (of a degree or of %RH), as
// the sensor holds them.
//
// The stability rule: a reading is stable when the last kStableReadings
// readings lie within kStableSpreadTenths of each other (highest minus
// lowest at most 0.1); the reading then is their median, the value most of
// them show. A sensor not stable after kMaxReadings readings is given up.
// The readings are taken the sensor's update time apart (at least a second),
// so that each is a new measurement; the command line's --every sets another
// spacing.
//
// The offset: new = old + reference - reading, refused outside what the
// sensor's offset register holds (-12.8 to 12.7). After it is written the
// sensor is read until stable again, and passes when that reading is within
// kToleranceTenths of the reference.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::commission {

inline constexpr int kStableReadings = 5;
inline constexpr int kStableSpreadTenths = 1;
inline constexpr int kMaxReadings = 60;
inline constexpr int kToleranceTenths = 1;

enum class Quantity { Temperature, Humidity };
std::string_view quantityName(Quantity quantity); // "temperature", "humidity"
std::string_view quantityUnit(Quantity quantity); // "°C", "%RH"
std::string_view offsetName(Quantity quantity);   // the profile's and set's word: "temp-offset"

// Readings of one sensor as they come, and whether they are stable yet.
class Settling {
public:
    void add(int tenths) { readings_.push_back(tenths); }
    bool stable() const;
    // No more readings are taken: stable, or kMaxReadings without being so.
    bool over() const { return stable() || readings_.size() >= std::size_t(kMaxReadings); }
    // The median of the last kStableReadings (fewer: of all there are).
    std::optional<int> reading() const;
    const std::vector<int>& readings() const { return readings_; }
    void clear() { readings_.clear(); }

private:
    std::vector<int> readings_;
};

struct NewOffset {
    int tenths;       // old + reference - reading
    bool fits;        // within -12.8 to 12.7
    std::string text; // why it does not fit, in words; empty when it does
};
NewOffset newOffset(Quantity quantity, int oldTenths, int referenceTenths, int readingTenths);

bool withinTolerance(int readingTenths, int referenceTenths);

// "23.4", "-0.3"
std::string tenthsText(int tenths);

// The reference as typed: one value for every sensor ("23.4"), or one per
// station ("11=23.4,12=23.6"). Values are read as the sensor's tenths,
// rounded half to even.
struct References {
    std::optional<int> all;       // one for all
    std::map<int, int> byStation; // station -> tenths
    std::string error;            // empty when usable
};
References parseReferences(std::string_view text);

} // namespace velmor::commission
