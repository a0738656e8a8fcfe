// The block file reader: one pass over the lines, rows checked as they come
// (the first fault in the file is the one reported), then the references
// between rows.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <istream>
#include <unordered_map>

#include "block/point_rules.h"
#include "vorrask/block.hpp"

namespace vorrask {

namespace {

using namespace detail;

const char* const kMeasurementFields[] = {"measurement", "id", "image", "sample", "line"};
const char* const kImageFields[] = {"image", "index", "file"};
constexpr std::size_t kMeasurementFieldCount = 5;
constexpr std::size_t kImageFieldCount = 3;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The fields of a line, trimmed; the strings of an earlier line are reused
// (their capacity kept), so a row costs no allocation once they have grown.
void split(const std::string& line, std::vector<std::string>* fields) {
    std::size_t n = 0, start = 0;
    while (true) {
        const std::size_t comma = line.find(',', start);
        std::size_t a = start, b = comma == std::string::npos ? line.size() : comma;
        while (a < b && blank(line[a])) ++a;
        while (b > a && blank(line[b - 1])) --b;
        if (fields->size() <= n) fields->emplace_back();
        (*fields)[n++].assign(line, a, b - a);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    fields->resize(n);
}

std::string join(const char* const* names, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + std::string(names[i]);
    return s;
}

class RowReader {
public:
    // where: the row's "file:line: ", made only for a message.
    RowReader(const std::function<std::string()>& where, const std::vector<std::string>& fields,
              const char* const* names)
        : where_(where), fields_(fields), names_(names) {}

    [[noreturn]] void fail(std::size_t i, const std::string& expected) const {
        throw Error(where_() + field_failure(names_[i], fields_[i], expected));
    }
    const std::string& text(std::size_t i) const { return fields_[i]; }
    bool empty(std::size_t i) const { return fields_[i].empty(); }

    // A field of the point row, checked by its rule.
    double point_value(int field) const {
        double v = 0;
        if (!parse_block_number(fields_[field], &v)) fail(field, field_expected(field));
        const std::string expected = field_expectation(field, v);
        if (!expected.empty()) fail(field, expected);
        return v;
    }
    double number(std::size_t i, const char* what, double min, double max) const {
        double v = 0;
        if (!parse_block_number(fields_[i], &v) || v < min || v > max) fail(i, what);
        return v;
    }
    std::int32_t image_index(std::size_t i) const {
        long v = 0;
        if (!parse_block_index(fields_[i], &v) || v < 0 || v > kMaxBlockFileImageIndex)
            fail(i, "an image index from 0 to " + std::to_string(kMaxBlockFileImageIndex));
        return static_cast<std::int32_t>(v);
    }

private:
    const std::function<std::string()>& where_;
    const std::vector<std::string>& fields_;
    const char* const* names_;
};

PointKind parse_kind(const RowReader& row) {
    const std::string& k = row.text(kKind);
    if (k == "control") return PointKind::Control;
    if (k == "tie") return PointKind::Tie;
    if (k == "check") return PointKind::Check;
    row.fail(kKind, kKindExpected);
}

BlockPoint parse_point(const RowReader& row, long line_no) {
    BlockPoint p;
    p.source_line = line_no;
    p.id = row.text(kId);
    if (!valid_point_id(p.id)) row.fail(kId, kPointIdExpected);
    p.kind = parse_kind(row);
    const bool any_coord = !row.empty(kLat) || !row.empty(kLon) || !row.empty(kH);
    if (any_coord || p.kind != PointKind::Tie) {
        p.lat = row.point_value(kLat);
        p.lon = row.point_value(kLon);
        p.h = row.point_value(kH);
        p.has_coords = true;
    }
    const bool any_sigma = !row.empty(kSigmaLat) || !row.empty(kSigmaLon) || !row.empty(kSigmaH);
    if (p.kind == PointKind::Control || any_sigma) {
        p.sigma_lat = row.point_value(kSigmaLat);
        p.sigma_lon = row.point_value(kSigmaLon);
        p.sigma_h = row.point_value(kSigmaH);
        p.has_sigmas = true;
    }
    return p;
}

// A measurement as read, before the rows are put in point order.
struct ReadMeasurement {
    BlockMeasurement m;
    std::int32_t point = 0;  // number of its id, in order of first sight
    long line_no = 0;
};

// The first row (in the file's order) that measures a point in an image a
// row before it measured already: found by sorting the rows of each id by
// image, without a set of every (point, image) pair.
void check_one_per_image(const std::vector<ReadMeasurement>& rows,
                         const std::vector<std::string>& ids, const std::string& source) {
    std::vector<std::size_t> start(ids.size() + 1, 0);
    for (const ReadMeasurement& r : rows) ++start[static_cast<std::size_t>(r.point) + 1];
    for (std::size_t n = 0; n < ids.size(); ++n) start[n + 1] += start[n];
    std::vector<std::size_t> next(start.begin(), start.end() - 1), by_id(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) by_id[next[static_cast<std::size_t>(rows[i].point)]++] = i;
    std::size_t first = rows.size();  // the earliest repeating row
    for (std::size_t n = 0; n < ids.size(); ++n) {
        const auto a = by_id.begin() + static_cast<std::ptrdiff_t>(start[n]);
        const auto b = by_id.begin() + static_cast<std::ptrdiff_t>(start[n + 1]);
        std::sort(a, b, [&](std::size_t x, std::size_t y) {
            return rows[x].m.image != rows[y].m.image ? rows[x].m.image < rows[y].m.image : x < y;
        });
        for (auto it = a; it != b && it + 1 != b; ++it)
            if (rows[*it].m.image == rows[*(it + 1)].m.image) first = std::min(first, *(it + 1));
    }
    if (first == rows.size()) return;
    const ReadMeasurement& r = rows[first];
    throw Error(source + ":" + std::to_string(r.line_no) + ": " +
                field_failure("image", std::to_string(r.m.image),
                              "one measurement per point and image (point \"" + ids[r.point] +
                                  "\" has one in image " + std::to_string(r.m.image) + " already)"));
}

}  // namespace

Block read_block(std::istream& in, const std::string& source, bool points_required) {
    Block block;
    block.source = source;
    bool point_header = false, measurement_header = false, image_header = false;
    std::unordered_map<std::int32_t, long> image_lines;
    std::unordered_map<std::string, long> image_files;
    // Every id seen (in a point row or a measurement), numbered by first
    // sight; the line of its point row where it has one.
    std::unordered_map<std::string, std::int32_t> id_number;
    std::vector<std::string> ids;
    std::vector<long> point_row;  // per id number: its point's line, 0 for none
    std::vector<std::int32_t> point_of_id;  // per id number: its point's position
    std::vector<ReadMeasurement> rows;
    std::vector<std::string> fields;
    std::string raw;
    id_number.reserve(1 << 16);
    long line_no = 0;
    auto at = [&](long n) { return source + ":" + std::to_string(n) + ": "; };
    std::int32_t last_number = -1;  // the id of the row before
    auto number_of = [&](const std::string& id) {
        // A point's rows mostly follow one another (a file written point by
        // point): the id of the row before first, then a lookup without the
        // node that emplace would make and drop.
        if (last_number >= 0 && ids[static_cast<std::size_t>(last_number)] == id) return last_number;
        const auto seen = id_number.find(id);
        if (seen != id_number.end()) return last_number = seen->second;
        const std::int32_t n = last_number = static_cast<std::int32_t>(ids.size());
        id_number.emplace(id, n);
        ids.push_back(id);
        point_row.push_back(0);
        point_of_id.push_back(-1);
        return n;
    };
    while (std::getline(in, raw)) {
        ++line_no;
        // Trimmed in place: most lines have no blanks at their ends.
        std::size_t a = 0, b = raw.size();
        while (a < b && blank(raw[a])) ++a;
        while (b > a && blank(raw[b - 1])) --b;
        if (b < raw.size()) raw.erase(b);
        if (a > 0) raw.erase(0, a);
        const std::string& line = raw;
        if (line.empty() || line[0] == '#') continue;
        split(line, &fields);
        const std::function<std::string()> where = [&] { return at(line_no); };
        const std::string& type = fields[0];
        const bool is_point = type == "point";
        const bool is_image = type == "image";
        if (!is_point && !is_image && type != "measurement")
            throw Error(where() + "field 1 \"" + type +
                        "\": expected the record type point, measurement or image");
        const char* const* names = is_point ? kPointFieldNames : is_image ? kImageFields : kMeasurementFields;
        const std::size_t count = is_point ? std::size_t(kPointFields)
                                  : is_image ? kImageFieldCount
                                             : kMeasurementFieldCount;
        bool& header = is_point ? point_header : is_image ? image_header : measurement_header;
        if (!header) {
            std::string joined;
            for (std::size_t i = 0; i < fields.size(); ++i) joined += (i ? "," : "") + fields[i];
            if (joined != join(names, count))
                throw Error(where() + "header \"" + line + "\": expected \"" + join(names, count) + "\"");
            header = true;
            continue;
        }
        if (fields.size() != count)
            throw Error(where() + std::to_string(fields.size()) + " fields: expected " +
                        std::to_string(count) + " (" + join(names, count) + ")");
        const RowReader row(where, fields, names);
        if (is_image) {
            BlockImage im;
            im.source_line = line_no;
            im.index = row.image_index(1);
            im.file = row.text(2);
            if (im.file.empty()) row.fail(2, "the name of the image's RPC file");
            const auto seen = image_lines.find(im.index);
            if (seen != image_lines.end())
                row.fail(1, "a new image index (" + std::to_string(im.index) +
                                " is already named on line " + std::to_string(seen->second) + ")");
            const auto same = image_files.find(im.file);
            if (same != image_files.end())
                row.fail(2, "a file not named before (line " + std::to_string(same->second) +
                                " names it)");
            image_lines[im.index] = line_no;
            image_files[im.file] = line_no;
            block.images.push_back(std::move(im));
        } else if (is_point) {
            BlockPoint p = parse_point(row, line_no);
            const std::int32_t n = number_of(p.id);
            if (point_row[n])
                row.fail(1, "a new point id (\"" + p.id + "\" is already defined on line " +
                                std::to_string(point_row[n]) + ")");
            point_row[n] = line_no;
            point_of_id[n] = static_cast<std::int32_t>(block.points.size());
            block.points.push_back(std::move(p));
        } else {
            ReadMeasurement r;
            r.line_no = line_no;
            const std::string& id = row.text(1);
            if (!valid_point_id(id)) row.fail(1, kPointIdExpected);
            r.m.image = row.image_index(2);
            r.m.sample = row.number(3, kSampleExpected, -kMaxPixel, kMaxPixel);
            r.m.line = row.number(4, kLineExpected, -kMaxPixel, kMaxPixel);
            if (r.m.sample == kMissingMarker) row.fail(3, kSampleMarker);
            if (r.m.line == kMissingMarker) row.fail(4, kLineMarker);
            r.point = number_of(id);
            rows.push_back(r);
        }
    }
    if (in.bad()) throw Error(source + ": read error");
    check_one_per_image(rows, ids, source);
    if (points_required && block.points.empty())
        throw Error(source + ": no point rows: expected \"" + std::string(kBlockPointHeader) +
                    "\" and one row per point");
    if (rows.empty())
        throw Error(source + ": no measurement rows: expected \"" +
                    std::string(kBlockMeasurementHeader) + "\" and one row per measurement");
    if (!block.images.empty())
        for (const ReadMeasurement& r : rows)
            if (!image_lines.count(r.m.image))
                throw Error(at(r.line_no) + "field image \"" + std::to_string(r.m.image) +
                            "\": expected the index of an image row");
    if (block.points.empty()) {
        // Measurements alone: each id is a tie point without coordinates.
        for (std::size_t n = 0; n < ids.size(); ++n) {
            BlockPoint p;
            p.id = ids[n];
            point_of_id[n] = static_cast<std::int32_t>(block.points.size());
            block.points.push_back(std::move(p));
        }
    } else {
        for (const ReadMeasurement& r : rows)
            if (!point_row[r.point])
                throw Error(at(r.line_no) + "field id \"" + ids[r.point] +
                            "\": expected the id of a point row");
    }
    // Point-major, each point's measurements in the file's order.
    std::vector<std::size_t>& start = block.point_start;
    start.assign(block.points.size() + 1, 0);
    for (const ReadMeasurement& r : rows) ++start[point_of_id[r.point] + 1];
    for (std::size_t k = 0; k < block.points.size(); ++k) start[k + 1] += start[k];
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    block.measurements.resize(rows.size());
    block.measurement_lines.resize(rows.size());
    for (const ReadMeasurement& r : rows) {
        const std::size_t q = next[point_of_id[r.point]]++;
        block.measurements[q] = r.m;
        block.measurement_lines[q] = r.line_no;
    }
    return block;
}

}  // namespace vorrask
