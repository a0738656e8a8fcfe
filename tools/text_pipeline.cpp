#include "text_pipeline.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <istream>
#include <string_view>
#include <vector>

#include "cli.h"
#include "standard_output.h"

namespace vtool {

namespace {

// A chunk of about this many bytes is the unit of work; a block read at
// once holds a few of them per thread.
constexpr std::size_t kChunkBytes = std::size_t(1) << 20;
constexpr std::size_t kChunksPerThread = 4;

// A line of a chunk: passed through as it is, or a point whose rest of the
// line follows the numbers.
struct LineRecord {
    std::string_view text;  // passthrough text, or the rest of a point's line
    bool point;
};

// What one chunk gave: its output text and, where a line was refused, the
// message (without file and line) and its line within the chunk. The
// buffers are kept from block to block.
struct ChunkResult {
    std::string out;
    std::size_t out_size = 0;  // bytes of out in use
    long lines = 0;  // lines handled (up to the refused one)
    long points = 0;
    long outside = 0;
    long not_finite = 0;
    bool refused = false;
    long refused_line = 0;          // 1-based within the chunk
    FieldError field_error;         // when the field was malformed
    std::string refusal;            // other refusals: the message after "FILE:LINE: "
    std::exception_ptr failure;     // anything else (out of memory)
    std::vector<LineRecord> records;
    std::vector<double> in[3], results[3];

    void reset() {
        out_size = 0;
        lines = points = outside = not_finite = 0;
        refused = false;
        refused_line = 0;
        refusal.clear();
        failure = nullptr;
        records.clear();
        for (auto& v : in) v.clear();
    }
};

void process_chunk(std::string_view chunk, const PipelineSpec& spec, ChunkResult* result) {
    result->reset();
    std::vector<LineRecord>& records = result->records;
    std::vector<double>& a = result->in[0];
    std::vector<double>& b = result->in[1];
    std::vector<double>& c = result->in[2];
    // Lines are rarely shorter than this; the buffers keep their size.
    const std::size_t expected = chunk.size() / 16 + 1;
    records.reserve(expected);
    a.reserve(expected), b.reserve(expected), c.reserve(expected);

    std::size_t pos = 0;
    while (pos < chunk.size()) {
        const std::size_t nl = chunk.find('\n', pos);
        const std::size_t end = nl == std::string_view::npos ? chunk.size() : nl;
        const std::string_view line = chunk.substr(pos, end - pos);
        pos = end + 1;
        ++result->lines;
        CoordLine parsed;
        if (!parse_coord_line(line, spec.columns, &parsed, &result->field_error)) {
            result->refused = true;
            result->refused_line = result->lines;
            break;
        }
        if (parsed.passthrough) {
            records.push_back({passthrough_text(line), false});
            continue;
        }
        if (parsed.count < 3 && !spec.third_has_default) {
            result->refused = true;
            result->refused_line = result->lines;
            result->refusal = spec.third_missing;
            break;
        }
        a.push_back(parsed.values[0]);
        b.push_back(parsed.values[1]);
        c.push_back(parsed.count >= 3 ? parsed.values[2] : spec.third_default);
        records.push_back({parsed.rest, true});
    }

    const std::size_t n = a.size();
    double* out[3] = {nullptr, nullptr, nullptr};
    for (std::size_t k = 0; k < spec.outputs; ++k) {
        result->results[k].resize(n);
        out[k] = result->results[k].data();
    }
    if (n > 0) result->outside = static_cast<long>(spec.map(n, a.data(), b.data(), c.data(), out));
    result->points = static_cast<long>(n);

    // Every line is written straight into the buffer, which grows when a
    // line might not fit.
    std::string& text = result->out;
    if (text.size() < chunk.size() * 2) text.resize(chunk.size() * 2);
    const std::size_t number_room = spec.outputs * (kNumberRoom + 1);
    char* p = &text[0];
    std::size_t point = 0;
    double values[3];
    for (const LineRecord& r : records) {
        std::size_t used = static_cast<std::size_t>(p - text.data());
        const std::size_t need = number_room + r.text.size() + 2;
        if (text.size() - used < need) {
            text.resize(std::max(text.size() * 2, used + need));
            p = &text[0] + used;
        }
        if (!r.point) {
            p = std::copy(r.text.begin(), r.text.end(), p);
            *p++ = '\n';
            continue;
        }
        bool finite = true;
        for (std::size_t k = 0; k < spec.outputs; ++k) {
            values[k] = out[k][point];
            finite = finite && std::isfinite(values[k]);
        }
        result->not_finite += !finite;
        p = write_coord_line(p, values, spec.outputs, r.text, spec.precision);
        *p++ = '\n';
        ++point;
    }
    result->out_size = static_cast<std::size_t>(p - text.data());
}

void write_all(const char* p, std::size_t left, const std::string& what) {
    while (left > 0) {
        const ssize_t wrote = ::write(STDOUT_FILENO, p, left);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            const int error = wrote < 0 ? errno : ENOSPC;
            throw WorkError("standard output: cannot write " + what + ": " +
                            std::strerror(error));
        }
        p += wrote;
        left -= static_cast<std::size_t>(wrote);
    }
}

// Reads until `data` holds at least `want` bytes or the input ends; false
// at the end of the input.
bool read_more(Input& in, std::string& data, std::size_t want) {
    std::istream& s = *in.stream;
    while (data.size() < want && s) {
        const std::size_t old = data.size();
        data.resize(want);
        s.read(&data[old], static_cast<std::streamsize>(want - old));
        data.resize(old + static_cast<std::size_t>(s.gcount()));
    }
    if (s.bad()) throw WorkError(in.name + ": read error");
    return static_cast<bool>(s);
}

// Cuts a block of whole lines into chunks of about kChunkBytes.
std::vector<std::string_view> cut_chunks(std::string_view block) {
    std::vector<std::string_view> chunks;
    std::size_t start = 0;
    while (start < block.size()) {
        std::size_t end = std::min(block.size(), start + kChunkBytes);
        if (end < block.size()) {
            const std::size_t nl = block.find('\n', end - 1);
            end = nl == std::string_view::npos ? block.size() : nl + 1;
        }
        chunks.push_back(block.substr(start, end - start));
        start = end;
    }
    return chunks;
}

}  // namespace

