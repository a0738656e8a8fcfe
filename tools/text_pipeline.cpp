#include "text_pipeline.h"

#include <omp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <iostream>
#include <istream>
#include <memory>
#include <string_view>
#include <vector>

#include "cli.h"
#include "csv.h"
#include "point_formats.h"
#include "standard_output.h"

namespace vtool {

namespace {

// A chunk of at most this many bytes and lines (a longer line is a chunk
// of its own) is the unit of work; a block read at once holds a few of them
// per thread. Both bounds keep the working set small: a chunk's buffers take
// about 100 bytes a line beside its text, some 200 KB at most, so that two
// blocks in flight stay under 1 MB a thread whatever the lines' length.
constexpr std::size_t kChunkBytes = std::size_t(32) << 10;
constexpr std::size_t kChunkLines = 1024;
constexpr std::size_t kChunksPerThread = 2;

// A line of a chunk: passed through as it is, or a point whose rest of the
// line follows the numbers.
struct LineRecord {
    std::string_view text;  // passthrough text, or the rest of a point's line
    bool point;
    std::size_t first_passed = 0;  // a CSV point's: its first field in ChunkResult::passed
};

// What one chunk gave: its output text and, where a line was refused, the
// message (without file and line) and its line within the chunk. The
// buffers are kept from block to block.
struct ChunkResult {
    std::unique_ptr<char[]> out;  // not initialised: every byte used is written
    std::size_t out_capacity = 0;
    std::size_t out_size = 0;     // bytes of out in use
    long lines = 0;  // lines handled (up to the refused one)
    long points = 0;
    long outside = 0;
    long impossible = 0;
    long not_finite = 0;
    bool refused = false;
    long refused_line = 0;          // 1-based within the chunk
    FieldError field_error;         // when the field was malformed
    std::string refusal;            // other refusals: the message after "FILE:LINE: "
    std::exception_ptr failure;     // anything else (out of memory)
    std::vector<LineRecord> records;
    std::vector<double> in[3], results[3];
    std::vector<std::string_view> fields;  // a CSV record's
    std::vector<std::string_view> passed;  // the CSV points' passed fields, point after point
    std::string formatted, properties;     // a GeoJSON point's text

