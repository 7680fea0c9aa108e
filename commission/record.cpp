/*
 * Lays out a commissioning record as a CSV line or a JSON line and appends it to a file.
 * recordedValueNames fixes which values appear and in what order; the CSV header, the CSV lines
 * and the JSON objects loop over it, which keeps them in step. RecordFile::open picks the format
 * by the ending, checks the header of a CSV file that has content and opens the file for
 * appending. After that, append writes the header if it is still due and then the record. Both
 * return the reason for a failure as text, empty on success.
 */
#include "commission/record.h"

#include "commission/calibration.h"
#include "sensor/csv.h"
#include "sensor/json_text.h"
#include "sensor/value_checks.h"

#include <cerrno>
#include <cstring>

namespace velmor::commission {

namespace {

// The pointer leads into the caller's vector and is valid as long as that is unchanged. Of two
// values with one name the first is found; null means the name is not there.
const RecordValue* valueNamed(const std::vector<RecordValue>& values, const std::string& name) {
    for (const RecordValue& v : values)
        if (v.name == name)
            return &v;
    return nullptr;
}

std::string readingsText(const std::vector<int>& readings) {
    std::string text;
    for (int r : readings)
        text += (text.empty() ? "" : " ") + tenthsText(r);
    return text;
}

std::string readingsJson(const std::vector<int>& readings) {
    std::string text;
    for (int r : readings)
        text += (text.empty() ? "" : ",") + tenthsText(r);
    return "[" + text + "]";
}

// Loops over the fixed names rather than over the values, so each object has the same keys in the
// same order. A value not read becomes null, and one whose name is not in the list is left out.
std::string valuesJson(const std::vector<RecordValue>& values) {
    std::string text;
    for (const std::string& name : recordedValueNames()) {
        const RecordValue* v = valueNamed(values, name);
        text += (text.empty() ? "" : ",") + jsonString(name) + ":" +
                (v && v->present ? v->json : "null");
    }
    return "{" + text + "}";
}

// Both arguments are evaluated before the call, whatever present says, so a caller must not
// dereference an empty optional in the second: hence the extra "r.id ? ... : """ there.
std::string orNull(bool present, const std::string& json) {
    return present ? json : "null";
}

} // namespace

// Built on the first call and kept, so the reference stays valid. The list shapes the CSV columns:
// a field added to the sensor's table changes the header, and open then refuses CSV files begun
// with the old one.
const std::vector<std::string>& recordedValueNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all{"temperature", "humidity"};
        for (const Field& f : writableFields())
            all.emplace_back(f.name);
        return all;
    }();
    return names;
}

// The comparison is case-sensitive: "a.CSV" gives no format.
std::optional<RecordFormat> recordFormatOf(std::string_view path) {
    if (path.ends_with(".csv"))
        return RecordFormat::Csv;
    if (path.ends_with(".jsonl") || path.ends_with(".ndjson"))
        return RecordFormat::JsonLines;
    return std::nullopt;
}

// csvLine must fill its cells in exactly this order; a column added here needs its cell there at
// the same place.
std::string csvHeader() {
    std::vector<std::string> fields{"time",    "tool", "command", "port",  "rate",
                                    "station", "id",   "result",  "failed"};
    for (const char* side : {"found_", "left_"})
        for (const std::string& name : recordedValueNames())
            fields.push_back(side + name);
    for (const char* name : {"quantity", "reference", "readings", "readings_after"})
        fields.emplace_back(name);
    return csvRecord(fields);
}

std::string csvLine(const Record& r) {
    std::vector<std::string> fields{csvTime(r.unixMs),
                                    r.tool,
                                    r.command,
                                    r.port,
                                    r.rate ? std::to_string(r.rate) : "",
                                    std::to_string(r.station),
                                    r.id ? std::to_string(*r.id) : "",
                                    r.result,
                                    r.failed};
    // Found comes before left, as the header's prefixes do. A value missing from a side still gets
    // an empty cell, or the later cells would slide under the wrong columns.
    for (const std::vector<RecordValue>* side : {&r.found, &r.left})
        for (const std::string& name : recordedValueNames()) {
            const RecordValue* v = valueNamed(*side, name);
            fields.push_back(v && v->present ? v->text : "");
        }
    // Without a calibration the last four cells are empty, but they are still written, to keep the
    // column count.
    const std::optional<CalibrationRecord>& c = r.calibration;
    fields.push_back(c ? c->quantity : "");
    fields.push_back(c && c->reference ? tenthsText(*c->reference) : "");
    fields.push_back(c ? readingsText(c->readings) : "");
    fields.push_back(c ? readingsText(c->readingsAfter) : "");
    return csvRecord(fields);
}

