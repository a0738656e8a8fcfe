// The pipelines' CSV tables on arbitrary bytes: the first line is a header
// whose columns are found or refused with a message, every other line a
// record read or refused; a field split off a record and written again as
// a CSV field reads back to the same value.
// needs: tools/point_formats.h
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "csv.h"
#include "point_formats.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void check_fields(const std::string& line) {
    std::vector<std::string_view> fields;
    std::size_t bad = 0;
    const char* why = nullptr;
    if (!vtool::split_csv_record(line, &fields, &bad, &why)) {
        require(why != nullptr && bad <= line.size());
        return;
    }
    require(!fields.empty());
    for (std::string_view raw : fields) {
        const std::string value = vtool::csv_value(raw);
        const std::string written = vtool::csv_field(value);
        std::vector<std::string_view> again;
        require(vtool::split_csv_record(written, &again, &bad, &why));
        require(again.size() == 1 && vtool::csv_value(again[0]) == value);
    }
}

// Record ends byte by byte, as split_csv_record reads quotes: the peer of
// CsvRecordEnds, which searches.
std::vector<std::size_t> record_ends_bytewise(const std::string& text) {
    enum { start, plain, quoted, quote_in_quoted } state = start;
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (state == quoted) {
            if (c == '"') state = quote_in_quoted;
            continue;
        }
        if (c == '"' && state != plain) {
            state = quoted;
            continue;
        }
        if (c == '\n') ends.push_back(i);
        state = c == ',' || c == '\n' ? start : plain;
    }
    return ends;
}

// CsvRecordEnds over the text given in pieces of `piece` bytes, as the
// pipeline reads it.
std::vector<std::size_t> record_ends_searched(const std::string& text, std::size_t piece) {
    vtool::CsvRecordEnds finder;
    std::vector<std::size_t> ends;
    std::size_t pos = 0;
    for (std::size_t have = std::min(piece, text.size());; have = std::min(have + piece, text.size())) {
        const std::string_view part(text.data(), have);
        for (std::size_t e; (e = finder.find(part, pos)) != std::string_view::npos; pos = e + 1)
            ends.push_back(e);
        pos = have;
        if (have == text.size()) return ends;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the coordinates and whether --columns names them.
    const std::uint8_t pick = data[0];
    vtool::Columns columns;
    columns.names = (pick & 1) ? std::vector<std::string>{"longitude", "latitude", "height"}
                               : std::vector<std::string>{"sample", "line", "height"};
    columns.required = 2;
    std::vector<std::string> named;
    if (pick & 2) named = {"lon", "lat"};
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    for (const std::string& line : lines) check_fields(line);
    const std::vector<std::size_t> ends = record_ends_bytewise(text);
    for (std::size_t piece : {std::size_t(1), std::size_t(7), text.size() + 1})
        require(record_ends_searched(text, piece) == ends);
    vtool::CsvColumns table;
    try {
        table = vtool::find_csv_columns(lines[0], columns, named, "fuzz");
    } catch (const vtool::WorkError& e) {
        require(std::strncmp(e.what(), "fuzz:1: ", 8) == 0);
        return 0;
    }
    require(table.index[0] < table.field_count && table.index[1] < table.field_count);
    require(table.passed.size() + 2 + (table.index[2] != vtool::CsvColumns::kAbsent) ==
            table.field_count);
    std::vector<std::string_view> fields;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        vtool::CoordLine point;
        vtool::FieldError error;
        std::string refusal;
        if (!vtool::read_csv_point(lines[i], table, columns, &fields, &point, &error, &refusal)) {
            require(!refusal.empty() || !error.name.empty());
            continue;
        }
        require(point.count >= 2 && point.count <= 3);
        std::vector<std::string_view> passed;
        std::size_t room = point.count * (vtool::kNumberRoom + 1);
        for (std::size_t f : table.passed) passed.push_back(fields[f]), room += fields[f].size() + 1;
        require(room <= point.count * (vtool::kNumberRoom + 1) + lines[i].size() + 1);
        std::string out(room, '\0');
        char* end = vtool::write_csv_point(&out[0], point.values, point.count, passed.data(),
                                           passed.size(), -1);
        require(end > &out[0] && end <= &out[0] + room);
    }
    return 0;
}
