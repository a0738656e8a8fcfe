/*
 * Reads a block of points, images and measurements from comma-separated text and writes one back
 * in the same form. Each data row goes through a RowReader into a parser for its record type, and
 * the reading loop then checks it against the rows before it. References from measurements to
 * points and images wait until the whole input is read, since the record types may come in any
 * order. The first problem ends the reading with a WorkError, so a caller gets a complete block or
 * none.
 */
#include "block_file.h"

#include <istream>
#include <map>
#include <ostream>
#include <set>
#include <utility>

#include "cli.h"
#include "csv.h"

namespace vtool {

// The three headers are what write_block puts out, while parse_block compares against the field
// arrays below joined with commas. A column changed in one place must change in the other, or
// written files no longer read back.
const char kPointHeader[] = "point,id,kind,lat,lon,h,sigma_lat,sigma_lon,sigma_h";
const char kMeasurementHeader[] = "measurement,id,image,sample,line";
const char kImageHeader[] = "image,index,file";

namespace {

// The marker of a missing measurement in the library's point record.
constexpr double kMissingMarker = -99999.0;
// Bounds the index in image rows and measurement rows alike. As image indices may not repeat, a
// file names at most 64 images.
constexpr long kMaxImageIndex = 63;

// The order is the column order: the parse functions address fields by position, so lat is 3 and
// sigma_h is 8. Error messages take the column's name from here too.
const char* const kPointFields[] = {"point", "id", "kind", "lat", "lon",
                                    "h", "sigma_lat", "sigma_lon", "sigma_h"};
const char* const kMeasurementFields[] = {"measurement", "id", "image", "sample", "line"};
constexpr size_t kPointFieldCount = sizeof(kPointFields) / sizeof(kPointFields[0]);
constexpr size_t kMeasurementFieldCount =
    sizeof(kMeasurementFields) / sizeof(kMeasurementFields[0]);
const char* const kImageFields[] = {"image", "index", "file"};
constexpr size_t kImageFieldCount = sizeof(kImageFields) / sizeof(kImageFields[0]);
// Smallest a priori standard deviations: the weights (10 / sigma)^2 and
// (100 / sigma)^2 of smaller ones overflow to infinity.
constexpr double kMinSigmaDegrees = 1e-12;
constexpr double kMinSigmaMetres = 1e-6;

// The comma goes before each name but the first, so the image fields give "image,index,file".
std::string join(const char* const* names, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += (i ? "," : "") + std::string(names[i]);
    return s;
}

// Gives the parse functions checked access to one row's fields and turns a bad one into an error
// that names source, line and column. It keeps references to the source name and the fields, so
// both must outlive it; parse_block makes a new one per row. The field count must be checked
// beforehand, because the indices are not.
class RowReader {
public:
    RowReader(const std::string& source, long line_no, const std::vector<std::string>& fields,
              const char* const* names)
        : source_(source), line_no_(line_no), fields_(fields), names_(names) {}

    [[noreturn]] void fail(size_t i, const std::string& expected) const {
        const std::string& text = fields_[i];
        throw WorkError(source_ + ":" + std::to_string(line_no_) + ": field " + names_[i] +
                        (text.empty() ? " is empty" : " \"" + text + "\"") + ": expected " +
                        expected);
    }

    const std::string& text(size_t i) const { return fields_[i]; }
    bool empty(size_t i) const { return fields_[i].empty(); }

