// Rows of values as text, CSV or JSON Lines.
#pragma once

#include "cli/options.h"
#include "sensor/json_text.h"

#include <cstdio>
#include <string>
#include <vector>

namespace velmor::cli {

struct Cell {
    std::string name;
    std::string text; // for text and CSV; CSV leaves it empty when absent
    std::string json; // a JSON value: 25.0, "on", null
    bool present = true;
};

// A number or a word as a cell.
Cell numberCell(std::string name, std::string digits);
Cell wordCell(std::string name, std::string word);
Cell boolCell(std::string name, bool value);

// Writes rows in CSV (sensor/csv.h: the files' one dialect, a header before
// the first row) or JSON Lines; text is the caller's own. Each row is flushed, so a pipe sees it at
// once.
class RowWriter {
public:
    RowWriter(Format format, std::FILE* out) : format_(format), out_(out) {}
    void write(const std::vector<Cell>& cells);

private:
    Format format_;
    std::FILE* out_;
    bool headerDone_ = false;
};

using velmor::jsonString;

} // namespace velmor::cli