    void reset() {
        out_size = 0;
        lines = points = outside = impossible = not_finite = 0;
        refused = false;
        refused_line = 0;
        refusal.clear();
        failure = nullptr;
        records.clear();
        passed.clear();
        for (auto& v : in) v.clear();
    }
};

// Reads one line of the input: a point, or a line passed through (blank or
// '#'); false where it is refused, with the reason in *result.
bool read_point(std::string_view line, const PipelineSpec& spec, const CsvColumns* csv,
                CoordLine* parsed, ChunkResult* result) {
    if (csv == nullptr) {
        if (!parse_coord_line(line, spec.columns, parsed, &result->field_error)) return false;
    } else {
        const std::string_view text = passthrough_text(line);
        const std::size_t first = text.find_first_not_of(" \t\v\f");
        if (first == std::string_view::npos || text[first] == '#') {
            *parsed = CoordLine();
            parsed->passthrough = true;
            return true;
        }
        if (!read_csv_point(text, *csv, spec.columns, &result->fields, parsed,
                            &result->field_error, &result->refusal))
            return false;
        for (std::size_t f : csv->passed) result->passed.push_back(result->fields[f]);
        parsed->rest = text;  // the record, whose size bounds its passed fields'
    }
    if (!parsed->passthrough && parsed->count < 3 && !spec.third_has_default) {
        const std::string field =
            csv != nullptr ? csv->names[csv->index[2]] : "3 (" + spec.columns.names[2] + ")";
        result->refusal = "field " + field + " is missing: expected a number" + spec.third_hint;
        return false;
    }
    return true;
}

// A GeoJSON feature of a point, into `text`.
void format_feature(const LineRecord& r, const double* values, const PipelineSpec& spec,
                    const CsvColumns* csv, ChunkResult* result, std::string* text) {
    text->clear();
    std::string& properties = result->properties;
    properties.clear();
    if (csv != nullptr) {
        for (std::size_t j = 0; j < csv->passed.size(); ++j)
            append_json_property(properties, csv->names[csv->passed[j]],
                                 csv_value(result->passed[r.first_passed + j]));
    } else if (!r.text.empty()) {
        append_json_property(properties, "rest", r.text);
    }
    append_geojson_point(*text, values, spec.outputs, spec.precision, properties);
}

void process_chunk(std::string_view chunk, const PipelineSpec& spec, const CsvColumns* csv,
                   ChunkResult* result) {
    result->reset();
    std::vector<LineRecord>& records = result->records;
    std::vector<double>& a = result->in[0];
    std::vector<double>& b = result->in[1];
    std::vector<double>& c = result->in[2];
    // Lines are rarely shorter than this; the buffers keep their size.
    const std::size_t expected = chunk.size() / 16 + 1;
    records.reserve(expected);
    a.reserve(expected), b.reserve(expected), c.reserve(expected);

    CsvRecordEnds csv_ends;
    std::size_t pos = 0;
    while (pos < chunk.size()) {
        const std::size_t nl = csv != nullptr ? csv_ends.find(chunk, pos) : chunk.find('\n', pos);
        const std::size_t end = nl == std::string_view::npos ? chunk.size() : nl;
        const std::string_view line = chunk.substr(pos, end - pos);
        pos = end + 1;
        const long first_line = ++result->lines;
        // A CSV record goes on over the line ends inside its quoted fields.
        if (csv != nullptr) result->lines += std::count(line.begin(), line.end(), '\n');
        CoordLine parsed;
        if (!read_point(line, spec, csv, &parsed, result)) {
            result->refused = true;
            result->refused_line = first_line;
            break;
        }
        if (parsed.passthrough) {
            records.push_back({passthrough_text(line), false});
            continue;
        }
        a.push_back(parsed.values[0]);
        b.push_back(parsed.values[1]);
        c.push_back(parsed.count >= 3 ? parsed.values[2] : spec.third_default);
        const std::size_t passed = csv != nullptr ? csv->passed.size() : 0;
        records.push_back({parsed.rest, true, result->passed.size() - passed});
    }

    const std::size_t n = a.size();
    double* out[3] = {nullptr, nullptr, nullptr};
    for (std::size_t k = 0; k < spec.outputs; ++k) {
        result->results[k].resize(n);
        out[k] = result->results[k].data();
    }
    if (n > 0) {
        const MappedCounts counts = spec.map(n, a.data(), b.data(), c.data(), out);
        result->outside = static_cast<long>(counts.outside);
        result->impossible = static_cast<long>(counts.impossible);
    }
    result->points = static_cast<long>(n);

    // Every line is written straight into the buffer, which grows when a
    // line might not fit (a CSV point's passed fields and their commas take
    // no more than its record).
    if (result->out_capacity < chunk.size() * 2) {
        result->out_capacity = chunk.size() * 2;
        result->out.reset(new char[result->out_capacity]);
    }
    const std::size_t number_room = spec.outputs * (kNumberRoom + 1);
    const PointOutput format = spec.format.output;
    char* p = result->out.get();
    std::size_t point = 0;
    double values[3];
    std::string& feature = result->formatted;
    for (const LineRecord& r : records) {
        // GeoJSON has no place for blank and comment lines.
        if (format == PointOutput::GeoJson && !r.point) continue;
        if (r.point) {
            bool finite = true;
            for (std::size_t k = 0; k < spec.outputs; ++k) {
                values[k] = out[k][point];
                finite = finite && std::isfinite(values[k]);
            }
            result->not_finite += !finite;
            ++point;
        }
        if (format == PointOutput::GeoJson) format_feature(r, values, spec, csv, result, &feature);
        const std::size_t used = static_cast<std::size_t>(p - result->out.get());
        const std::size_t need =
            format == PointOutput::GeoJson ? feature.size() : number_room + r.text.size() + 2;
        if (result->out_capacity - used < need) {
            const std::size_t capacity = std::max(result->out_capacity * 2, used + need);
            std::unique_ptr<char[]> grown(new char[capacity]);
            std::copy(result->out.get(), p, grown.get());
            result->out = std::move(grown);
            result->out_capacity = capacity;
            p = result->out.get() + used;
        }
        if (format == PointOutput::GeoJson) {
            p = std::copy(feature.begin(), feature.end(), p);
            continue;
        }
        if (!r.point)
            p = std::copy(r.text.begin(), r.text.end(), p);
        else if (format == PointOutput::Csv)
            p = write_csv_point(p, values, spec.outputs, result->passed.data() + r.first_passed,
                                csv->passed.size(), spec.precision);
        else
            p = write_coord_line(p, values, spec.outputs, r.text, spec.precision);
        *p++ = '\n';
    }
    result->out_size = static_cast<std::size_t>(p - result->out.get());
}

// Where the output goes: straight to standard output, or, for a GeoJSON
// document, kept until it is whole; the first feature loses the comma that
// every feature starts with.
class Sink {
public:
    explicit Sink(const PipelineSpec& spec) : what_(spec.output_name) {
        if (spec.format.output != PointOutput::GeoJson) return;
        document_.reset(new WholeOutput(spec.output_name));
        document_->append(kGeoJsonStart, std::strlen(kGeoJsonStart));
    }
    void put(const char* p, std::size_t n) {
        if (!document_) return write_standard_output(p, n, what_);
        if (n == 0) return;
        if (first_feature_) ++p, --n, first_feature_ = false;
        document_->append(p, n);
    }
    // Ends a GeoJSON document and writes it out.
    void finish() {
        if (!document_) return;
        document_->append(kGeoJsonEnd, std::strlen(kGeoJsonEnd));
        document_->write_out();
    }

private:
    std::string what_;
    std::unique_ptr<WholeOutput> document_;
    bool first_feature_ = true;
};

// The input in blocks of whole lines, of about the bytes and lines asked
// for: a block ends at the last line end read, or at the line end that
// makes its count, and a line longer than a block makes the block grow
// until its end comes. At the end of the input the last line needs no line
// end. Reads go in pieces, so that short lines do not fill a block with
// more lines than asked for.
class BlockReader {
public:
    // csv: a line end inside a quoted field does not end a line (a record).
    BlockReader(Input& in, std::size_t block_bytes, std::size_t block_lines, bool csv)
        : in_(in), block_bytes_(block_bytes), block_lines_(block_lines), csv_(csv) {}