std::string jsonLine(const Record& r) {
    std::string line = "{\"time\":" + jsonString(csvTime(r.unixMs)) +
                       ",\"tool\":" + jsonString(r.tool) + ",\"command\":" + jsonString(r.command) +
                       ",\"port\":" + jsonString(r.port) +
                       ",\"rate\":" + orNull(r.rate != 0, std::to_string(r.rate)) +
                       ",\"station\":" + std::to_string(r.station) +
                       ",\"id\":" + orNull(r.id.has_value(), r.id ? std::to_string(*r.id) : "") +
                       ",\"result\":" + jsonString(r.result) +
                       ",\"failed\":" + orNull(!r.failed.empty(), jsonString(r.failed)) +
                       ",\"found\":" + valuesJson(r.found) + ",\"left\":" + valuesJson(r.left);
    // The four calibration keys are there in both branches, as null when the record is of another
    // command.
    if (const std::optional<CalibrationRecord>& c = r.calibration)
        line += ",\"quantity\":" + jsonString(c->quantity) + ",\"reference\":" +
                orNull(c->reference.has_value(), c->reference ? tenthsText(*c->reference) : "") +
                ",\"readings\":" + readingsJson(c->readings) +
                ",\"readings_after\":" + readingsJson(c->readingsAfter);
    else
        line += ",\"quantity\":null,\"reference\":null,\"readings\":null,\"readings_after\":null";
    return line + "}\n";
}

std::string recordLine(RecordFormat format, const Record& record) {
    return format == RecordFormat::Csv ? csvLine(record) : jsonLine(record);
}

RecordFile::~RecordFile() {
    if (file_)
        std::fclose(file_);
}

std::string RecordFile::open(const std::string& path) {
    const std::optional<RecordFormat> format = recordFormatOf(path);
    if (!format)
        return "--record \"" + path +
               "\": name the file .csv for CSV or .jsonl for JSON Lines (one object a line).";
    format_ = *format;
    path_ = path;
    // What the file holds already: a CSV file goes on only under its header.
    std::string first;
    // A file that does not exist yet leaves first empty, just as an empty file does; both then
    // count as new. This look comes before the open for appending, which would create the file.
    if (std::FILE* existing = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        if (std::fgets(buffer, sizeof buffer, existing))
            first = buffer;
        std::fclose(existing);
    }
    // The line was read in binary mode and fgets keeps its newline, so the header is compared byte
    // for byte, line end included.
    if (format_ == RecordFormat::Csv && !first.empty() && first != csvHeader())
        return "--record \"" + path +
               "\" holds other columns than a commissioning record's; name a new file.";
    file_ = std::fopen(path.c_str(), "ab");
    if (!file_)
        return "--record \"" + path + "\" cannot be written: " + std::strerror(errno) + ".";
    // JSON Lines has no header, so for it the header counts as done from the start.
    headerDone_ = format_ != RecordFormat::Csv || !first.empty();
    return {};
}

// Needs a successful open first, as file_ is used without a check.
std::string RecordFile::append(const Record& record) {
    std::string text;
    if (!headerDone_)
        text = csvHeader();
    text += recordLine(format_, record);
    // The flush brings a write error out with the record it belongs to, not with a later one.
    // headerDone_ is set only after it, so a failed first append leaves the header still due.
    if (std::fputs(text.c_str(), file_) < 0 || std::fflush(file_) != 0)
        return "the record could not be written to \"" + path_ + "\": " + std::strerror(errno) +
               ".";
    headerDone_ = true;
    return {};
}

} // namespace velmor::commission
