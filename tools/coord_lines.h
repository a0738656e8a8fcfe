// Coordinate lines as gdaltransform and cs2cs read them: white-space
// separated numbers, one point a line, anything after the coordinates passed
// through unchanged; blank lines and lines starting with '#' are copied.
#ifndef VORRASK_TOOLS_COORD_LINES_H
#define VORRASK_TOOLS_COORD_LINES_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vtool {

// Most leading columns a pipeline reads.
constexpr std::size_t kMaxColumns = 3;

// The leading columns a pipeline reads: `required` of them must be numbers,
// the ones after that are used when they are numbers.
struct Columns {
    std::vector<std::string> names;  // for messages, e.g. "longitude"; at most kMaxColumns
    std::size_t required = 0;
};

struct CoordLine {
    bool passthrough = false;        // blank or comment line
    std::size_t count = 0;           // numbers read, required ones first
    double values[kMaxColumns] = {};
    std::string_view rest;           // the rest of the line as written, or ""
};

// Why a line was refused: the 1-based field (0: a CSV field, known by its
// column's name alone), what it held, what was due.
struct FieldError {
    std::size_t field = 0;
    std::string name;
    std::string_view text;  // "" when the field is missing; points into the line
};

// Parses one line (without its line end; trailing white space, such as the
// '\r' of a CRLF file, is ignored). out->rest points into line.
bool parse_coord_line(std::string_view line, const Columns& columns, CoordLine* out,
                      FieldError* error);

// "FILE:LINE: field N (NAME) "TEXT": expected a number" in one line
// ("field NAME" for a CSV field); a long TEXT is quoted by its first bytes
// and its length only.
std::string describe_field_error(const std::string& source, long line_no, const FieldError& e);

// At most this many bytes of a field are quoted in a message.
constexpr std::size_t kQuotedFieldBytes = 40;

// The text of a field for a message: itself when short, else its start, an
// ellipsis and its length.
std::string quote_field(std::string_view text);

// Appends the joined output (no line end): the numbers, then the rest.
void append_coord_line(std::string& out, const double* values, std::size_t count,
                       std::string_view rest, int precision);

// The same written at p, which has room for count * kNumberRoom + rest.size()
// + count bytes; returns the end.
char* write_coord_line(char* p, const double* values, std::size_t count, std::string_view rest,
                       int precision);

// What a passthrough line writes: the line without a trailing '\r'.
std::string_view passthrough_text(std::string_view line);

}  // namespace vtool

#endif
