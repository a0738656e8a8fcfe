// The text pipelines of project, locate and convert: the input read in
// blocks of whole lines, cut into chunks of a bounded number of bytes and
// lines, each chunk parsed, mapped and formatted on its own (chunks run on
// several threads), and the chunks written to standard output in input
// order, every write checked; two blocks are in flight at a time, so the
// working set stays under 1 MB a thread whatever the input's length. Line
// by line instead where a coprocess waits on each answer.
#ifndef VORRASK_TOOLS_TEXT_PIPELINE_H
#define VORRASK_TOOLS_TEXT_PIPELINE_H

#include <cstddef>
#include <functional>
#include <string>

#include "coord_lines.h"
#include "point_formats.h"

namespace vtool {

struct Input;

// What a mapping counts among its points: inputs outside the domain it is
// meant for (mapped all the same, as extrapolations), and inputs no point
// has (a latitude beyond the poles), whose results it wrote as NaN.
struct MappedCounts {
    MappedCounts(std::size_t outside_domain = 0, std::size_t impossible_inputs = 0)
        : outside(outside_domain), impossible(impossible_inputs) {}
    std::size_t outside;
    std::size_t impossible;
};

// Maps n points: a, b, c are the first three columns (c: the third column
// where a line has one, else the default), out[0..outputs) receive the
// numbers written. Called for different chunks from several threads at
// once.
using ChunkMapping = std::function<MappedCounts(std::size_t n, const double* a, const double* b,
                                                const double* c, double* const* out)>;

struct PipelineSpec {
    Columns columns;                // two required, the third optional
    bool third_has_default = true;  // else a line without it is an error
    double third_default = 0.0;
    std::string third_hint;         // the message for that error, after "expected a number"
    std::size_t outputs = 2;        // numbers written per point (2 or 3)
    int precision = -1;             // see format_number
    int threads = 1;
    std::string output_name;        // what standard output receives, for messages
    std::string progress;           // non-empty: lines done shown on standard error under this name
    bool line_buffered = false;     // each line read, mapped and written before the next
    PointFormat format;             // white-space text in and out by default
    std::vector<std::string> output_names;  // the CSV output's header names, one an output
    ChunkMapping map;
};

struct PipelineTotals {
    long points = 0;
    long outside = 0;      // as the mapping counted them
    long impossible = 0;   // as the mapping counted them (written as NaN)
    long not_finite = 0;   // points with a result that is not a finite number, the
                           // impossible ones among them
    const char* not_finite_written = "nan";  // how those were written: "nan", or in
                                             // GeoJSON "a null geometry"
};

// Runs the pipeline from `in` to standard output. The first malformed line
// (in input order) stops the run with a WorkError naming file, line and
// field, after the lines before it were written (GeoJSON: nothing is
// written unless the whole document is). A write that fails throws
// WorkError("standard output: cannot write OUTPUT_NAME: reason").
PipelineTotals run_text_pipeline(Input& in, const PipelineSpec& spec);

// The warning for points whose inputs no point has, when there were any:
// "vorrask: warning: N of M POINTS_WHY: written as nan" (or as the totals
// say).
void warn_impossible(const PipelineTotals& totals, const std::string& points_why);

// Latitudes beyond the poles, as project and convert from wgs84 say it.
extern const char kImpossibleLatitudes[];

// Whether a pipeline goes line by line: --line-buffered given, or the
// input is standard input on a terminal.
bool line_buffering(bool option, const Input& in);

// The progress name a command gives its pipeline: the command's name when
// standard error is a terminal and --quiet was not given, else empty.
std::string progress_name(const std::string& command, bool quiet);

}  // namespace vtool

#endif
