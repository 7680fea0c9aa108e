// The commissioning record: one record per sensor for each assignment,
// profile and calibration, appended to a file the technician names, in the
// one CSV dialect of the program's files (sensor/csv.h) or as JSON Lines
// (one object a line), by the file's name: .csv, or .jsonl / .ndjson.
//
// A record holds when and by what it was made (time, tool and version, the
// command), where (port, rate as left, station as left), the sensor's ID,
// every value as found before the command and as left after it, a
// calibration's reference and readings, its result and what failed.
//
// CSV columns, every record the same (an empty cell: not there):
//   time,tool,command,port,rate,station,id,result,failed,
//   found_temperature,…,found_auto-send-time,left_temperature,…,
//   quantity,reference,readings,readings_after
// readings are the readings in tenths' text separated by spaces. JSON Lines:
// the same names, "found" and "left" as objects of the values, the
// calibration's readings as arrays of numbers, null where CSV is empty.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::commission {

// One value as read: its text for people and CSV ("23.5", "on") and its
// JSON value (23.5, "on", null); not present: nothing was read.
struct RecordValue {
    std::string name;
    std::string text;
    std::string json;
    bool present = true;
};

struct CalibrationRecord {
    std::string quantity;         // "temperature", "humidity"
    std::optional<int> reference; // tenths
    std::vector<int> readings;    // before the new offset, in tenths
    std::vector<int> readingsAfter;
};

struct Record {
    std::int64_t unixMs = 0;
    std::string tool;    // "velmor 0.1.0"
    std::string command; // "assign", "apply", "calibrate"
    std::string port;
    std::uint32_t rate = 0; // 0: the server's own, not known
    int station = 0;
    std::optional<std::uint32_t> id;
    std::string result; // "done", "failed", "not written"
    std::string failed; // what failed, in words; empty when nothing did
    std::vector<RecordValue> found, left;
    std::optional<CalibrationRecord> calibration;
};

// The names of the values a record holds, found and left, in order:
// temperature, humidity, then every writable value of the sensor's table.
const std::vector<std::string>& recordedValueNames();

enum class RecordFormat { Csv, JsonLines };
// By the file's name; none for another ending.
std::optional<RecordFormat> recordFormatOf(std::string_view path);

std::string csvHeader();
std::string csvLine(const Record& record);
std::string jsonLine(const Record& record);
std::string recordLine(RecordFormat format, const Record& record);

// A record file opened to append to. A CSV file that already holds
// records must have this header.
class RecordFile {
public:
    RecordFile() = default;
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Why it cannot be used, in words; empty when it is open.
    std::string open(const std::string& path);
    bool isOpen() const { return file_ != nullptr; }
    // Why the record could not be written; empty when it was.
    std::string append(const Record& record);

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    RecordFormat format_ = RecordFormat::Csv;
    bool headerDone_ = false;
};

} // namespace velmor::commission
