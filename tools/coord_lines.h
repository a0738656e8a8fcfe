// Coordinate lines as gdaltransform and cs2cs read them: white-space
// separated numbers, one point a line, anything after the coordinates passed
// through unchanged; blank lines and lines starting with '#' are copied.
#ifndef VORRASK_TOOLS_COORD_LINES_H
#define VORRASK_TOOLS_COORD_LINES_H

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace vtool {

struct Input;

// The leading columns a pipeline reads: `required` of them must be numbers,
// the ones after that are used when they are numbers.
struct Columns {
    std::vector<std::string> names;  // for messages, e.g. "longitude"
    size_t required = 0;
};

struct CoordLine {
    bool passthrough = false;    // blank or comment line
    std::vector<double> values;  // the numbers read, required ones first
    std::string rest;            // the rest of the line as written, or ""
};

// Why a line was refused: the 1-based field, what it held, what was due.
struct FieldError {
    size_t field = 0;
    std::string name;
    std::string text;  // "" when the field is missing
};

// Parses one line (without its line end; a trailing '\r' is ignored).
bool parse_coord_line(const std::string& line, const Columns& columns, CoordLine* out,
                      FieldError* error);

// "FILE:LINE: field N (NAME) "TEXT": expected a number" in one line.
std::string describe_field_error(const std::string& source, long line_no, const FieldError& e);

// The joined output: the numbers, then the rest of the line.
std::string format_coord_line(const std::vector<double>& values, const std::string& rest,
                              int precision);

// Maps every coordinate line of `in` to a line of `out`. `transform` gets the
// numbers read and returns the numbers to write; it may throw WorkError.
// A malformed line stops the run with a WorkError that names it.
void run_pipeline(Input& in, std::ostream& out, const Columns& columns, int precision,
                  const std::function<std::vector<double>(const std::vector<double>&)>& transform);

}  // namespace vtool

#endif