    // The next block into `block`; false when the input is exhausted.
    bool next(std::string& block) {
        block.swap(carry_);
        carry_.clear();
        std::size_t end = 0;      // after the last line taken
        std::size_t lines = 0;    // lines taken
        std::size_t scanned = 0;  // bytes searched for line ends
        csv_ends_.restart();
        for (;;) {
            if (csv_) {
                for (; lines < block_lines_; ++lines) {
                    const std::size_t e = csv_ends_.find(block, scanned);
                    if (e == std::string::npos) break;
                    end = scanned = e + 1;
                }
                scanned = lines < block_lines_ ? block.size() : scanned;
                if (lines >= block_lines_ || (end > 0 && block.size() >= block_bytes_)) break;
                if (!more_) {
                    end = block.size();
                    break;
                }
                more_ = read_more(block, block.size() + kPieceBytes);
                continue;
            }
            const std::string_view rest = std::string_view(block).substr(scanned);
            const auto found = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\n'));
            if (lines + found <= block_lines_) {
                if (found > 0) end = scanned + rest.rfind('\n') + 1;
                lines += found;
            } else {
                std::size_t pos = scanned;
                for (; lines < block_lines_; ++lines) pos = block.find('\n', pos) + 1;
                end = pos;
            }
            scanned = block.size();
            if (lines >= block_lines_ || (end > 0 && block.size() >= block_bytes_)) break;
            if (!more_) {
                end = block.size();
                break;
            }
            more_ = read_more(block, block.size() + kPieceBytes);
        }
        carry_.assign(block, end, std::string::npos);
        block.resize(end);
        return !block.empty();
    }

private:
    static constexpr std::size_t kPieceBytes = std::size_t(64) << 10;