    // Both bounds are inclusive, so a latitude of exactly 90 passes. Text that does not parse and
    // a value out of range get the same message, which is why `what` should state the range.
    double number(size_t i, const std::string& what, double min, double max) const {
        double v = 0;
        if (!parse_double(fields_[i], &v) || v < min || v > max) fail(i, what);
        return v;
    }

private:
    const std::string& source_;
    long line_no_;
    const std::vector<std::string>& fields_;
    const char* const* names_;
};

// Ids are written into white-space separated output, so they hold none.
bool valid_id(const std::string& id) {
    return !id.empty() && id.find_first_of(" \t") == std::string::npos;
}

// Matches whole lower-case words, the same ones kind_name gives, so that written kinds read back.
PointKind parse_kind(const RowReader& row) {
    const std::string& k = row.text(2);
    if (k == "control") return PointKind::control;
    if (k == "tie") return PointKind::tie;
    if (k == "check") return PointKind::check;
    row.fail(2, "control, tie or check");
}

BlockPoint parse_point(const RowReader& row, long line_no) {
    BlockPoint p;
    p.line_no = line_no;
    p.id = row.text(1);
    if (!valid_id(p.id)) row.fail(1, "a point id (no blanks)");
    p.kind = parse_kind(row);
    // Only a tie point may go without coordinates, and then without all three. One filled field
    // makes the others be read as well, so has_coords stands for the full set.
    const bool any_coord = !row.empty(3) || !row.empty(4) || !row.empty(5);
    if (any_coord || p.kind != PointKind::tie) {
        p.lat = row.number(3, "a latitude in degrees (-90 to 90)", -90, 90);
        p.lon = row.number(4, "a longitude in degrees (-180 to 360)", -180, 360);
        p.h = row.number(5, "a height in metres", -1e6, 1e7);
        p.has_coords = true;
    }
    // Control points must have standard deviations; tie and check points may leave out all three.
    // As with the coordinates, filling one makes the others be read, and has_sigmas covers the
    // set.
    const bool any_sigma = !row.empty(6) || !row.empty(7) || !row.empty(8);
    if (p.kind == PointKind::control || any_sigma) {
        const char* deg = "a positive standard deviation in degrees";
        auto sigma = [&](size_t i, const char* what, double min, double max) {
            const double v = row.number(i, what, 0, max);
            // The range check in number() lets 0 through, so zero is refused here. A positive
            // value under the minimum goes on to the next test, whose message gives the limit:
            // 1e-13 degrees is positive but below 1e-12.
            if (!(v > 0)) row.fail(i, what);
            if (v < min)
                row.fail(i, std::string(what) + " of at least " + format_number(min, -1) +
                                " (smaller ones overflow the weights)");
            return v;
        };
        p.sigma_lat = sigma(6, deg, kMinSigmaDegrees, 180);
        p.sigma_lon = sigma(7, deg, kMinSigmaDegrees, 360);
        p.sigma_h = sigma(8, "a positive standard deviation in metres", kMinSigmaMetres, 1e7);
        p.has_sigmas = true;
    }
    return p;
}

BlockMeasurement parse_measurement(const RowReader& row, long line_no) {
    BlockMeasurement m;
    m.line_no = line_no;
    m.point = row.text(1);
    if (!valid_id(m.point)) row.fail(1, "a point id (no blanks)");
    long image = 0;
    if (!parse_long(row.text(2), &image) || image < 0 || image > kMaxImageIndex)
        row.fail(2, "an image index from 0 to " + std::to_string(kMaxImageIndex));
    m.image = image;
    m.sample = row.number(3, "a sample in pixels", -1e9, 1e9);
    m.line = row.number(4, "a line in pixels", -1e9, 1e9);
    // The marker lies within the accepted pixel range, so number() lets it pass. Stored as a real
    // sample or line, it would equal the library's sign for no measurement.
    if (m.sample == kMissingMarker) row.fail(3, "a measured sample (leave the row out instead)");
    if (m.line == kMissingMarker) row.fail(4, "a measured line (leave the row out instead)");
    return m;
}

// The file name is only required to be non-empty; whether the file exists is not looked at here.
BlockImage parse_image(const RowReader& row, long line_no) {
    BlockImage im;
    im.line_no = line_no;
    if (!parse_long(row.text(1), &im.index) || im.index < 0 || im.index > kMaxImageIndex)
        row.fail(1, "an image index from 0 to " + std::to_string(kMaxImageIndex));
    im.file = row.text(2);
    if (im.file.empty()) row.fail(2, "the name of the image's RPC file");
    return im;
}

}  // namespace

const char* kind_name(PointKind kind) {
    switch (kind) {
        case PointKind::control: return "control";
        case PointKind::tie: return "tie";
        case PointKind::check: return "check";
    }
    // Reached only by a value outside the three enumerators; the switch covers those.
    return "tie";
}

// With points_required false, a file of measurements alone is accepted; at least one measurement
// is needed in either case.
Block parse_block(std::istream& in, const std::string& source, bool points_required) {
    Block block;
    bool point_header = false, measurement_header = false, image_header = false;
    // These maps hold the line on which an index, file or point id first appeared, so that a
    // duplicate's message can point back to it. The first and third also serve the reference
    // checks after the loop.
    std::map<long, long> image_lines;
    std::map<std::string, long> image_files;
    std::map<std::string, long> point_lines;
    std::set<std::pair<std::string, long>> measured;
    std::string raw;
    long line_no = 0;
    auto where = [&](long n) { return source + ":" + std::to_string(n) + ": "; };
    while (std::getline(in, raw)) {
        // Counted before blank and comment lines are skipped, so the numbers in messages match the
        // file as an editor shows it.
        ++line_no;
        const std::string line = trim_blanks(raw);
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> fields = split_csv(line);
        const std::string& type = fields[0];
        const bool is_point = type == "point";
        const bool is_image = type == "image";
        if (!is_point && !is_image && type != "measurement")
            throw WorkError(where(line_no) + "field 1 \"" + type +
                            "\": expected the record type point, measurement or image");
        const char* const* names = is_point ? kPointFields : is_image ? kImageFields : kMeasurementFields;
        const size_t count = is_point ? kPointFieldCount : is_image ? kImageFieldCount : kMeasurementFieldCount;
        // A reference, so that setting it below marks the header of this record type as seen. Each
        // type needs its own header before its first data row, and a data row that comes earlier
        // is reported as a wrong header.
        bool& header = is_point ? point_header : is_image ? image_header : measurement_header;
        if (!header) {
            std::string joined;
            for (size_t i = 0; i < fields.size(); ++i) joined += (i ? "," : "") + fields[i];
            if (joined != join(names, count))
                throw WorkError(where(line_no) + "header \"" + line + "\": expected \"" +
                                join(names, count) + "\"");
            header = true;
            continue;
        }
        // Every later access by index relies on this count, including those in fail().
        if (fields.size() != count)
            throw WorkError(where(line_no) + std::to_string(fields.size()) +
                            " fields: expected " + std::to_string(count) + " (" +
                            join(names, count) + ")");
        const RowReader row(source, line_no, fields, names);
        if (is_image) {
            BlockImage im = parse_image(row, line_no);
            const auto seen = image_lines.find(im.index);
            if (seen != image_lines.end())
                row.fail(1, "a new image index (" + std::to_string(im.index) +
                                " is already named on line " + std::to_string(seen->second) + ")");
            const auto same = image_files.find(im.file);
            if (same != image_files.end())
                row.fail(2, "a file not named before (line " + std::to_string(same->second) +
                                " names it)");
            image_lines[im.index] = line_no;
            image_files[im.file] = line_no;
            block.images.push_back(im);
        } else if (is_point) {
            BlockPoint p = parse_point(row, line_no);
            const auto seen = point_lines.find(p.id);
            if (seen != point_lines.end())
                row.fail(1, "a new point id (\"" + p.id + "\" is already defined on line " +
                                std::to_string(seen->second) + ")");
            point_lines[p.id] = line_no;
            block.points.push_back(p);
        } else {
            BlockMeasurement m = parse_measurement(row, line_no);
            // insert reports false when the pair is already there. The same point in another image
            // is a new pair and passes.
            if (!measured.insert({m.point, m.image}).second)
                row.fail(2, "one measurement per point and image (point \"" + m.point +
                                "\" has one in image " + std::to_string(m.image) + " already)");
            block.measurements.push_back(m);
        }
    }
    // getline ends the loop at the end of input and on a read failure alike; without this test a
    // file cut short by an error could pass as complete.
    if (in.bad()) throw WorkError(source + ": read error");
    if (points_required && block.points.empty())
        throw WorkError(source + ": no point rows: expected \"" + std::string(kPointHeader) +
                        "\" and one row per point");
    if (block.measurements.empty())
        throw WorkError(source + ": no measurement rows: expected \"" +
                        std::string(kMeasurementHeader) + "\" and one row per measurement");
    // Image rows are optional, but once there is one, each measurement must use a listed index.
    // Without them the index is left unchecked beyond its range.
    if (!block.images.empty()) {
        for (const BlockMeasurement& m : block.measurements)
            if (!image_lines.count(m.image))
                throw WorkError(where(m.line_no) + "field image \"" + std::to_string(m.image) +
                                "\": expected the index of an image row");
    }
    // Likewise for points: with no point rows the ids in measurements are taken as they are,
    // otherwise each must be defined. The message gives the measurement's own line, kept in
    // line_no for this.
    if (!block.points.empty()) {
        for (const BlockMeasurement& m : block.measurements)
            if (!point_lines.count(m.point))
                throw WorkError(where(m.line_no) + "field id \"" + m.point +
                                "\": expected the id of a point row");
    }
    return block;
}

// Puts out images, points and measurements in turn, each under the header parse_block demands. The
// opening lines begin with #, so the reader skips them.
void write_block(std::ostream& out, const Block& block) {
    auto num = [](double v) { return format_number(v, -1); };
    out << "# vorrask block file: lat, lon, sigma_lat, sigma_lon in degrees; h, sigma_h in "
           "metres;\n# image = "
        << (block.images.empty() ? "index of the RPC file on the command line (from 0)"
                                 : "index of the image row that names its RPC file")
        << "; sample, line in pixels\n";
    if (!block.images.empty()) {
        out << "# image rows name the RPC file of each index\n" << kImageHeader << '\n';
        for (const BlockImage& im : block.images) out << "image," << im.index << ',' << im.file << '\n';
    }
    // Written even when there are no points; a header without rows reads back as an empty list.
    out << kPointHeader << '\n';
    for (const BlockPoint& p : block.points) {
        out << "point," << p.id << ',' << kind_name(p.kind) << ',';
        // Missing values still need their commas to keep nine fields. Three commas close the empty
        // lat, lon and h, and two below separate the empty sigmas, so a bare tie point 7 becomes
        // "point,7,tie,,,,,,".
        if (p.has_coords)
            out << num(p.lat) << ',' << num(p.lon) << ',' << num(p.h) << ',';
        else
            out << ",,,";
        if (p.has_sigmas)
            out << num(p.sigma_lat) << ',' << num(p.sigma_lon) << ',' << num(p.sigma_h);
        else
            out << ",,";
        out << '\n';
    }
    out << kMeasurementHeader << '\n';
    for (const BlockMeasurement& m : block.measurements)
        out << "measurement," << m.point << ',' << m.image << ',' << num(m.sample) << ','
            << num(m.line) << '\n';
}

}  // namespace vtool