PipelineTotals run_text_pipeline(Input& in, const PipelineSpec& spec) {
    const int threads = std::max(1, spec.threads);
    const std::size_t block_bytes = kChunkBytes * kChunksPerThread * static_cast<std::size_t>(threads);
    PipelineTotals totals;
    long line_base = 0;
    std::string data;
    std::vector<ChunkResult> results;  // per chunk of a block, reused
    bool more = true;
    while (more || !data.empty()) {
        // A block ends at the last line end read; a line longer than a block
        // makes the block grow until its end comes. At the end of the input
        // the last line needs no line end.
        std::size_t block_size = data.size();
        if (more) {
            std::size_t want = data.size() + block_bytes;
            for (;;) {
                const std::size_t searched = data.size();
                more = read_more(in, data, want);
                const std::size_t last = std::string_view(data).substr(searched).rfind('\n');
                if (last != std::string_view::npos) block_size = searched + last + 1;
                if (!more) block_size = data.size();
                if (!more || last != std::string_view::npos) break;
                want = data.size() + block_bytes;
            }
        }
        const std::vector<std::string_view> chunks =
            cut_chunks(std::string_view(data.data(), block_size));

        if (results.size() < chunks.size()) results.resize(chunks.size());
        const long count = static_cast<long>(chunks.size());
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) if (count > 1)
        for (long i = 0; i < count; ++i) {
            try {
                process_chunk(chunks[static_cast<std::size_t>(i)], spec, &results[static_cast<std::size_t>(i)]);
            } catch (...) {
                results[static_cast<std::size_t>(i)].failure = std::current_exception();
            }
        }

        for (long i = 0; i < count; ++i) {
            ChunkResult& r = results[static_cast<std::size_t>(i)];
            if (r.failure) std::rethrow_exception(r.failure);
            write_all(r.out.data(), r.out_size, spec.output_name);
            totals.points += r.points;
            totals.outside += r.outside;
            totals.not_finite += r.not_finite;
            if (r.refused) {
                const long line_no = line_base + r.refused_line;
                if (r.refusal.empty())
                    throw WorkError(describe_field_error(in.name, line_no, r.field_error));
                throw WorkError(in.name + ":" + std::to_string(line_no) + ": " + r.refusal);
            }
            line_base += r.lines;
        }
        data.erase(0, block_size);
    }
    finish_standard_output(spec.output_name);
    return totals;
}

}  // namespace vtool