    // Reads until `data` holds `want` bytes or the input ends; false at the
    // end of the input.
    bool read_more(std::string& data, std::size_t want) {
        std::istream& s = *in_.stream;
        while (data.size() < want && s) {
            const std::size_t old = data.size();
            data.resize(want);
            s.read(&data[old], static_cast<std::streamsize>(want - old));
            data.resize(old + static_cast<std::size_t>(s.gcount()));
        }
        if (s.bad()) throw WorkError(in_.name + ": read error");
        return static_cast<bool>(s);
    }

    Input& in_;
    std::size_t block_bytes_, block_lines_;
    bool csv_;
    CsvRecordEnds csv_ends_;
    std::string carry_;
    bool more_ = true;
};

// Cuts a block of whole lines into chunks of at most kChunkBytes and
// kChunkLines (a longer line makes a chunk of its own).
std::vector<std::string_view> cut_chunks(std::string_view block) {
    std::vector<std::string_view> chunks;
    std::size_t start = 0;
    while (start < block.size()) {
        std::size_t end = std::min(block.size(), start + kChunkBytes);
        if (end < block.size()) {
            const std::size_t last = block.substr(start, end - start).rfind('\n');
            if (last != std::string_view::npos) {
                end = start + last + 1;
            } else {
                const std::size_t nl = block.find('\n', end);
                end = nl == std::string_view::npos ? block.size() : nl + 1;
            }
        }
        const std::string_view part = block.substr(start, end - start);
        if (static_cast<std::size_t>(std::count(part.begin(), part.end(), '\n')) > kChunkLines) {
            std::size_t pos = start;
            for (std::size_t k = 0; k < kChunkLines; ++k) pos = block.find('\n', pos) + 1;
            end = pos;
        }
        chunks.push_back(block.substr(start, end - start));
        start = end;
    }
    return chunks;
}

// The same for a block of CSV records, which may hold line ends inside
// quoted fields.
std::vector<std::string_view> cut_csv_chunks(std::string_view block) {
    std::vector<std::string_view> chunks;
    CsvRecordEnds ends;
    std::size_t start = 0;
    while (start < block.size()) {
        ends.restart();
        std::size_t end = 0, records = 0;
        for (std::size_t pos = start;;) {
            const std::size_t e = ends.find(block, pos);
            const std::size_t after = e == std::string_view::npos ? block.size() : e + 1;
            if (records > 0 && after - start > kChunkBytes) break;  // for the next chunk
            end = pos = after;
            if (e == std::string_view::npos || ++records >= kChunkLines) break;
        }
        chunks.push_back(block.substr(start, end - start));
        start = end;
    }
    return chunks;
}

// One block of input and what its chunks gave.
struct Block {
    std::string text;
    std::vector<std::string_view> chunks;
    std::vector<ChunkResult> results;  // reused from block to block

