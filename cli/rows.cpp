/*
 * Builds cells that hold a plain text and a JSON form of the same value, and writes each row of
 * them as CSV or as one JSON object, flushed at once.
 */
#include "cli/rows.h"

#include "sensor/csv.h"
#include "sensor/json_text.h"

namespace velmor::cli {

Cell numberCell(std::string name, std::string digits) {
    return {std::move(name), digits, digits, true};
}

Cell wordCell(std::string name, std::string word) {
    // Quoted before word is moved from, since its content cannot be relied on afterwards.
    std::string json = jsonString(word);
    return {std::move(name), std::move(word), std::move(json), true};
}

Cell boolCell(std::string name, bool value) {
    return {std::move(name), value ? "yes" : "no", value ? "true" : "false", true};
}

void RowWriter::write(const std::vector<Cell>& cells) {
    std::string line;
    if (format_ == Format::Csv) {
        std::vector<std::string> fields;
        // Column names come from the first row alone, so later rows must bring the same cells in
        // the same order.
        if (!headerDone_) {
            for (const Cell& cell : cells)
                fields.push_back(cell.name);
            line = csvRecord(fields);
            fields.clear();
            headerDone_ = true;
        }
        for (const Cell& cell : cells)
            fields.push_back(cell.present ? cell.text : std::string());
        line += csvRecord(fields);
        std::fputs(line.c_str(), out_);
        std::fflush(out_);
        return;
    } else {
        // Every format but Csv lands here, Text included.
        line = "{";
        for (std::size_t i = 0; i < cells.size(); ++i)
            line += std::string(i ? "," : "") + jsonString(cells[i].name) + ":" +
                    (cells[i].present ? cells[i].json : "null");
        line += "}";
    }
    line += '\n';
    std::fputs(line.c_str(), out_);
    std::fflush(out_);
}

} // namespace velmor::cli
