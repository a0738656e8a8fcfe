// The pipelines' points as tables beside their white-space text: CSV with
// a header row (the coordinate columns found by their names, the others
// passed through unchanged) and GeoJSON ground points (RFC 7946: a
// FeatureCollection of Points, longitude, latitude and height in that
// order). project, locate, convert and intersect read the options here.
#ifndef VORRASK_TOOLS_POINT_FORMATS_H
#define VORRASK_TOOLS_POINT_FORMATS_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "coord_lines.h"

namespace vtool {

enum class PointOutput { Text, Csv, GeoJson };

struct PointFormat {
    bool csv_input = false;
    PointOutput output = PointOutput::Text;
    std::vector<std::string> columns;  // --columns A,B[,C]; empty: found by name
};

// The options' names, for a command's OptionSpec: --columns takes a value,
// --csv and --geojson are flags.
extern const char kColumnsOption[];
extern const char kCsvOption[];
extern const char kGeoJsonOption[];

// Reads --csv, --geojson and --columns. `geojson_refusal`: why this run
// writes no ground points (nullptr where it does): --geojson is then a
// UsageError, as are --columns without --csv and --geojson with
// --line-buffered (a document is written whole, at the end).
PointFormat point_format_option(const Args& args, const char* geojson_refusal);

// A CSV input's columns, from its header row.
struct CsvColumns {
    static constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);
    std::size_t field_count = 0;
    std::size_t index[kMaxColumns] = {kAbsent, kAbsent, kAbsent};  // field of each coordinate
    std::vector<std::string> names;         // every field's name, unquoted and trimmed
    std::vector<std::string> raw;           // every field as written
    std::vector<std::size_t> passed;        // the other fields, in order
};

// Finds the coordinates' columns in a header line: the ones --columns
// names (wanted.names.size() at most, the first `wanted.required` of them
// required), else those whose name means each coordinate, in any case
// (the names of column_aliases: lon or x for a longitude, lat or y, h or
// z, sample or col, line or row, easting or x, northing or y, and a few
// more). A third coordinate without a column is left absent. WorkError
// "SOURCE:1: ..." where a required one has none or two columns claim one.
CsvColumns find_csv_columns(std::string_view header, const Columns& wanted,
                            const std::vector<std::string>& named, const std::string& source);

// The header names that mean a coordinate ("latitude", "sample", ...), for
// messages: e.g. "lat, latitude or y".
std::string column_aliases(const std::string& coordinate);

// Reads one CSV record (without its line end) of a table with `columns`:
// false on a malformed record, with the field in *error (named, field 0) or
// the message after "FILE:LINE: " in *refusal. An empty third coordinate,
// or one without a column, is left out of out->count. `fields` is scratch.
bool read_csv_point(std::string_view line, const CsvColumns& columns, const Columns& wanted,
                    std::vector<std::string_view>* fields, CoordLine* out, FieldError* error,
                    std::string* refusal);

// The CSV header written: the output's names, then the passed columns'
// header fields as written; no line end.
std::string csv_output_header(const std::vector<std::string>& output_names,
                              const CsvColumns& columns);

// A CSV output line (no line end) written at p: the numbers, then the
// passed fields as written. p has room for count * (kNumberRoom + 1) bytes
// and the fields with a comma each; returns the end.
char* write_csv_point(char* p, const double* values, std::size_t count,
                      const std::string_view* passed, std::size_t passed_count, int precision);

// What a GeoJSON document starts and ends with; every feature is appended
// after ",\n", so the first feature's comma is dropped.
extern const char kGeoJsonStart[];
extern const char kGeoJsonEnd[];

// Appends ",\n" and a Feature: a Point at lon, lat[, h] (count 2 or 3), or
// a null geometry where one of them is not finite (JSON has no NaN); the
// properties are the members given (JSON text, "" for none).
void append_geojson_point(std::string& out, const double* lon_lat_h, std::size_t count,
                          int precision, std::string_view properties);

// Appends the property `"name": "value"` (after ", " where out is not empty).
void append_json_property(std::string& out, std::string_view name, std::string_view value);

}  // namespace vtool

#endif
