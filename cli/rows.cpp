#include "cli/rows.h"

#include "sensor/csv.h"

namespace velmor::cli {

Cell numberCell(std::string name, std::string digits) {
    return {std::move(name), digits, digits, true};
}

Cell wordCell(std::string name, std::string word) {
    std::string json = jsonString(word);
    return {std::move(name), std::move(word), std::move(json), true};
}

Cell boolCell(std::string name, bool value) {
    return {std::move(name), value ? "yes" : "no", value ? "true" : "false", true};
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

void RowWriter::write(const std::vector<Cell>& cells) {
    std::string line;
    if (format_ == Format::Csv) {
        std::vector<std::string> fields;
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