    void cut(bool csv) {
        chunks = csv ? cut_csv_chunks(text) : cut_chunks(text);
        if (results.size() < chunks.size()) results.resize(chunks.size());
    }
};

// Writes the chunks' output in order and adds up their counts; the first
// refused line throws its message.
// Lines done, rewritten in place at most a few times a second, from the
// first large input on.
class Progress {
public:
    explicit Progress(const std::string& name) : name_(name) {}
    ~Progress() {
        if (shown_) std::fputs("\n", stderr);
    }
    void update(long lines) {
        if (name_.empty()) return;
        const auto now = std::chrono::steady_clock::now();
        if (!started_) {
            started_ = true;
            last_ = now;
            return;
        }
        if (now - last_ < std::chrono::milliseconds(kIntervalMs)) return;
        last_ = now;
        shown_ = true;
        std::fprintf(stderr, "\r%s: %ld lines", name_.c_str(), lines);
        std::fflush(stderr);
    }

private:
    static constexpr int kIntervalMs = 250;
    std::string name_;
    bool started_ = false, shown_ = false;
    std::chrono::steady_clock::time_point last_;
};

void write_block(const Block& block, const Input& in, Sink* sink, PipelineTotals* totals,
                 long* line_base, Progress* progress) {
    progress->update(*line_base);
    for (std::size_t i = 0; i < block.chunks.size(); ++i) {
        const ChunkResult& r = block.results[i];
        if (r.failure) std::rethrow_exception(r.failure);
        sink->put(r.out.get(), r.out_size);
        totals->points += r.points;
        totals->outside += r.outside;
        totals->impossible += r.impossible;
        totals->not_finite += r.not_finite;
        if (r.refused) {
            const long line_no = *line_base + r.refused_line;
            if (r.refusal.empty())
                throw WorkError(describe_field_error(in.name, line_no, r.field_error));
            throw WorkError(in.name + ":" + std::to_string(line_no) + ": " + r.refusal);
        }
        *line_base += r.lines;
    }
}

}  // namespace

// One line at a time, each written as soon as it is done: for a reader that
// waits on every answer before it writes the next line.
// Reads a line, and for CSV the lines after it that a quoted field goes on
// over, into `record` with its line end; *lines counts the lines read.
// False at the end of the input.
bool read_record(Input& in, bool csv, std::string* record, long* lines) {
    std::string line;
    if (!std::getline(*in.stream, line)) return false;
    *record = line + '\n';  // a last line without its end is a line all the same
    *lines = 1;
    CsvRecordEnds ends;
    std::size_t scanned = 0;
    while (csv && ends.find(*record, scanned) == std::string::npos) {
        scanned = record->size();
        if (!std::getline(*in.stream, line)) break;  // a quoted field without its end
        *record += line + '\n';
        ++*lines;
    }
    return true;
}

PipelineTotals run_line_by_line(Input& in, const PipelineSpec& spec, const CsvColumns* csv,
                                long line_base, Sink* sink) {
    PipelineTotals totals;
    ChunkResult r;
    std::string line;
    long lines = 0;
    for (long line_no = line_base + 1; read_record(in, csv != nullptr, &line, &lines);
         line_no += lines) {
        process_chunk(line, spec, csv, &r);
        sink->put(r.out.get(), r.out_size);
        totals.points += r.points;
        totals.outside += r.outside;
        totals.impossible += r.impossible;
        totals.not_finite += r.not_finite;
        if (r.refused) {
            if (r.refusal.empty())
                throw WorkError(describe_field_error(in.name, line_no, r.field_error));
            throw WorkError(in.name + ":" + std::to_string(line_no) + ": " + r.refusal);
        }
    }
    if (in.stream->bad()) throw WorkError(in.name + ": read error");
    sink->finish();
    finish_standard_output(spec.output_name);
    return totals;
}

// The header row of a CSV input, its columns found; its own header written
// where the output is CSV. *lines: the lines it takes.
CsvColumns read_csv_header(Input& in, const PipelineSpec& spec, Sink* sink, long* lines) {
    std::string header;
    if (!read_record(in, true, &header, lines)) {
        if (in.stream->bad()) throw WorkError(in.name + ": read error");
        throw WorkError(in.name + ": no header row (the CSV input is empty): expected the "
                                  "columns' names");
    }
    header.pop_back();  // its line end
    CsvColumns csv = find_csv_columns(passthrough_text(header), spec.columns,
                                      spec.format.columns, in.name);
    if (spec.columns.names.size() > 2 && csv.index[2] == CsvColumns::kAbsent &&
        !spec.third_has_default)
        throw WorkError(in.name + ":1: no column for the " + spec.columns.names[2] + " (" +
                        column_aliases(spec.columns.names[2]) + ") in the header: name it with "
                        "--columns" + spec.third_hint);
    if (spec.format.output == PointOutput::Csv) {
        const std::string text = csv_output_header(spec.output_names, csv) + "\n";
        sink->put(text.data(), text.size());
    }
    return csv;
}

// The blocks go through three stages at once: while the chunks of one block
// are mapped (OpenMP tasks), the thread that made them writes the block
// before and reads the block after.
PipelineTotals run_text_pipeline(Input& in, const PipelineSpec& spec) {
    Sink sink(spec);
    long line_base = 0;
    CsvColumns header;
    const CsvColumns* csv = nullptr;
    if (spec.format.csv_input) {
        header = read_csv_header(in, spec, &sink, &line_base);
        csv = &header;
    }
    if (spec.line_buffered && spec.format.output != PointOutput::GeoJson)
        return run_line_by_line(in, spec, csv, line_base, &sink);
    const int threads = std::max(1, spec.threads);
    const std::size_t chunks = kChunksPerThread * static_cast<std::size_t>(threads);
    BlockReader reader(in, kChunkBytes * chunks, kChunkLines * chunks, csv != nullptr);
    PipelineTotals totals;
    Block blocks[2];
    std::exception_ptr failure;
    Progress progress(spec.progress);

    bool have = reader.next(blocks[0].text);
    blocks[0].cut(csv != nullptr);
    // The library's batch paths called from the tasks run on their thread
    // alone: the chunks are the parallel work.
    omp_set_max_active_levels(1);
#pragma omp parallel num_threads(threads) if (threads > 1)
#pragma omp single
    {
        int current = 0;
        bool pending = false;  // the other block waits to be written
        while ((have || pending) && !failure) {
            Block& now = blocks[current];
            Block& other = blocks[1 - current];
            if (have) {
                for (std::size_t i = 0; i < now.chunks.size(); ++i) {
                    ChunkResult* result = &now.results[i];
                    const std::string_view chunk = now.chunks[i];
#pragma omp task firstprivate(result, chunk, csv) shared(spec)
                    {
                        try {
                            process_chunk(chunk, spec, csv, result);
                        } catch (...) {
                            result->failure = std::current_exception();
                        }
                    }
                }
            }
            bool next = false;
            try {
                if (pending) write_block(other, in, &sink, &totals, &line_base, &progress);
                if (have) {
                    next = reader.next(other.text);
                    other.cut(csv != nullptr);
                }
            } catch (...) {
                failure = std::current_exception();
            }
#pragma omp taskwait
            pending = have;
            have = next;
            current = 1 - current;
        }
    }
    if (failure) std::rethrow_exception(failure);
    if (spec.format.output == PointOutput::GeoJson) totals.not_finite_written = "a null geometry";
    sink.finish();
    finish_standard_output(spec.output_name);
    return totals;
}

const char kImpossibleLatitudes[] =
    "have a latitude beyond +-90 degrees (longitude and latitude swapped?)";

void warn_impossible(const PipelineTotals& totals, const std::string& points_why) {
    if (totals.impossible > 0)
        std::fprintf(stderr, "vorrask: warning: %ld of %ld %s: written as %s\n", totals.impossible,
                     totals.points, points_why.c_str(), totals.not_finite_written);
}

bool line_buffering(bool option, const Input& in) {
    return option || (in.stream == &std::cin && isatty(STDIN_FILENO));
}

std::string progress_name(const std::string& command, bool quiet) {
    return !quiet && isatty(STDERR_FILENO) ? command : std::string();
}

}  // namespace vtool
