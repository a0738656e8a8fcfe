/*
 * Turns a piece of a block file's text into typed rows in two passes over the same lines.
 * survey_chunk counts lines and rows by type, which is what is needed to give each piece its first
 * line number and its places in the arrays; parse_chunk then splits each row, checks the headers
 * it is told of and writes the data rows into those places. Both walk through for_each_row and
 * type_of, so they agree on what is a row and of which type. The survey's counts include header
 * rows, since a header's first field also names its type.
 */
#include "block/block_file_rows.h"

#include <cstring>
#include <new>
#include <vector>

#include "block/point_rules.h"

namespace vorrask::detail {

namespace {

// These names serve twice: joined with commas they are the header a file must carry, and by
// position they name the field in a failure message. Their order must therefore follow the columns
// 1 to 4 that parse_measurement reads.
const char* const kMeasurementFields[] = {"measurement", "id", "image", "sample", "line"};
const char* const kImageFields[] = {"image", "index", "file"};
constexpr std::size_t kMeasurementFieldCount = 5;
constexpr std::size_t kImageFieldCount = 3;

// The carriage return counts as blank, so a line ending in "\r\n" parses like one ending in "\n".
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Returns a view into the same text, so the result lives only as long as that text. Where s is all
// blanks, a meets b and the view is empty.
std::string_view trimmed(std::string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && blank(s[a])) ++a;
    while (b > a && blank(s[b - 1])) --b;
    return s.substr(a, b - a);
}

// Calls row(line_no, line) for every line of the piece that is no blank or
// comment line, the line trimmed; line_no counts from 1 in the piece.
template <class Row>
long for_each_row(std::string_view chunk, Row&& row) {
    const char* p = chunk.data();
    const char* const end = p + chunk.size();
    long line_no = 0;
    while (p < end) {
        // The search length is what is left of the piece, because a view need not end in a zero
        // byte.
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* line_end = nl ? nl : end;
        // Counted before the skip below, so that blank and comment lines keep their numbers and a
        // reported line is the one an editor shows.
        ++line_no;
        const std::string_view line = trimmed(std::string_view(p, static_cast<std::size_t>(line_end - p)));
        // Moved on before the skip, or continue would meet the same line for ever. After a final
        // newline p equals end, so "a\nb\n" counts as 2 lines, not 3.
        p = nl ? nl + 1 : end;
        if (line.empty() || line[0] == '#') continue;
        row(line_no, line);
    }
    return line_no;
}

// The record type a row's first field names (kRowTypes for none).
int type_of(std::string_view first_field) {
    if (first_field == "point") return kPointRow;
    if (first_field == "image") return kImageRow;
    if (first_field == "measurement") return kMeasurementRow;
    return kRowTypes;
}

// Without a comma find gives npos and substr takes the whole line, so a row of a single field
// still has a type.
std::string_view first_field(std::string_view line) {
    return trimmed(line.substr(0, line.find(',')));
}

// The fields of a line, trimmed; the vector keeps its capacity from row to
// row.
void split(std::string_view line, std::vector<std::string_view>* fields) {
    fields->clear();
    std::size_t start = 0;
    // A line with n commas gives n + 1 fields, empty ones included: "a,,b," gives four, the second
    // and fourth empty. At least one field is pushed, which parse_chunk relies on when it reads
    // fields[0].
    while (true) {
        const std::size_t comma = line.find(',', start);
        fields->push_back(trimmed(line.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                       : comma - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
}

std::string join(const char* const* names, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + std::string(names[i]);
    return s;
}

// Reads one row's fields by position and turns a bad one into an Error naming source, line, field
// and text. It holds references, so the source and the field vector must outlive it. The indexes
// are not checked here: parse_chunk compares the field count with the record type's before it
// makes a reader.
class RowReader {
public:
    RowReader(const std::string& source, long line_no, const std::vector<std::string_view>& fields,
              const char* const* names)
        : source_(source), line_no_(line_no), fields_(fields), names_(names) {}

    [[noreturn]] void fail(std::size_t i, const std::string& expected) const {
        throw Error(file_line(source_, line_no_) + field_failure(names_[i], std::string(fields_[i]), expected));
    }
    std::string_view text(std::size_t i) const { return fields_[i]; }
    bool empty(std::size_t i) const { return fields_[i].empty(); }

    // A field of the point row, checked by its rule.
    double point_value(int field) const {
        double v = 0;
        // Text that is no number fails with the field's fixed wording; a number that breaks the
        // field's rule fails with wording that may depend on the value. An empty expectation means
        // the value is accepted.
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
        // The range is checked on the long, before the cast, so that an index too large is refused
        // rather than cut down to 32 bits.
        if (!parse_block_index(fields_[i], &v) || v < 0 || v > kMaxBlockFileImageIndex)
            fail(i, "an image index from 0 to " + std::to_string(kMaxBlockFileImageIndex));
        return static_cast<std::int32_t>(v);
    }

private:
    const std::string& source_;
    long line_no_;
    const std::vector<std::string_view>& fields_;
    const char* const* names_;
};

PointKind parse_kind(const RowReader& row) {
    const std::string_view k = row.text(kKind);
    if (k == "control") return PointKind::Control;
    if (k == "tie") return PointKind::Tie;
    if (k == "check") return PointKind::Check;
    // fail is marked noreturn, so no return value is needed after it.
    row.fail(kKind, kKindExpected);
}

void parse_point(const RowReader& row, long line_no, BlockPoint* point) {
    BlockPoint& p = *point;
    p.source_line = line_no;
    p.id = std::string(row.text(kId));
    if (!valid_point_id(p.id)) row.fail(kId, kPointIdExpected);
    p.kind = parse_kind(row);
    // A tie point may leave all three coordinates empty. Once one is filled, or the point is a
    // control or check point, all three are read by their rules, so has_coords means a full set.
    const bool any_coord = !row.empty(kLat) || !row.empty(kLon) || !row.empty(kH);
    if (any_coord || p.kind != PointKind::Tie) {
        p.lat = row.point_value(kLat);
        p.lon = row.point_value(kLon);
        p.h = row.point_value(kH);
        p.has_coords = true;
    }
    const bool any_sigma = !row.empty(kSigmaLat) || !row.empty(kSigmaLon) || !row.empty(kSigmaH);
    // The sigmas follow the same all-or-none rule, except that here only control points must have
    // them; a check point may go without.
    if (p.kind == PointKind::Control || any_sigma) {
        p.sigma_lat = row.point_value(kSigmaLat);
        p.sigma_lon = row.point_value(kSigmaLon);
        p.sigma_h = row.point_value(kSigmaH);
        p.has_sigmas = true;
    }
}

void parse_image(const RowReader& row, long line_no, BlockImage* image) {
    BlockImage& im = *image;
    im.source_line = line_no;
    im.index = row.image_index(1);
    im.file = std::string(row.text(2));
    if (im.file.empty()) row.fail(2, "the name of the image's RPC file");
}

void parse_measurement(const RowReader& row, long line_no, ReadMeasurement* r) {
    r->line_no = line_no;
    const std::string_view id = row.text(1);
    if (!valid_point_id(id)) row.fail(1, kPointIdExpected);
    // Only a pointer and a length are kept, not a copy, so the text of the piece must outlive the
    // measurement rows.
    r->id = id.data();
    r->id_size = id.size();
    r->m.image = row.image_index(2);
    r->m.sample = row.number(3, kSampleExpected, -kMaxPixel, kMaxPixel);
    r->m.line = row.number(4, kLineExpected, -kMaxPixel, kMaxPixel);
    if (r->m.sample == kMissingMarker) row.fail(3, kSampleMarker);
    if (r->m.line == kMissingMarker) row.fail(4, kLineMarker);
}

}  // namespace

std::string file_line(const std::string& source, long line_no) {
    return source + ":" + std::to_string(line_no) + ": ";
}

ChunkSurvey survey_chunk(std::string_view chunk) {
    ChunkSurvey s;
    s.lines = for_each_row(chunk, [&](long line_no, std::string_view line) {
        const int type = type_of(first_field(line));
        // An unknown type raises nothing here; parse_chunk reports it with its line.
        if (type == kRowTypes) return;
        if (!s.rows[type]) s.first_row[type] = line_no;
        ++s.rows[type];
    });
    return s;
}

long parse_chunk(std::string_view chunk, const std::string& source, const ChunkTarget& target,
                 std::exception_ptr* error) {
    std::vector<std::string_view> fields;
    // The rows placed so far per type, which is also the index of the next free place. It starts
    // at 0 for each piece, so the target's pointers must already stand at this piece's own first
    // place.
    std::size_t next[kRowTypes] = {0, 0, 0};
    long failed = 0;
    // Declared outside the try so that the handler knows which row was being parsed.
    long line_no = target.first_line;
    try {
        for_each_row(chunk, [&](long in_chunk, std::string_view line) {
            line_no = target.first_line + in_chunk - 1;
            split(line, &fields);
            const std::string_view type_text = fields[0];
            const int type = type_of(type_text);
            if (type == kRowTypes)
                throw Error(file_line(source, line_no) + "field 1 \"" + std::string(type_text) +
                            "\": expected the record type point, measurement or image");
            const char* const* names = type == kPointRow ? kPointFieldNames
                                       : type == kImageRow ? kImageFields
                                                           : kMeasurementFields;
            const std::size_t count = type == kPointRow   ? std::size_t(kPointFields)
                                      : type == kImageRow ? kImageFieldCount
                                                          : kMeasurementFieldCount;
            // The header's line comes from the target because a piece cannot tell whether an
            // earlier one already held it. A header takes no place in the arrays: it returns
            // before next is advanced.
            if (line_no == target.header_line[type]) {
                std::string joined;
                // Rebuilt from the trimmed fields, so "image, index, file" is accepted as
                // "image,index,file".
                for (std::size_t i = 0; i < fields.size(); ++i) joined += (i ? "," : "") + std::string(fields[i]);
                if (joined != join(names, count))
                    throw Error(file_line(source, line_no) + "header \"" + std::string(line) + "\": expected \"" +
                                join(names, count) + "\"");
                return;
            }
            if (fields.size() != count)
                throw Error(file_line(source, line_no) + std::to_string(fields.size()) + " fields: expected " +
                            std::to_string(count) + " (" + join(names, count) + ")");
            const RowReader row(source, line_no, fields, names);
            if (type == kImageRow) {
                // Uses the place without advancing it; parse_image's call below fills the same
                // place in images and moves on.
                target.image_index_text[next[kImageRow]] = fields[1];
                parse_image(row, line_no, &target.images[next[kImageRow]++]);
            }
            else if (type == kPointRow)
                parse_point(row, line_no, &target.points[next[kPointRow]++]);
            else
                parse_measurement(row, line_no, new (&target.measurements[next[kMeasurementRow]++]) ReadMeasurement);
        });
    } catch (...) {
        *error = std::current_exception();
        // Rows before this one stay in the target, and those after it are not parsed, so their
        // measurement storage holds no objects.
        failed = line_no;
    }
    return failed;
}

}  // namespace vorrask::detail
