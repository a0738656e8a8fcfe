// The block file reader: the whole text read once, its rows parsed in
// pieces on threads (block_file_rows.cpp) and checked each by itself, then
// the rules between rows in the file's order (the first fault in the file
// is the one reported), then the references between rows.
#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <istream>
#include <unordered_map>

#include "block/block_file_rows.h"
#include "block/block_file_text.h"
#include "block/point_ids.h"
#include "block/point_rules.h"
#include "rfm/thread_share.h"
#include "vorrask/block.hpp"

namespace vorrask {

namespace detail {

namespace {

// The rest of the stream, in one allocation where its size is known (a
// file) and growing as it comes otherwise (a pipe, standard input). Taken
// from the stream's buffer as it fills, so that a read error keeps every
// byte before it: the rows before it are checked as a reader line by line
// would, and the line it cut off is dropped, as getline drops it.
constexpr std::streamsize kUnbufferedPiece = 1 << 16;

std::string whole_text(std::istream& in, bool* failed) {
    std::string text;
    *failed = false;
    std::streambuf* buf = in.rdbuf();
    if (!buf || !in.good()) {
        *failed = in.bad();
        in.setstate(std::ios::failbit);
        return text;
    }
    const auto here = buf->pubseekoff(0, std::ios::cur, std::ios::in);
    if (here != std::streampos(-1)) {
        const auto end = buf->pubseekoff(0, std::ios::end, std::ios::in);
        if (end != std::streampos(-1) && end > here) text.reserve(static_cast<std::size_t>(end - here));
        buf->pubseekpos(here, std::ios::in);
    }
    try {
        while (true) {
            std::streamsize n = buf->in_avail();
            if (n <= 0) {
                if (std::char_traits<char>::eq_int_type(buf->sgetc(), std::char_traits<char>::eof())) break;
                // A buffer without a get area (standard input synced
                // with stdio) hands out what it has in larger reads.
                n = buf->in_avail();
                if (n <= 0) n = kUnbufferedPiece;
            }
            const std::size_t had = text.size();
            text.resize(had + static_cast<std::size_t>(n));
            text.resize(had + static_cast<std::size_t>(buf->sgetn(&text[had], n)));
        }
        in.setstate(std::ios::eofbit);
    } catch (...) {
        in.setstate(std::ios::badbit);
        *failed = true;
        const std::size_t nl = text.rfind('\n');
        text.resize(nl == std::string::npos ? 0 : nl + 1);
    }
    return text;
}

// Pieces of about `bytes` each, cut after a line end.
std::vector<std::string_view> line_chunks(std::string_view text, std::size_t bytes) {
    std::vector<std::string_view> chunks;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = begin + std::max<std::size_t>(bytes, 1);
        if (end >= text.size()) {
            end = text.size();
        } else {
            const std::size_t nl = text.find('\n', end - 1);
            end = nl == std::string_view::npos ? text.size() : nl + 1;
        }
        chunks.push_back(text.substr(begin, end - begin));
        begin = end;
    }
    return chunks;
}

// A fault found by the rules between rows: its line and its error.
struct Fault {
    long line = 0;  // 0: none
    std::exception_ptr error;
    void take(long at, std::exception_ptr e) {
        if (at > 0 && (line == 0 || at < line)) line = at, error = std::move(e);
    }
};

// The first image row (before line `until`, 0: all) that repeats an index
// or a file name of a row before it.
void check_image_rows(const std::vector<BlockImage>& images, const std::vector<std::string_view>& index_text,
                      const std::string& source, long until, Fault* fault) {
    std::unordered_map<std::int32_t, long> lines;
    std::unordered_map<std::string, long> files;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const BlockImage& im = images[i];
        if (im.source_line == 0 || (until && im.source_line > until)) break;
        auto fail = [&](const char* field, const std::string& text, const std::string& expected) {
            fault->take(im.source_line,
                        std::make_exception_ptr(Error(file_line(source, im.source_line) +
                                                      field_failure(field, text, expected))));
        };
        const auto seen = lines.find(im.index);
        if (seen != lines.end())
            return fail("index", std::string(index_text[i]),
                        "a new image index (" + std::to_string(im.index) + " is already named on line " +
                            std::to_string(seen->second) + ")");
        const auto same = files.find(im.file);
        if (same != files.end())
            return fail("file", im.file,
                        "a file not named before (line " + std::to_string(same->second) + " names it)");
        lines[im.index] = im.source_line;
        files[im.file] = im.source_line;
    }
}

// Numbers the point rows' ids by their position; the first row (before
// line `until`, 0: all) that defines an id again is a fault.
void number_point_rows(const std::vector<BlockPoint>& points, const std::string& source, long until,
                       PointIds* ids, Fault* fault) {
    std::vector<std::string_view> defined;
    defined.reserve(points.size());
    for (const BlockPoint& p : points) {
        if (p.source_line == 0 || (until && p.source_line > until)) break;
        defined.push_back(p.id);
    }
    std::size_t earlier = 0;
    const std::size_t again = ids->add_distinct(defined, &earlier);
    if (again == defined.size()) return;
    const BlockPoint& p = points[again];
    fault->take(p.source_line,
                std::make_exception_ptr(Error(
                    file_line(source, p.source_line) +
                    field_failure("id", p.id,
                                  "a new point id (\"" + p.id + "\" is already defined on line " +
                                      std::to_string(points[earlier].source_line) + ")"))));
}

// Gives every measurement the number of its id: a point row's position,
// or for an id without one the next number in order of first sight.
void number_measurements(MeasurementRows& rows, PointIds* ids) {
    const long n = static_cast<long>(rows.size());
    // The lookups only read the table: on threads, a point's rows mostly
    // following one another (the id of the row before first).
#pragma omp parallel num_threads(threads_for(rows.size(), 65536))
    {
        std::string_view last_id;
        std::int32_t last = -1;
#pragma omp for schedule(static)
        for (long i = 0; i < n; ++i) {
            ReadMeasurement& r = rows[static_cast<std::size_t>(i)];
            const std::string_view id = r.id_text();
            if (last < 0 || id != last_id) last_id = id, last = ids->find(id);
            r.point = last;
        }
    }
    for (ReadMeasurement& r : rows)
        if (r.point < 0) r.point = ids->add(r.id_text());
}

// The rows of each id, in the file's order: rows[order[start[n]]] up to
// rows[order[start[n + 1]]] are those of id number n.
struct RowsById {
    std::vector<std::size_t> start, order;
};

RowsById rows_by_id(const MeasurementRows& rows, std::size_t id_count) {
    RowsById by;
    by.start.assign(id_count + 1, 0);
    for (const ReadMeasurement& r : rows) ++by.start[static_cast<std::size_t>(r.point) + 1];
    for (std::size_t n = 0; n < id_count; ++n) by.start[n + 1] += by.start[n];
    std::vector<std::size_t> next(by.start.begin(), by.start.end() - 1);
    by.order.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) by.order[next[static_cast<std::size_t>(rows[i].point)]++] = i;
    return by;
}

