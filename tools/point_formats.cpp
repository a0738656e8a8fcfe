/*
 * Reads points from CSV records and writes them as CSV lines or GeoJSON features.
 * point_format_option settles the choices; find_csv_columns turns the header row into a
 * CsvColumns, which read_csv_point needs to pick the coordinates out of a record and
 * csv_output_header to name the columns carried along. Coordinates keep the order of the wanted
 * names, whatever their order in the table. A bad header throws, while a bad record is reported
 * through the return value and leaves the decision to the caller.
 */
#include "point_formats.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "csv.h"
#include "json_text.h"

namespace vtool {

// The extern declarations in the header give these arrays external linkage; a const at namespace
// scope would otherwise be private to this source.
const char kColumnsOption[] = "columns";
const char kCsvOption[] = "csv";
const char kGeoJsonOption[] = "geojson";
// Start and end joined with nothing between them are still a valid document, with an empty
// features array.
const char kGeoJsonStart[] = "{\"type\": \"FeatureCollection\", \"features\": [";
const char kGeoJsonEnd[] = "\n]}\n";

namespace {

// The header names that mean each coordinate, matched in any case.
const struct {
    // Aliases must be lower case, since find_csv_columns lowers the header name before comparing.
    // x and y stand under two coordinates each; the coordinate asked for decides which is meant.
    const char* coordinate;
    std::vector<const char*> names;
} kColumnNames[] = {
    {"longitude", {"lon", "long", "lng", "longitude", "x"}},
    {"latitude", {"lat", "latitude", "y"}},
    {"height", {"h", "height", "alt", "altitude", "z", "elevation"}},
    {"sample", {"sample", "samp", "col", "column"}},
    {"line", {"line", "row"}},
    {"easting", {"easting", "east", "e", "x"}},
    {"northing", {"northing", "north", "n", "y"}},
};

// tolower is undefined for a negative char, which a non-ASCII byte can be, hence the cast to
// unsigned char.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Points into the static table, so the result stays valid; null for a coordinate the table does
// not list.
const std::vector<const char*>* names_of(const std::string& coordinate) {
    for (const auto& c : kColumnNames)
        if (coordinate == c.coordinate) return &c.names;
    return nullptr;
}

std::string list_names(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
    return text;
}

}  // namespace

std::string column_aliases(const std::string& coordinate) {
    const std::vector<const char*>* names = names_of(coordinate);
    if (names == nullptr) return coordinate;
    std::string text;
    // With three names the separators come out as "", ", " and " or ": "lat, latitude or y". A
    // single name gets none.
    for (std::size_t i = 0; i < names->size(); ++i)
        text += std::string(i == 0 ? "" : i + 1 == names->size() ? " or " : ", ") + (*names)[i];
    return text;
}

PointFormat point_format_option(const Args& args, const char* geojson_refusal) {
    PointFormat format;
    format.csv_input = args.has(kCsvOption);
    // GeoJSON is tested before CSV, so --csv with --geojson reads CSV and writes GeoJSON.
    if (args.has(kGeoJsonOption)) {
        if (geojson_refusal != nullptr) throw UsageError(std::string("--geojson: ") + geojson_refusal);
        if (args.has("line-buffered"))
            throw UsageError("--geojson cannot go with --line-buffered: a GeoJSON document is "
                             "written whole, once the input is read");
        format.output = PointOutput::GeoJson;
    } else if (format.csv_input) {
        format.output = PointOutput::Csv;
    }
    if (args.has(kColumnsOption)) {
        if (!format.csv_input) throw UsageError("--columns names the columns of a CSV input: give --csv");
        const std::string text = args.get(kColumnsOption);
        for (const std::string& name : split_csv(text)) format.columns.push_back(name);
        // An empty name is refused because it would match a header field that was left blank.
        if (format.columns.size() < 2 || format.columns.size() > kMaxColumns ||
            std::any_of(format.columns.begin(), format.columns.end(),
                        [](const std::string& n) { return n.empty(); }))
            throw UsageError("--columns \"" + text + "\": expected two or three column names, "
                             "comma separated");
    }
    return format;
}

CsvColumns find_csv_columns(std::string_view header, const Columns& wanted,
                            const std::vector<std::string>& named, const std::string& source) {
    CsvColumns c;
    std::vector<std::string_view> raw;
    std::size_t bad = 0;
    const char* why = "";
    if (!split_csv_record(header, &raw, &bad, &why))
        throw WorkError(source + ":1: header field " + std::to_string(bad + 1) + ": " + why);
    c.field_count = raw.size();
    for (std::string_view field : raw) {
        c.raw.emplace_back(field);
        // The inner trim lets csv_value see the quotes first; the outer one drops blanks that
        // stood inside them, so a quoted " lat " is named lat.
        c.names.push_back(std::string(trim(csv_value(trim(field)))));
    }
    const std::string where = source + ":1: ";

    const std::size_t coordinates = std::min(wanted.names.size(), kMaxColumns);
    for (std::size_t k = 0; k < coordinates; ++k) {
        const std::string& coordinate = wanted.names[k];
        std::vector<std::size_t> found;
        if (!named.empty()) {
            if (k >= named.size()) continue;  // --columns A,B: no third coordinate
            for (std::size_t f = 0; f < c.names.size(); ++f)
                if (c.names[f] == named[k]) found.push_back(f);
            // Case is ignored only when no exact match exists: with the header Lat,lat the name
            // lat takes the second column, while LAT matches both and is refused as ambiguous.
            if (found.empty())
                for (std::size_t f = 0; f < c.names.size(); ++f)
                    if (lower(c.names[f]) == lower(named[k])) found.push_back(f);
            if (found.empty())
                throw WorkError(where + "no column \"" + named[k] + "\" (--columns) for the " +
                                coordinate + "; the header has " + list_names(c.names));
            if (found.size() > 1)
                throw WorkError(where + "columns " + std::to_string(found[0] + 1) + " and " +
                                std::to_string(found[1] + 1) + " are both named \"" + named[k] +
                                "\"");
        } else {
            const std::vector<const char*>* names = names_of(coordinate);
            for (std::size_t f = 0; f < c.names.size(); ++f) {
                const std::string name = lower(c.names[f]);
                if (names != nullptr &&
                    std::any_of(names->begin(), names->end(),
                                [&](const char* n) { return name == n; }))
                    found.push_back(f);
            }
            // Two aliases of one coordinate are not ranked: lon,x,lat fails for the longitude with
            // columns 1 (lon) and 2 (x), counted from 1 for the message.
            if (found.size() > 1)
                throw WorkError(where + "columns " + std::to_string(found[0] + 1) + " (" +
                                c.names[found[0]] + ") and " + std::to_string(found[1] + 1) +
                                " (" + c.names[found[1]] + ") both name the " + coordinate +
                                ": choose with --columns");
            if (found.empty()) {
                if (k < wanted.required)
                    throw WorkError(where + "no column for the " + coordinate + " (" +
                                    column_aliases(coordinate) + ") in the header (" +
                                    list_names(c.names) + "): name it with --columns");
                continue;
            }
        }
        // found holds exactly one field here, as the other cases threw or moved on. An earlier
        // coordinate without a column holds kAbsent, which equals no field number.
        for (std::size_t j = 0; j < k; ++j)
            if (c.index[j] == found[0])
                throw WorkError(where + "column " + std::to_string(found[0] + 1) + " (" +
                                c.names[found[0]] + ") cannot be both the " + wanted.names[j] +
                                " and the " + coordinate);
        c.index[k] = found[0];
    }
    // For the header id,lat,lon and wanted longitude, latitude, index starts 2, 1 and passed is
    // just 0, the id.
    for (std::size_t f = 0; f < c.field_count; ++f)
        if (std::find(std::begin(c.index), std::end(c.index), f) == std::end(c.index))
            c.passed.push_back(f);
    return c;
}

// A false result comes in two forms: *refusal is set when the record does not split or has the
// wrong number of fields, *error when one coordinate is not a number. *out may then hold the
// coordinates read before the failure.
bool read_csv_point(std::string_view line, const CsvColumns& columns, const Columns& wanted,
                    std::vector<std::string_view>* fields, CoordLine* out, FieldError* error,
                    std::string* refusal) {
    *out = CoordLine();
    std::size_t bad = 0;
    const char* why = "";
    // The bad field may lie beyond the header's last column; it is then given by its number,
    // counted from 1.
    if (!split_csv_record(line, fields, &bad, &why)) {
        *refusal = "field " + (bad < columns.names.size() ? columns.names[bad]
                                                          : std::to_string(bad + 1)) +
                   ": " + why;
        return false;
    }
    if (fields->size() != columns.field_count) {
        *refusal = std::to_string(fields->size()) + " fields, where the header has " +
                   std::to_string(columns.field_count);
        return false;
    }
    // Declared outside the loop body because text may view it until the number is parsed; the next
    // quoted field overwrites it.
    std::string unquoted;
    for (std::size_t k = 0; k < kMaxColumns && k < wanted.names.size(); ++k) {
        // Stopping rather than skipping keeps values[k] the value of coordinate k, with no gap
        // that would shift a later one down.
        if (columns.index[k] == CsvColumns::kAbsent) break;
        std::string_view text = trim((*fields)[columns.index[k]]);
        // Keeps the quotes, so that an error shows the field as it stands in the file.
        const std::string_view as_written = text;
        if (!text.empty() && text.front() == '"') {
            unquoted = csv_value(text);
            text = trim(unquoted);
        }
        double value = 0;
        if (!text.empty() && parse_double(text, &value)) {
            out->values[out->count++] = value;
            continue;
        }
        // Blank text ends the coordinates without an error once the required ones are read:
        // 12.5,41.9, with an empty optional height gives a count of 2.
        if (text.empty() && k >= wanted.required) break;  // an optional coordinate not given
        error->field = 0;
        error->name = columns.names[columns.index[k]];
        error->text = as_written;
        return false;
    }
    return true;
}

std::string csv_output_header(const std::vector<std::string>& output_names,
                              const CsvColumns& columns) {
    std::string text;
    for (std::size_t i = 0; i < output_names.size(); ++i) text += (i ? "," : "") + output_names[i];
    for (std::size_t f : columns.passed) {
        text += ',';
        // The raw field keeps its quotes, without which a name containing a comma would split into
        // two columns. The output names are added unquoted and must not need quoting.
        text.append(columns.raw[f].data(), columns.raw[f].size());
    }
    return text;
}

// Nothing checks the room, so the caller must size the buffer: two values and the passed field A7
// need 2 * (kNumberRoom + 1) + 3 bytes. Passed fields must come in the order of CsvColumns::passed
// to stay under their header names.
char* write_csv_point(char* p, const double* values, std::size_t count,
                      const std::string_view* passed, std::size_t passed_count, int precision) {
    for (std::size_t i = 0; i < count; ++i) {
        if (i) *p++ = ',';
        p = write_number(p, p + kNumberRoom, values[i], precision);
    }
    for (std::size_t j = 0; j < passed_count; ++j) {
        *p++ = ',';
        p = std::copy(passed[j].begin(), passed[j].end(), p);
    }
    return p;
}

void append_geojson_point(std::string& out, const double* lon_lat_h, std::size_t count,
                          int precision, std::string_view properties) {
    out += ",\n{\"type\": \"Feature\", \"geometry\": ";
    // One value that is not finite, even just the height, makes the whole geometry null; the
    // feature and its properties are still written.
    if (std::all_of(lon_lat_h, lon_lat_h + count, [](double v) { return std::isfinite(v); })) {
        out += "{\"type\": \"Point\", \"coordinates\": [";
        for (std::size_t i = 0; i < count; ++i) {
            if (i) out += ", ";
            append_json_number(out, lon_lat_h[i], precision);
        }
        out += "]}";
    } else {
        out += "null";
    }
    out += ", \"properties\": {";
    // Inserted without escaping, so the text must already be valid JSON members, such as
    // append_json_property builds.
    out.append(properties.data(), properties.size());
    out += "}}";
}

// The separator depends on out being empty, so out must hold the properties alone and not the
// document so far. The value is written as a JSON string, even where it looks like a number.
void append_json_property(std::string& out, std::string_view name, std::string_view value) {
    if (!out.empty()) out += ", ";
    append_json_string(out, name);
    out += ": ";
    append_json_string(out, value);
}

}  // namespace vtool
