// vorrask intersect: points measured in two or more images to ground points.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>

#include <vorrask/block.hpp>

#include "cli.h"
#include "commands.h"
#include "csv.h"
#include "json_text.h"
#include "point_formats.h"
#include "rpc_inputs.h"
#include "standard_output.h"
#include "thread_option.h"

namespace vtool {

namespace {
// Printed for --help, followed by kFormatHelp. The columns listed here are spelled out again in
// run_intersect: in the "# id lon lat h sigma_h result" header, in the CSV header, in the order of
// the row output and in the GeoJSON property names. A change to one of them has to be made in all.
const char kHelp[] =
    "usage: vorrask intersect RPC1 RPC2 [RPC...] --points FILE [--precision N]\n"
    "                        [--threads N] [--format NAME] [--csv | --geojson]\n"
    "\n"
    "Intersects the rays of every point of the block file FILE (its measurement\n"
    "rows; point rows are optional and ignored) measured in two or more of the\n"
    "images (SpaceIntersectionRMF over the point's own images). Takes any\n"
    "number of RPC files, thousands as well as two. Where FILE has image rows,\n"
    "measurements are matched to the RPC files by file name; otherwise image\n"
    "index i is the i-th RPC file. Writes one line per point id, in the order\n"
    "of first appearance:\n"
    "  id lon lat h sigma_h result\n"
    "(degrees, metres; result 1 for success, 0 where the library refuses or the\n"
    "point has fewer than two measurements, with nan coordinates then).\n"
    "\n"
    "  --points FILE   block file (see the README), \"-\" for standard input\n"
    "  --precision N   N decimals (default: full double precision)\n"
    "  --threads N     threads (default: VORRASK_THREADS, else the cores other\n"
    "                  work leaves free); the output is the same for any N\n"
    "  --csv           write CSV: a header \"id,lon,lat,h,sigma_h,result\", then\n"
    "                  a row per point (the block file is read as always)\n"
    "  --geojson       write a GeoJSON FeatureCollection: a Point [lon, lat, h]\n"
    "                  per point (RFC 7946 order; a null geometry where it was\n"
    "                  not intersected), its id, sigma_h and result as\n"
    "                  properties\n";
}  // namespace

// Reads the RPC models, reads the block and attaches the models to it, then intersects all points
// in one library call. Only the writing loop depends on the output format: text and CSV rows go
// out point by point, while GeoJSON is collected in a string and written at the end. Points that
// fail are reported in their row and counted on standard error, but the exit code stays kExitOk.
int run_intersect(const Arguments& argv) {
    const Args args(argv, {{"points", "precision", "threads", kFormatOption},
                           {kCsvOption, kGeoJsonOption}});
    if (args.help()) {
        std::cout << kHelp << kFormatHelp;
        return kExitOk;
    }
    const PointFormat format = point_format_option(args, nullptr);
    const int precision = precision_option(args);
    thread_option(args);
    const std::string points_path = args.get("points");
    // Any number of images: the block's measurement lists carry int32
    // indices, and each point is intersected with its own images only.
    const std::vector<vorrask::RpcModel> models =
        read_models(args.positional(), 2, read_options(args), SIZE_MAX);
    Input in = open_input(points_path);
    vorrask::Block block = vorrask::read_block(*in.stream, in.name, false);
    // The models must be attached before intersect_points, which receives nothing but the block.
    vorrask::attach_models(block, models);
    const std::vector<vorrask::PointIntersection> points = vorrask::intersect_points(block);

    // In the order the ids first appear among the measurements.
    std::vector<size_t> order;
    // Indexed like block.points. The 0 of a point without measurements is never compared, because
    // such a point does not enter order.
    std::vector<long> first(block.points.size(), 0);
    for (size_t k = 0; k < block.points.size(); ++k) {
        const vorrask::MeasurementList list = block.measurements_of(k);
        if (list.size() == 0) continue;
        // The list is a view into block.measurements, so the pointer difference is the index of
        // the point's first measurement. The same index picks its line number from
        // measurement_lines.
        const size_t q = static_cast<size_t>(list.begin() - block.measurements.data());
        first[k] = block.measurement_lines[q];
        order.push_back(k);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return first[a] < first[b]; });

    auto num = [&](double v) { return format_number(v, precision); };
    size_t failed = 0;
    const char* const what = "the intersected points";
    // GeoJSON is written whole, once every point is done.
    std::string document = kGeoJsonStart;
    std::string properties;
    if (format.output == PointOutput::Text) std::cout << "# id lon lat h sigma_h result\n";
    if (format.output == PointOutput::Csv) std::cout << "id,lon,lat,h,sigma_h,result\n";
    for (const size_t k : order) {
        const vorrask::PointIntersection& p = points[k];
        const std::string& id = block.points[k].id;
        // Any status other than Intersected becomes 0, so the reason for a refusal does not reach
        // the output.
        const int result = p.status == vorrask::IntersectionStatus::Intersected ? 1 : 0;
        if (!result) ++failed;
        if (format.output == PointOutput::GeoJson) {
            // One buffer serves all points, so it has to be emptied before each feature.
            properties.clear();
            append_json_property(properties, "id", id);
            properties += ", \"sigma_h\": ";
            append_json_number(properties, p.sigma_h, precision);
            properties += ", \"result\": " + std::to_string(result);
            const double point[3] = {p.lon, p.lat, p.h};
            append_geojson_point(document, point, 3, precision, properties);
            continue;
        }
        const char sep = format.output == PointOutput::Csv ? ',' : ' ';
        std::cout << (format.output == PointOutput::Csv ? csv_field(id) : id) << sep
                  << num(p.lon) << sep << num(p.lat) << sep << num(p.h) << sep << num(p.sigma_h)
                  << sep << result << '\n';
        check_standard_output(what);
    }
    if (format.output == PointOutput::GeoJson) {
        // Features are appended with a leading comma, and the one directly after the opening text
        // has to go. With no points there is no comma, and erasing would cut into kGeoJsonEnd's
        // place or past the end of the string.
        if (!order.empty()) document.erase(std::strlen(kGeoJsonStart), 1);  // the first comma
        document += kGeoJsonEnd;
        std::cout << document;
    }
    finish_standard_output(what);
    if (failed)
        std::cerr << "vorrask: " << failed << " of " << order.size()
                  << " points not intersected (result 0)\n";
    return kExitOk;
}

}  // namespace vtool