// The first row (in the file's order) that measures a point in an image a
// row before it measured already: found by sorting the rows of each id by
// image, without a set of every (point, image) pair.
void check_one_per_image(const MeasurementRows& rows, const RowsById& by,
                         const PointIds& ids, const std::string& source) {
    std::size_t first = rows.size();  // the earliest repeating row
    const long id_count = static_cast<long>(by.start.size() - 1);
#pragma omp parallel num_threads(threads_for(rows.size(), 65536))
    {
        std::vector<std::pair<std::int32_t, std::size_t>> images;  // image, row
#pragma omp for schedule(dynamic, 4096) reduction(min : first)
        for (long n = 0; n < id_count; ++n) {
            images.clear();
            for (std::size_t q = by.start[static_cast<std::size_t>(n)]; q < by.start[static_cast<std::size_t>(n) + 1]; ++q)
                images.emplace_back(rows[by.order[q]].m.image, by.order[q]);
            std::sort(images.begin(), images.end());
            for (std::size_t i = 0; i + 1 < images.size(); ++i)
                if (images[i].first == images[i + 1].first) first = std::min(first, images[i + 1].second);
        }
    }
    if (first == rows.size()) return;
    const ReadMeasurement& r = rows[first];
    throw Error(file_line(source, r.line_no) +
                field_failure("image", std::to_string(r.m.image),
                              "one measurement per point and image (point \"" +
                                  std::string(ids.id(r.point)) + "\" has one in image " +
                                  std::to_string(r.m.image) + " already)"));
}

// The first measurement (in the file's order) whose image no image row
// names.
void check_image_references(const MeasurementRows& rows,
                            const std::vector<BlockImage>& images, const std::string& source) {
    std::vector<std::int32_t> named;
    for (const BlockImage& im : images) named.push_back(im.index);
    std::sort(named.begin(), named.end());
    std::size_t first = rows.size();
    const long n = static_cast<long>(rows.size());
#pragma omp parallel for schedule(static) reduction(min : first) num_threads(threads_for(rows.size(), 65536))
    for (long i = 0; i < n; ++i)
        if (!std::binary_search(named.begin(), named.end(), rows[static_cast<std::size_t>(i)].m.image))
            first = std::min(first, static_cast<std::size_t>(i));
    if (first == rows.size()) return;
    const ReadMeasurement& r = rows[first];
    throw Error(file_line(source, r.line_no) + "field image \"" + std::to_string(r.m.image) +
                "\": expected the index of an image row");
}

}  // namespace

