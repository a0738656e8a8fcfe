// CSV: the plain form the tool's block files use (comma separated, fields
// trimmed of blanks, no quoting), and RFC 4180 records for the pipelines'
// point tables (a field in double quotes may hold commas, doubled quotes
// and line ends).
#ifndef VORRASK_TOOLS_CSV_H
#define VORRASK_TOOLS_CSV_H

#include <string>
#include <string_view>
#include <vector>

namespace vtool {

std::string trim_blanks(const std::string& s);
std::vector<std::string> split_csv(const std::string& line);

// Splits one RFC 4180 record (without its line end; a trailing '\r' is
// dropped) into its raw fields, quotes kept, as views into `record`; a
// quoted field may hold line ends. False where a quoted field is
// malformed: *bad_field is its 0-based index and *why says what is wrong.
bool split_csv_record(std::string_view record, std::vector<std::string_view>* fields,
                      std::size_t* bad_field, const char** why);

// Where a record ends: the line ends outside quoted fields, found by a scan
// that may stop at any byte and go on where it stopped (more text read).
class CsvRecordEnds {
public:
    // The first record end ('\n') at or after pos, text scanned from the
    // end of the last one found (or from where the last scan stopped); npos
    // when text ends first.
    std::size_t find(std::string_view text, std::size_t pos);
    // A new record starts (at a record end, or at the start of the input).
    void restart() { state_ = kFieldStart; }

private:
    enum State { kFieldStart, kUnquoted, kQuoted, kQuoteInQuoted };
    State state_ = kFieldStart;
};

// The value of a raw field: without its quotes, doubled quotes single.
std::string csv_value(std::string_view raw);

// A value as a CSV field: quoted where it holds a comma, a quote, a line
// end or leading or trailing blanks.
std::string csv_field(std::string_view value);

}  // namespace vtool

#endif
