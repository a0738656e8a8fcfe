// CSV: the plain form the tool's block files use (comma separated, fields
// trimmed of blanks, no quoting), and RFC 4180 records for the pipelines'
// point tables (a field in double quotes may hold commas and doubled
// quotes).
#ifndef VORRASK_TOOLS_CSV_H
#define VORRASK_TOOLS_CSV_H

#include <string>
#include <string_view>
#include <vector>

namespace vtool {

std::string trim_blanks(const std::string& s);
std::vector<std::string> split_csv(const std::string& line);

// Splits one RFC 4180 record (a line without its end; a trailing '\r' is
// dropped) into its raw fields, quotes kept, as views into `record`. False
// where a quoted field is malformed: *bad_field is its 0-based index and
// *why says what is wrong. A line end inside quotes is not read: records
// are one line each.
bool split_csv_record(std::string_view record, std::vector<std::string_view>* fields,
                      std::size_t* bad_field, const char** why);

// The value of a raw field: without its quotes, doubled quotes single.
std::string csv_value(std::string_view raw);

// A value as a CSV field: quoted where it holds a comma, a quote, a line
// end or leading or trailing blanks.
std::string csv_field(std::string_view value);

}  // namespace vtool

#endif