Block parse_block_text(std::string_view text, const std::string& source, bool points_required,
                       bool read_failed, std::size_t chunk_bytes) {
    const std::vector<std::string_view> chunks = line_chunks(text, chunk_bytes);
    const long chunk_count = static_cast<long>(chunks.size());
    const int threads = threads_for(chunks.size(), 1);

    // Lines and rows per piece: where each piece's lines and rows begin, and
    // the header of each type (its first row in the file).
    std::vector<ChunkSurvey> surveys(chunks.size());
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (long c = 0; c < chunk_count; ++c)
        surveys[static_cast<std::size_t>(c)] = survey_chunk(chunks[static_cast<std::size_t>(c)]);
    std::vector<ChunkTarget> targets(chunks.size());
    std::size_t rows_of[kRowTypes] = {0, 0, 0};
    std::vector<std::array<std::size_t, kRowTypes>> offsets(chunks.size());
    long header_line[kRowTypes] = {0, 0, 0};
    long line = 1;
    for (std::size_t c = 0; c < chunks.size(); ++c) {
        targets[c].first_line = line;
        for (int t = 0; t < kRowTypes; ++t) {
            offsets[c][t] = rows_of[t];
            std::size_t rows = surveys[c].rows[t];
            if (rows && !header_line[t]) header_line[t] = line + surveys[c].first_row[t] - 1, --rows;
            rows_of[t] += rows;
        }
        line += surveys[c].lines;
    }

    Block block;
    block.source = source;
    block.images.resize(rows_of[kImageRow]);
    block.points.resize(rows_of[kPointRow]);
    std::vector<std::string_view> image_index_text(rows_of[kImageRow]);
    MeasurementRows rows(rows_of[kMeasurementRow]);
    std::vector<long> failed_at(chunks.size(), 0);
    std::vector<std::exception_ptr> failure(chunks.size());
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (long c = 0; c < chunk_count; ++c) {
        const std::size_t i = static_cast<std::size_t>(c);
        ChunkTarget& t = targets[i];
        std::copy(header_line, header_line + kRowTypes, t.header_line);
        t.images = block.images.data() + offsets[i][kImageRow];
        t.image_index_text = image_index_text.data() + offsets[i][kImageRow];
        t.points = block.points.data() + offsets[i][kPointRow];
        t.measurements = rows.data() + offsets[i][kMeasurementRow];
        failed_at[i] = parse_chunk(chunks[i], source, t, &failure[i]);
    }

    // The first fault in the file: a row's own, or one between rows before it.
    Fault fault;
    for (std::size_t c = 0; c < chunks.size() && !fault.line; ++c) fault.take(failed_at[c], failure[c]);
    const long until = fault.line;
    check_image_rows(block.images, image_index_text, source, until, &fault);
    PointIds ids;
    number_point_rows(block.points, source, until, &ids, &fault);
    if (fault.line) std::rethrow_exception(fault.error);
    if (read_failed) throw Error(source + ": read error");

    const std::size_t point_ids = ids.size();
    number_measurements(rows, &ids);
    const RowsById by = rows_by_id(rows, ids.size());
    check_one_per_image(rows, by, ids, source);
    if (points_required && block.points.empty())
        throw Error(source + ": no point rows: expected \"" + std::string(kBlockPointHeader) +
                    "\" and one row per point");
    if (rows.empty())
        throw Error(source + ": no measurement rows: expected \"" +
                    std::string(kBlockMeasurementHeader) + "\" and one row per measurement");
    if (!block.images.empty()) check_image_references(rows, block.images, source);
    if (block.points.empty()) {
        // Measurements alone: each id is a tie point without coordinates.
        block.points.resize(ids.size());
        for (std::size_t n = 0; n < ids.size(); ++n)
            block.points[n].id = std::string(ids.id(static_cast<std::int32_t>(n)));
    } else {
        for (const ReadMeasurement& r : rows)
            if (static_cast<std::size_t>(r.point) >= point_ids)
                throw Error(file_line(source, r.line_no) + "field id \"" + std::string(r.id_text()) +
                            "\": expected the id of a point row");
    }
    // Point-major (id number n is point n), each point's measurements in
    // the file's order.
    block.point_start = by.start;
    block.measurements.resize(rows.size());
    block.measurement_lines.resize(rows.size());
    const long count = static_cast<long>(rows.size());
#pragma omp parallel for schedule(static) num_threads(threads_for(rows.size(), 65536))
    for (long q = 0; q < count; ++q) {
        const ReadMeasurement& r = rows[by.order[static_cast<std::size_t>(q)]];
        block.measurements[static_cast<std::size_t>(q)] = r.m;
        block.measurement_lines[static_cast<std::size_t>(q)] = r.line_no;
    }
    return block;
}

}  // namespace detail

Block read_block(std::istream& in, const std::string& source, bool points_required) {
    bool failed = false;
    const std::string text = detail::whole_text(in, &failed);
    return detail::parse_block_text(text, source, points_required, failed);
}

}  // namespace vorrask
